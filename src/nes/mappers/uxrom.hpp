#pragma once
// Mapper 2, UxROM: a 16 KiB bank at $8000 chosen by any write to $8000-$FFFF, the last
// 16 KiB fixed at $C000, 8 KiB CHR RAM, fixed mirroring.
#include "nes/mappers/banks.hpp"

namespace nes {

struct Uxrom {
  void power(Banks& b, const Header& h) {
    b.prg_16k(0, 0);
    b.prg_16k(1, -1);
    b.chr_8k(0);
    b.mirror(h.mirroring);
  }
  void write(Banks& b, std::uint16_t, std::uint8_t value, std::uint64_t) { b.prg_16k(0, value); }
  bool operator==(const Uxrom&) const = default;
};

}  // namespace nes
