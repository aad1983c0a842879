#pragma once
// Mapper 0, NROM: 16 or 32 KiB PRG (16 KiB appears twice), 8 KiB CHR, fixed mirroring.
#include "nes/mappers/banks.hpp"

namespace nes {

struct Nrom {
  void power(Banks& b, const Header& h) {
    b.prg_32k(0);  // a 16 KiB image wraps into $C000 by itself
    b.chr_8k(0);
    b.mirror(h.mirroring);
  }
  void write(Banks&, std::uint16_t, std::uint8_t, std::uint64_t) {}
  bool operator==(const Nrom&) const = default;
};

}  // namespace nes
