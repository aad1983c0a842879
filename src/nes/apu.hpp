#pragma once
// nes::Apu: the 2A03's audio unit, register semantics and timing. No sound leaves the
// core; samples go into a per-frame buffer that the owner discards.
//
// Contract with the rest of the core:
//  - cpu_cycle(): called once per CPU cycle, after the cycle's bus access;
//  - read_status()/peek_status() for $4015; write(addr, value) for $4000-$4013, $4015, $4017;
//  - irq(): frame-counter IRQ or DMC IRQ pending (level);
//  - dmc_request(): the DMC wants a sample byte from dmc_address(); the CPU side stalls
//    (DMC DMA) and hands the byte over with dmc_fill(). The console decides the stall length.
//
// Timing model: everything the CPU can observe (frame counter, length counters, DMC timer,
// IRQ flags) happens at exact CPU cycles. Instead of ticking each unit every cycle, the APU
// keeps absolute cycle times of its next events and cpu_cycle() is one increment and one
// compare. The tone channels' timers, which only shape the samples, are caught up in bulk,
// producing the samples on the way, whenever a register changes or an event runs.
#include <array>
#include <cstdint>
#include <span>

namespace nes {

class Apu {
 public:
  friend struct StateAccess;  // nes/state.cpp saves and restores every member
  /// Sample rate of samples(); one frame holds about 799 of them.
  static constexpr int kSampleRate = 48000;
  /// Room for one whole frame of samples; further samples are dropped until the discard.
  static constexpr std::size_t kSampleCapacity = 800;

  /// Power-up: all registers zero, as if $4017 were written with $00 just before the CPU's
  /// reset sequence.
  void power();
  /// The reset line: channels silenced ($4015 = 0), $4017 rewritten with its last value.
  void reset();
  void cpu_cycle();
  /// The same as calling cpu_cycle() until cycle() is `cycle`, in one go. For an owner that
  /// watches next_event(), irq_from() and dmc_ready() itself and calls this only when one is
  /// due or before it reads or writes a register.
  void advance_to(std::uint64_t cycle);
  std::uint64_t cycle() const { return cycle_; }
  /// The cycle() of the next event (kNever: none), and from which cycle() on irq() and
  /// dmc_request() hold while nothing changes. Any register access, dmc_fill() or event may move them.
  std::uint64_t next_event() const { return next_event_; }
  std::uint64_t irq_from() const { return irq_from_; }
  std::uint64_t dmc_ready() const { return dmc_ready_; }
  static constexpr std::uint64_t kNever = ~std::uint64_t{0};
  /// $4015 read: length counters, DMC active, frame and DMC IRQ flags; clears the frame IRQ
  /// flag at the next put-to-get edge.
  std::uint8_t read_status();
  /// The same value as read_status() without clearing anything.
  std::uint8_t peek_status() const;
  void write(std::uint16_t addr, std::uint8_t value);
  bool irq() const;
  bool dmc_request() const;
  std::uint16_t dmc_address() const;
  /// True once after a DMC DMA started with nothing left to fetch (a $4015 stop as it
  /// started, or the buffer emptied in the cycle that fetched the last byte): the DMA unit
  /// halts the CPU for one cycle anyway.
  bool take_dmc_abort() {
    const bool abort = dmc_abort_;
    dmc_abort_ = false;
    return abort;
  }
  void dmc_fill(std::uint8_t value);
  /// Samples produced since the last discard (at most one frame's worth is kept). Samples are
  /// made when the APU next catches up (any register write or APU event; the DMC timer runs
  /// always), so the newest few, at most one DMC period's worth, may not be here yet.
  std::span<const float> samples() const;
  void discard_samples();

 private:
  struct Envelope {
    bool start = false;
    bool loop = false;  // also the length counter halt bit
    bool constant = false;
    std::uint8_t volume = 0;  // constant volume, or the divider's period
    std::uint8_t divider = 0;
    std::uint8_t decay = 0;
    void clock();
    std::uint8_t output() const { return constant ? volume : decay; }
  };

  // A channel timer that steps its sequencer every `cycles` CPU cycles, advanced in bulk.
  // `inverse` is ceil(2^32 / cycles): steps = (behind * inverse) >> 32 divides exactly
  // for the small spans a catch-up covers, without a division or a data-dependent branch.
  struct Timer {
    std::int32_t left = 1;  // cycles until the next step, 1..cycles
    std::uint32_t cycles = 1;
    std::uint64_t inverse = std::uint64_t{1} << 32;
    void set(std::uint32_t c) {
      cycles = c;
      inverse = ((std::uint64_t{1} << 32) + c - 1) / c;
      if (left > static_cast<std::int32_t>(c)) left = static_cast<std::int32_t>(c);
    }
    std::uint32_t advance(std::uint32_t n) {
      const std::int32_t after = left - static_cast<std::int32_t>(n);
      const auto behind = static_cast<std::uint64_t>(static_cast<std::int64_t>(cycles) - after);
      const auto steps = static_cast<std::uint32_t>((behind * inverse) >> 32);
      left = after + static_cast<std::int32_t>(steps * cycles);
      return steps;
    }
  };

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
    std::uint16_t target() const;
    bool muted() const { return period < 8 || target() > 0x7FF; }
    void set_period(std::uint16_t p) {
      period = p;
      timer.set(2u * (p + 1u));  // the pulse timer runs at half the CPU rate
    }
    void clock_sweep();
  };

  struct Triangle {
    Timer timer;
    bool control = false;  // also the length counter halt bit
    bool linear_reload = false;
    bool running = false;  // length and linear counters non-zero, period not ultrasonic
    std::uint8_t linear_period = 0;
    std::uint8_t linear = 0;
    std::uint8_t step = 0;  // 0-31
    std::uint16_t period = 0;
    void set_period(std::uint16_t p) {
      period = p;
      timer.set(p + 1u);
    }
  };

