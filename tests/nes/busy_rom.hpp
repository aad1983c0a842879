#pragma once
// The core's busy fixture ROM (fixtures/busy.s), embedded at build time. It renders with
// sprites and scrolling, runs OAM DMA every NMI, stores the pad bits reversed at $10
// (A ends up in bit 7), counts main-loop passes at $11, NMIs at $12 and Right-held
// passes at $13. Code starts at $C000 (image offset 16).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

extern const std::uint8_t kBusyRom[];
extern const std::size_t kBusyRom_size;

namespace nes::test {
inline std::span<const std::uint8_t> busy_rom() {
  return {kBusyRom, kBusyRom_size};
}
inline std::vector<std::uint8_t> busy_rom_copy() {
  return {kBusyRom, kBusyRom + kBusyRom_size};
}
}  // namespace nes::test
