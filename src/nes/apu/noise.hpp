#pragma once
// The noise channel: envelope and 15-bit linear feedback shift register ($400C-$400F).
#include <cstdint>

#include "nes/apu/envelope.hpp"
#include "nes/apu/timing.hpp"

namespace nes::apu {

// NTSC periods in CPU cycles.
inline constexpr std::uint16_t kNoisePeriods[16] = {4,   8,   16,  32,  64,  96,   128,  160,
                                                    202, 254, 380, 508, 762, 1016, 2034, 4068};

struct Noise {
  Envelope envelope;
  Timer timer;
  bool short_mode = false;
  std::uint8_t period_index = 0;
  std::uint8_t level = 0;  // the volume while the length counter runs, else 0
  std::uint16_t shift = 1;

  /// $400C: envelope. Returns the length counter's halt bit.
  bool write_control(std::uint8_t value) {
    envelope.write(value);
    return envelope.loop;
  }
  /// $400E: mode and period.
  void write_period(std::uint8_t value);
  /// $400F: restarts the envelope (the length load is the APU's).
  void write_length() { envelope.start = true; }

  void refresh(bool length_running) { level = length_running ? envelope.output() : 0; }
  void advance(std::uint32_t cycles) {
    std::uint32_t steps = timer.advance(cycles);
    if (level == 0) return;  // silent: the shift register's position is inaudible
    const int tap = short_mode ? 6 : 1;
    std::uint16_t s = shift;
    for (; steps != 0; --steps) {
      const auto feedback = static_cast<std::uint16_t>((s ^ (s >> tap)) & 1);
      s = static_cast<std::uint16_t>((s >> 1) | (feedback << 14));
    }
    shift = s;
  }
  /// The DAC input, 0-15: the volume while bit 0 of the shift register is clear.
  int output() const { return level & -(~shift & 1); }
};

}  // namespace nes::apu
