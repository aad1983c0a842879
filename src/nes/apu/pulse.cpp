/*
 * Decodes register writes into duty, envelope, sweep and period state, and lets half-frame clocks
 * bend the period; period changes go through set_period, keeping the timer in step.
 */
#include "nes/apu/pulse.hpp"

#include <algorithm>

namespace nes::apu {

bool Pulse::write_control(std::uint8_t value) {
  duty = static_cast<std::uint8_t>(value >> 6);
  envelope.write(value);
  return envelope.loop;
}

void Pulse::write_sweep(std::uint8_t value) {
  sweep_enabled = (value & 0x80) != 0;
  sweep_period = (value >> 4) & 0x07;
  sweep_negate = (value & 0x08) != 0;
  sweep_shift = value & 0x07;
  sweep_reload = true;
}

void Pulse::write_timer_low(std::uint8_t value) {
  set_period(static_cast<std::uint16_t>((period & 0x700) | value));
}

void Pulse::write_timer_high(std::uint8_t value) {
  set_period(static_cast<std::uint16_t>((period & 0x0FF) | ((value & 0x07) << 8)));
  step = 0;
  envelope.start = true;
}

std::uint16_t Pulse::target() const {
  const std::uint16_t change = static_cast<std::uint16_t>(period >> sweep_shift);
  if (!sweep_negate) return static_cast<std::uint16_t>(period + change);
  // With period 100 and shift 1 this gives 50, or 49 when ones_complement is set.
  const int t = period - change - (ones_complement ? 1 : 0);
  return static_cast<std::uint16_t>(std::max(t, 0));
}

void Pulse::clock_sweep() {
  // Tests the divider before the reload below, so a pending reload does not hold back an update
  // already due.
  if (sweep_divider == 0 && sweep_enabled && sweep_shift != 0 && !muted()) set_period(target());
  if (sweep_divider == 0 || sweep_reload) {
    sweep_divider = sweep_period;
    sweep_reload = false;
  } else {
    --sweep_divider;
  }
}

}  // namespace nes::apu
