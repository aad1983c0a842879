#pragma once
// Mapper 11, Color Dreams: one register at $8000-$FFFF, bits 0-1 the 32 KiB PRG bank and
// bits 4-7 the 8 KiB CHR bank; fixed mirroring.
#include "nes/mappers/banks.hpp"

namespace nes {

struct ColorDreams {
  void power(Banks& b, const Header& h) {
    b.prg_32k(0);
    b.chr_8k(0);
    b.mirror(h.mirroring);
  }
  void write(Banks& b, std::uint16_t, std::uint8_t value, std::uint64_t) {
    b.prg_32k(value & 0x03);
    b.chr_8k(value >> 4);
  }
  bool operator==(const ColorDreams&) const = default;
};

}  // namespace nes