  struct Noise {
    Envelope envelope;
    Timer timer;
    bool short_mode = false;
    std::uint8_t period_index = 0;
    std::uint8_t level = 0;  // the volume while the length counter runs, else 0
    std::uint16_t shift = 1;
  };

  struct Dmc {
    bool irq_enabled = false;
    bool loop = false;
    std::uint8_t rate_index = 0;
    std::uint8_t level = 0;
    std::uint16_t sample_address = 0xC000;
    std::uint16_t sample_length = 1;
    std::uint16_t address = 0xC000;  // next byte to fetch
    std::uint16_t bytes_left = 0;
    std::uint8_t buffer = 0;
    bool buffer_full = false;
    std::uint8_t shifter = 0;
    std::uint8_t bits_left = 8;  // output unit's bit counter
    bool silence = true;
    std::uint64_t load_at = 0;  // the first DMA after a $4015 start waits until this cycle
    void restart() {
      address = sample_address;
      bytes_left = sample_length;
    }
  };

  // Length counters of pulse 1, pulse 2, triangle and noise, in $4015 bit order.
  struct Length {
    std::uint8_t value = 0;
    bool enabled = false;
    bool halt = false;
    bool halt_next = false;   // a halt write lands after this cycle's clocking
    std::uint8_t reload = 0;  // a reload written this cycle, 0 when none
  };

  void run_events();
  void schedule();
  void refresh_lines();
  void frame_restart(std::uint8_t value, std::uint64_t at);
  void frame_step();
  void clock_quarter();
  void clock_half();
  void settle_lengths(bool clocked_half, const std::array<std::uint8_t, 4>& before);
  void dmc_clock();
  void catch_up();
  void advance(std::uint32_t cycles);
  void refresh_levels();
  float mix() const;
  void write_length(int channel, std::uint8_t value);
  void write_halt(int channel, bool halt);
  std::uint8_t status() const;
  std::uint64_t write_cycle() const { return cycle_ + 1; }
  // CPU cycles pair up into APU cycles, a get half then a put half. power() starts cycle_
  // even, so odd cycle numbers are get halves: the same cadence the console's DMA uses,
  // which counts its get cycles as the even ones from its own zero at power-up.
  static bool is_get_cycle(std::uint64_t cycle) { return (cycle & 1) != 0; }

  // Absolute CPU cycle times. cycle_ counts cpu_cycle() calls; an event at time T runs in
  // the call that makes cycle_ equal T. A register access happens during cycle cycle_ + 1.
  std::uint64_t cycle_ = 0;
  std::uint64_t next_event_ = kNever;
  std::uint64_t frame_next_ = kNever;          // next frame-sequencer step
  std::uint64_t frame_origin_ = 0;             // where the current sequence started
  std::uint64_t frame_write_at_ = kNever;      // a delayed $4017 write takes effect
  std::uint64_t dmc_next_ = kNever;            // DMC timer expiry
  std::uint64_t sample_next_ = kNever;         // kNever while the buffer is full
  std::uint64_t settle_at_ = kNever;           // deferred length halt/reload writes
  std::uint64_t frame_irq_clear_at_ = kNever;  // a $4015 read's clear of the frame IRQ flag
  std::uint64_t synced_ = 0;                   // tone timers are caught up to here
  std::uint32_t sample_fraction_ = 0;

  std::uint8_t frame_value_ = 0;  // last value written to $4017
  std::uint8_t frame_pending_ = 0;
  std::uint8_t frame_index_ = 0;  // next step of the sequence
  bool five_step_ = false;
  bool irq_inhibit_ = false;
  bool frame_irq_ = false;
  std::uint64_t frame_irq_since_ = 0;  // the call that last raised frame_irq_ from clear
  bool dmc_irq_ = false;
  bool dmc_abort_ = false;  // see take_dmc_abort
  // The cycle that fetched a sample's last byte, or of a stop, modulo 2^16 (it is only
  // compared with the next output cycle's end, at most 3424 cycles on; sits in padding).
  std::uint16_t last_byte_at_ = 0;
  // The IRQ output and the DMC's DMA request folded into the first cycle_ at which each
  // holds (kNever: not until some state changes), so the per-access checks are one compare.
  std::uint64_t irq_from_ = kNever;
  std::uint64_t dmc_ready_ = kNever;

  Pulse pulse_[2]{};
  Triangle triangle_{};
  Noise noise_{};
  Dmc dmc_{};
  std::array<Length, 4> length_{};

  std::size_t sample_count_ = 0;
  std::array<float, kSampleCapacity> samples_{};
};

inline void Apu::cpu_cycle() {
  if (++cycle_ == next_event_) [[unlikely]]
    run_events();
}

// The 2A03 raises its IRQ output a cycle after the frame IRQ flag becomes readable
// (blargg's 08.irq_timing).
inline void Apu::advance_to(std::uint64_t cycle) {
  // Events already behind cycle_ never run, as with cpu_cycle()'s equality test.
  while (next_event_ > cycle_ && next_event_ <= cycle) {
    cycle_ = next_event_;
    run_events();
  }
  cycle_ = cycle;
}

inline bool Apu::irq() const {
  return cycle_ >= irq_from_;
}
// The DMC wants a byte while its buffer is empty and bytes remain, from load_at - 1 on.
inline bool Apu::dmc_request() const {
  return cycle_ >= dmc_ready_;
}
inline std::uint16_t Apu::dmc_address() const {
  return dmc_.address;
}
inline std::span<const float> Apu::samples() const {
  return {samples_.data(), sample_count_};
}

}  // namespace nes
