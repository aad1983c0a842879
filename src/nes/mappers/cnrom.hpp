#pragma once
// Mapper 3, CNROM: fixed PRG, an 8 KiB CHR bank chosen by any write to $8000-$FFFF.
#include "nes/mappers/banks.hpp"

namespace nes {

struct Cnrom {
  void power(Banks& b, const Header& h) {
    b.prg_32k(0);
    b.chr_8k(0);
    b.mirror(h.mirroring);
  }
  void write(Banks& b, std::uint16_t, std::uint8_t value, std::uint64_t) { b.chr_8k(value); }
  bool operator==(const Cnrom&) const = default;
};

}  // namespace nes
