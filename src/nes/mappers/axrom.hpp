#pragma once
// Mapper 7, AxROM: a 32 KiB PRG bank (bits 0-2) and the single-screen page (bit 4) chosen
// by any write to $8000-$FFFF; 8 KiB CHR RAM.
#include "nes/mappers/banks.hpp"

namespace nes {

struct Axrom {
  void power(Banks& b, const Header&) {
    b.prg_32k(0);
    b.chr_8k(0);
    b.mirror(Mirroring::SingleLower);
  }
  void write(Banks& b, std::uint16_t, std::uint8_t value, std::uint64_t) {
    b.prg_32k(value & 0x07);
    b.mirror((value & 0x10) ? Mirroring::SingleUpper : Mirroring::SingleLower);
  }
  bool operator==(const Axrom&) const = default;
};

}  // namespace nes
