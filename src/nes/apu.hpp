#pragma once
// nes::Apu: the 2A03's audio unit, register semantics and timing. Sound leaves it only
// while an owner's nes::Sound is attached; otherwise nothing is synthesised.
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
// compare. The tone channels' timers, which only shape the sound, are caught up whenever a
// register changes or an event runs: edge by edge, telling the attached Sound each change
// of the mixer's outputs, or not at all while no Sound is attached (the phases they rest
// at cannot be heard, and nothing the CPU sees depends on them).
#include <array>
#include <cstdint>
#include <span>

#include "nes/apu/dmc.hpp"
#include "nes/apu/envelope.hpp"
#include "nes/apu/frame_counter.hpp"
#include "nes/apu/noise.hpp"
#include "nes/apu/pulse.hpp"
#include "nes/apu/timing.hpp"
#include "nes/apu/triangle.hpp"
#include "nes/sound.hpp"

namespace nes {

class Apu {
 public:
  friend struct StateAccess;  // nes/state.cpp saves and restores every member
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
  static constexpr std::uint64_t kNever = apu::kNever;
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
    const bool abort = dmc_.abort;
    dmc_.abort = false;
    return abort;
  }
  void dmc_fill(std::uint8_t value);
  /// From now on the sound goes to `sound` (nullptr: nowhere, and none is made). The
  /// console attaches its owner's Sound for one frame at a time; a copy made meanwhile would
  /// render into the same one.
  void attach_sound(Sound* sound);
  /// Tells the attached Sound everything up to cycle() and ends its samples there.
  void finish_sound();

 private:
  using WriteHandler = void (Apu::*)(std::uint8_t);
  static const std::array<WriteHandler, 0x18> kWriteHandlers;  // by address & 0x1F

  // Register handlers, one per register the CPU can write.
  template <int I>
  void write_pulse_control(std::uint8_t value);
  template <int I>
  void write_pulse_sweep(std::uint8_t value);
  template <int I>
  void write_pulse_timer_low(std::uint8_t value);
  template <int I>
  void write_pulse_timer_high(std::uint8_t value);
  void write_triangle_linear(std::uint8_t value);
  void write_triangle_timer_low(std::uint8_t value);
  void write_triangle_timer_high(std::uint8_t value);
  void write_noise_control(std::uint8_t value);
  void write_noise_period(std::uint8_t value);
  void write_noise_length(std::uint8_t value);
  void write_dmc_control(std::uint8_t value);
  void write_dmc_level(std::uint8_t value);
  void write_dmc_address(std::uint8_t value);
  void write_dmc_length(std::uint8_t value);
  void write_status(std::uint8_t value);
  void write_frame_counter(std::uint8_t value);
  void write_unused(std::uint8_t) {}  // $4009, $400D and the test registers

  void run_events();
  void schedule();
  void refresh_lines();
  void clock_frame(std::uint8_t clocks);
  void settle_lengths(bool clocked_half, const std::array<std::uint8_t, 4>& before);
  void dmc_clock();
  void catch_up();
  void render();
  void render_pulses(std::uint64_t from, std::uint64_t to);
  void render_tnd(std::uint64_t from, std::uint64_t to);
  float pulse_mix() const;
  float tnd_mix() const;
  void refresh_levels();
  void write_length(int channel, std::uint8_t value);
  void write_halt(int channel, bool halt);
  std::uint8_t status() const;
  std::uint64_t write_cycle() const { return cycle_ + 1; }

  // Absolute CPU cycle times. cycle_ counts cpu_cycle() calls; an event at time T runs in
  // the call that makes cycle_ equal T. A register access happens during cycle cycle_ + 1.
  std::uint64_t cycle_ = 0;
  std::uint64_t next_event_ = kNever;
  std::uint64_t settle_at_ = kNever;  // deferred length halt/reload writes
  std::uint64_t synced_ = 0;          // tone timers are caught up to here
  // The IRQ output and the DMC's DMA request folded into the first cycle_ at which each
  // holds (kNever: not until some state changes), so the per-access checks are one compare.
  std::uint64_t irq_from_ = kNever;
  std::uint64_t dmc_ready_ = kNever;

  apu::FrameCounter frame_{};
  apu::Pulse pulse_[2]{};
  apu::Triangle triangle_{};
  apu::Noise noise_{};
  apu::Dmc dmc_{};
  // Length counters of pulse 1, pulse 2, triangle and noise, in $4015 bit order.
  std::array<apu::Length, 4> length_{};

  Sound* sound_ = nullptr;  // the owner's, attached for one frame
};

inline void Apu::cpu_cycle() {
  if (++cycle_ == next_event_) [[unlikely]]
    run_events();
}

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
inline bool Apu::dmc_request() const {
  return cycle_ >= dmc_ready_;
}
inline std::uint16_t Apu::dmc_address() const {
  return dmc_.address;
}

}  // namespace nes
