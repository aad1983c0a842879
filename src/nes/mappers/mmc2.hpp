#pragma once
// Mapper 9, MMC2 (PxROM), and the latch logic it shares with MMC4 (FxROM, mmc4.hpp): two CHR latches that
// flip when the PPU fetches tile $FD or $FE, each 4 KiB half choosing between two banks by its latch. MMC2
// has an 8 KiB PRG bank at $8000 and three fixed; MMC4 a 16 KiB bank and one fixed.
#include "nes/mappers/banks.hpp"

namespace nes {

template <bool Mmc4>
struct ChrLatchBoard {
  std::uint8_t prg = 0;
  std::uint8_t chr[4] = {0, 0, 0, 0};  // $B000 (0/FD), $C000 (0/FE), $D000 (1/FD), $E000 (1/FE)
  std::uint8_t latch[2] = {1, 1};      // 0: $FD, 1: $FE; unverified: both start at $FE
  std::uint8_t mirroring = 0;

  void power(Banks& b, const Header&) {
    *this = ChrLatchBoard{};
    apply(b);
  }
  void write(Banks& b, std::uint16_t addr, std::uint8_t value, std::uint64_t) {
    switch (addr & 0xF000) {
      case 0xA000:
        prg = value & 0x0F;
        break;
      case 0xB000:
        chr[0] = value & 0x1F;
        break;
      case 0xC000:
        chr[1] = value & 0x1F;
        break;
      case 0xD000:
        chr[2] = value & 0x1F;
        break;
      case 0xE000:
        chr[3] = value & 0x1F;
        break;
      case 0xF000:
        mirroring = value & 1;
        break;
      default:
        return;
    }
    apply(b);
  }
  /// Pattern fetch at `addr` ($0000-$1FFF): the latch changes after the fetch, so the
  /// tile that trips it still comes from the old bank.
  void latch_fetch(Banks& b, std::uint16_t addr) {
    const int half = addr >> 12;
    const std::uint16_t tile = addr & 0x0FF8;
    // The MMC2's first latch reacts to $0FD8/$0FE8 only; the others to the whole tile row.
    const bool exact = !Mmc4 && half == 0;
    std::uint8_t next;
    if (tile == 0x0FD8 && (!exact || (addr & 0x0FFF) == 0x0FD8)) {
      next = 0;
    } else if (tile == 0x0FE8 && (!exact || (addr & 0x0FFF) == 0x0FE8)) {
      next = 1;
    } else {
      return;
    }
    if (latch[half] == next) return;
    latch[half] = next;
    apply(b);
  }
  void apply(Banks& b) const {
    if constexpr (Mmc4) {
      b.prg_16k(0, prg);
      b.prg_16k(1, -1);
    } else {
      b.prg_8k(0, prg);
      b.prg_8k(1, -3);
      b.prg_8k(2, -2);
      b.prg_8k(3, -1);
    }
    b.chr_4k(0, chr[latch[0]]);
    b.chr_4k(1, chr[2 + latch[1]]);
    b.mirror(mirroring ? Mirroring::Horizontal : Mirroring::Vertical);
  }
  bool operator==(const ChrLatchBoard&) const = default;
};

using Mmc2 = ChrLatchBoard<false>;

}  // namespace nes
