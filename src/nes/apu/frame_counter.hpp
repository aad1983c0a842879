#pragma once
// The frame counter ($4017): the four- and five-step sequences that clock the envelopes,
// linear counter, length counters and sweeps, and the frame IRQ flag.
#include <cstdint>

#include "nes/apu/timing.hpp"

namespace nes::apu {

/// What a step of the sequence does.
enum FrameClock : std::uint8_t { kQuarterFrame = 1, kHalfFrame = 2, kFrameIrq = 4, kFrameWrap = 8 };

struct FrameCounter {
  std::uint64_t next = kNever;          // next sequence step
  std::uint64_t origin = 0;             // where the current sequence started
  std::uint64_t write_at = kNever;      // a delayed $4017 write takes effect
  std::uint64_t irq_clear_at = kNever;  // a $4015 read's clear of the IRQ flag
  std::uint64_t irq_since = 0;          // the cycle that last raised irq from clear
  std::uint64_t line_until = kNever;    // after that clear the output still holds until here
  std::uint8_t value = 0;               // last value written to $4017
  std::uint8_t pending = 0;
  std::uint8_t index = 0;  // next step of the sequence
  bool five_step = false;
  bool irq_inhibit = false;
  bool irq = false;  // the frame IRQ flag

  /// Starts the sequence of `mode` (a $4017 value) after cycle `at`. Returns true when
  /// the units are to be clocked at once (quarter and half frame: the five-step mode).
  bool restart(std::uint8_t mode, std::uint64_t at);
  /// The step due at `now`: raises the IRQ flag or wraps as the step says and returns its
  /// FrameClock bits; the caller clocks the units.
  std::uint8_t step(std::uint64_t now);
  /// A $4017 write made in cycle `at`; it takes effect in a later event (land_write).
  void write(std::uint8_t mode, std::uint64_t at);
  /// The delayed write's effect at `now`; returns restart's answer.
  bool land_write(std::uint64_t now) {
    write_at = kNever;
    return restart(pending, now);
  }
  /// A $4015 read made in cycle `at` clears the IRQ flag in a later event. Returns
  /// whether a clear was scheduled.
  bool request_irq_clear(std::uint64_t at);
  /// The requested clear, due at `now`. The flag is gone from the next cycle on; the CPU
  /// latches its IRQ input during the second half of a cycle, before the clear, so the
  /// output it polls still holds through the next cycle (AccuracyCoin's interrupt flag
  /// latency, a branch polling after a $4015 read in its third cycle).
  void clear_irq(std::uint64_t now) {
    irq_clear_at = kNever;
    irq = false;
    if (!irq_inhibit) line_until = now + 1;
  }
  /// The reset line at cycle `now` (and power-up, on a zeroed counter): the flag cleared
  /// and the last mode restarted as if written just before; returns restart's answer.
  bool reset(std::uint64_t now);
  /// The first cycle from which the IRQ output holds (kNever: not raised). The output
  /// follows the flag one cycle late (blargg's 08.irq_timing).
  std::uint64_t irq_line_from() const {
    return ((irq && !irq_inhibit) || line_until != kNever) ? irq_since + 1 : kNever;
  }
};

}  // namespace nes::apu
