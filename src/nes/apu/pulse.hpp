#pragma once
// The two pulse channels: duty sequencer, envelope and sweep ($4000-$4007).
#include <cstdint>

#include "nes/apu/envelope.hpp"
#include "nes/apu/timing.hpp"

namespace nes::apu {

// Duty sequences as output masks, step by step: 12.5%, 25%, 50%, 25% negated.
inline constexpr std::uint8_t kDutyMask[4][8] = {{0, 0xFF, 0, 0, 0, 0, 0, 0},
                                                 {0, 0xFF, 0xFF, 0, 0, 0, 0, 0},
                                                 {0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0},
                                                 {0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}};

struct Pulse {
  Envelope envelope;
  Timer timer;
  std::uint8_t duty = 0;
  std::uint8_t step = 0;     // sequencer position 0-7
  std::uint8_t level = 0;    // the volume while audible (length, sweep mute), else 0
  std::uint16_t period = 0;  // 11-bit timer period
  bool sweep_enabled = false;
  bool sweep_negate = false;
  bool sweep_reload = false;
  std::uint8_t sweep_period = 0;
  std::uint8_t sweep_shift = 0;
  std::uint8_t sweep_divider = 0;
  bool ones_complement = false;  // pulse 1 negates with one's complement

  /// $4000/$4004: duty and envelope. Returns the length counter's halt bit.
  bool write_control(std::uint8_t value);
  /// $4001/$4005.
  void write_sweep(std::uint8_t value);
  /// $4002/$4006.
  void write_timer_low(std::uint8_t value);
  /// $4003/$4007: the period's high bits; restarts the sequencer and the envelope.
  void write_timer_high(std::uint8_t value);
  /// A half-frame clock of the sweep unit.
  void clock_sweep();

  std::uint16_t target() const;
  bool muted() const { return period < 8 || target() > 0x7FF; }
  void set_period(std::uint16_t p) {
    period = p;
    timer.set(2u * (p + 1u));  // the pulse timer runs at half the CPU rate
  }
  /// Works out level after anything that may silence or change the volume.
  void refresh(bool length_running) { level = (length_running && !muted()) ? envelope.output() : 0; }
  void advance(std::uint32_t cycles) { step = static_cast<std::uint8_t>((step + timer.advance(cycles)) & 7); }
  /// The DAC input, 0-15.
  int output() const { return level & kDutyMask[duty][step]; }
};

}  // namespace nes::apu
