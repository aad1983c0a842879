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
#include <cstdint>
#include <span>

namespace nes {

class Apu {
 public:
  void power();
  void reset();
  void cpu_cycle();
  std::uint8_t read_status();
  std::uint8_t peek_status() const;
  void write(std::uint16_t addr, std::uint8_t value);
  bool irq() const;
  bool dmc_request() const;
  std::uint16_t dmc_address() const;
  void dmc_fill(std::uint8_t value);
  /// Samples produced since the last discard (at most one frame's worth is kept).
  std::span<const float> samples() const;
  void discard_samples();
};

}  // namespace nes
