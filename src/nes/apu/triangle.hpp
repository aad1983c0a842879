#pragma once
// The triangle channel: linear counter and 32-step sequencer ($4008-$400B).
#include <cstdint>

#include "nes/apu/timing.hpp"

namespace nes::apu {

inline constexpr std::uint8_t kTriangleTable[32] = {15, 14, 13, 12, 11, 10, 9,  8,  7,  6, 5,
                                                    4,  3,  2,  1,  0,  0,  1,  2,  3,  4, 5,
                                                    6,  7,  8,  9,  10, 11, 12, 13, 14, 15};

struct Triangle {
  Timer timer;
  bool control = false;  // also the length counter halt bit
  bool linear_reload = false;
  bool running = false;  // length and linear counters non-zero, period not ultrasonic
  std::uint8_t linear_period = 0;
  std::uint8_t linear = 0;
  std::uint8_t step = 0;  // 0-31
  std::uint16_t period = 0;

  /// $4008: control flag and linear counter period. Returns the length counter's halt bit.
  bool write_linear(std::uint8_t value);
  /// $400A.
  void write_timer_low(std::uint8_t value);
  /// $400B: the period's high bits; asks for a linear counter reload.
  void write_timer_high(std::uint8_t value);
  /// A quarter-frame clock of the linear counter.
  void clock_linear();

  void set_period(std::uint16_t p) {
    period = p;
    timer.set(p + 1u);
  }
  // Periods below 2 are ultrasonic: the triangle holds its step, as many players do.
  void refresh(bool length_running) { running = length_running && linear != 0 && period >= 2; }
  void advance(std::uint32_t cycles) {
    const std::uint32_t steps = timer.advance(cycles);
    if (running) step = static_cast<std::uint8_t>((step + steps) & 31);
  }
  /// The DAC input, 0-15.
  int output() const { return kTriangleTable[step]; }
};

}  // namespace nes::apu
