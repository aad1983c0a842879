/*
 * Decodes register writes and clocks the linear counter; a high timer write only raises
 * linear_reload, and the counter itself changes at the next clock_linear.
 */
#include "nes/apu/triangle.hpp"

namespace nes::apu {

bool Triangle::write_linear(std::uint8_t value) {
  control = (value & 0x80) != 0;
  linear_period = value & 0x7F;
  return control;
}

void Triangle::write_timer_low(std::uint8_t value) {
  set_period(static_cast<std::uint16_t>((period & 0x700) | value));
}

void Triangle::write_timer_high(std::uint8_t value) {
  set_period(static_cast<std::uint16_t>((period & 0x0FF) | ((value & 0x07) << 8)));
  linear_reload = true;
}

void Triangle::clock_linear() {
  if (linear_reload) {
    linear = linear_period;
  } else if (linear > 0) {
    --linear;
  }
  // While control stays set the flag survives, so every clock reloads instead of counting down.
  if (!control) linear_reload = false;
}

}  // namespace nes::apu
