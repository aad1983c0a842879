/*
 * Splits a written byte into mode and period index, then retunes the timer.
 */
#include "nes/apu/noise.hpp"

namespace nes::apu {

void Noise::write_period(std::uint8_t value) {
  short_mode = (value & 0x80) != 0;
  period_index = value & 0x0F;
  timer.set(kNoisePeriods[period_index]);
}

}  // namespace nes::apu
