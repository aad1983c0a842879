#pragma once
// A flat 64 KiB bus for CPU tests: every access is one cycle, nothing is mapped.
#include <array>
#include <cstdint>
#include <vector>

namespace nes::test {

struct Access {
  std::uint16_t addr;
  std::uint8_t value;
  bool write;
  friend bool operator==(const Access&, const Access&) = default;
};

struct FlatBus {
  std::array<std::uint8_t, 0x10000> memory{};
  std::uint64_t cycles = 0;
  bool nmi = false;
  bool irq = false;
  std::uint64_t nmi_from = ~0ull;  // the line goes high once this many cycles have run
  std::uint64_t irq_from = ~0ull;
  std::uint64_t halt_access = ~0ull;  // a DMA stalls the read that is this access (0 = first)
  std::uint64_t halts = 0;
  bool read_only_above_8000 = false;
  bool record = false;
  std::vector<Access> log;

  std::uint8_t read(std::uint16_t addr) {
    if (cycles == halt_access) ++halts;
    ++cycles;
    if (record) log.push_back({addr, memory[addr], false});
    return memory[addr];
  }
  void write(std::uint16_t addr, std::uint8_t v) {
    ++cycles;
    if (record) log.push_back({addr, v, true});
    if (read_only_above_8000 && addr >= 0x8000) return;
    memory[addr] = v;
  }
  // Every access is one cycle here. The NMI line rises once: with `nmi` before the first
  // access, else when `nmi_from` cycles have run (seen at the end of access nmi_from - 1).
  std::uint64_t accesses() const { return cycles; }
  bool nmi_by(std::uint64_t access) const {
    if (nmi_taken) return false;
    return nmi || (nmi_from != ~0ull && (nmi_from == 0 || nmi_from - 1 <= access) && cycles >= nmi_from);
  }
  void take_nmi() { nmi_taken = nmi || cycles >= nmi_from; }
  bool irq_line() const { return irq || cycles >= irq_from; }
  template <typename Cpu>
  void end_access(Cpu& cpu) const {
    cpu.poll_irq(irq_line());
  }
  void irq_unmasked() const {}
  template <typename Cpu>
  void looped(const Cpu&) const {}
  std::uint64_t dma_halts() const { return halts; }
  bool nmi_taken = false;
};

}  // namespace nes::test
