#pragma once
// Mapper 206, DxROM / Namco 108: the MMC3's bank registers without its layout switches,
// mirroring control or IRQ; registers answer at $8000-$9FFF only.
#include "nes/mappers/banks.hpp"

namespace nes {

struct Namco108 {
  std::uint8_t select = 0;
  std::uint8_t regs[8] = {0, 2, 4, 5, 6, 7, 0, 1};

  void power(Banks& b, const Header& h) {
    *this = Namco108{};
    b.mirror(h.mirroring);
    apply(b);
  }
  void write(Banks& b, std::uint16_t addr, std::uint8_t value, std::uint64_t) {
    if (addr >= 0xA000) return;
    if (addr & 1) {
      regs[select & 7] = value;
      apply(b);
    } else {
      select = value;
    }
  }
  void apply(Banks& b) const {
    b.chr_2k(0, (regs[0] & 0x3F) >> 1);
    b.chr_2k(1, (regs[1] & 0x3F) >> 1);
    for (int i = 0; i < 4; ++i) b.chr_1k(4 + i, regs[2 + i] & 0x3F);
    b.prg_8k(0, regs[6] & 0x0F);
    b.prg_8k(1, regs[7] & 0x0F);
    b.prg_8k(2, -2);
    b.prg_8k(3, -1);
  }
  bool operator==(const Namco108&) const = default;
};

}  // namespace nes
