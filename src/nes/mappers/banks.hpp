#pragma once
// nes::Banks: the cartridge's address translation, as offset tables that boards rewrite
// on register writes. Reads never compute banks; they index these tables.
#include <array>
#include <cstddef>
#include <cstdint>

#include "nes/header.hpp"

namespace nes {

inline constexpr std::size_t kPrgSlotBytes = 0x2000;  // CPU $8000-$FFFF in 8 KiB slots
inline constexpr std::size_t kChrSlotBytes = 0x0400;  // PPU $0000-$1FFF in 1 KiB slots
inline constexpr std::size_t kNametableBytes = 0x0400;
inline constexpr std::size_t kPrgRamWindowBytes = 0x2000;  // CPU $6000-$7FFF

struct Banks {
  std::array<std::uint32_t, 4> prg{};  // byte offset into PRG ROM for $8000, $A000, $C000, $E000
  std::array<std::uint32_t, 8> chr{};  // byte offset into CHR memory per 1 KiB of $0000-$1FFF
  std::array<std::uint16_t, 4> nt{};   // byte offset into CIRAM per nametable $2000-$2FFF
  std::uint32_t prg_ram = 0;           // byte offset of the $6000-$7FFF window into PRG RAM
  bool prg_ram_enabled = true;
  bool prg_ram_writable = true;

  // Sizes in slot units, never zero (the loader pads memory to whole slots).
  std::uint32_t prg_8k_count = 1;
  std::uint32_t chr_1k_count = 8;
  std::uint32_t prg_ram_8k_count = 1;
  bool four_screen = false;  // the cartridge supplies the other 2 KiB; boards cannot remap

  /// Bank numbers wrap around the memory present, as unconnected address lines do.
  /// Negative numbers count from the end (-1 is the last bank).
  void prg_8k(int slot, int bank) { prg[slot] = wrap(bank, prg_8k_count) * kPrgSlotBytes; }
  void prg_16k(int slot, int bank) {
    prg_8k(slot * 2, bank * 2);
    prg_8k(slot * 2 + 1, bank * 2 + 1);
  }
  void prg_32k(int bank) {
    for (int i = 0; i < 4; ++i) prg_8k(i, bank * 4 + i);
  }
  void chr_1k(int slot, int bank) { chr[slot] = wrap(bank, chr_1k_count) * kChrSlotBytes; }
  void chr_2k(int slot, int bank) {
    chr_1k(slot * 2, bank * 2);
    chr_1k(slot * 2 + 1, bank * 2 + 1);
  }
  void chr_4k(int slot, int bank) {
    for (int i = 0; i < 4; ++i) chr_1k(slot * 4 + i, bank * 4 + i);
  }
  void chr_8k(int bank) {
    for (int i = 0; i < 8; ++i) chr_1k(i, bank * 8 + i);
  }
  void prg_ram_8k(int bank) { prg_ram = wrap(bank, prg_ram_8k_count) * kPrgRamWindowBytes; }

  /// Points the four nametables at CIRAM pages; ignored on four-screen boards.
  void mirror(Mirroring m);

  static std::uint32_t wrap(int bank, std::uint32_t count) {
    const auto n = static_cast<std::int64_t>(count);
    return static_cast<std::uint32_t>(((bank % n) + n) % n);
  }
};

}  // namespace nes
