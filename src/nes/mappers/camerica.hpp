#pragma once
// Mapper 71, Camerica BF909x: a 16 KiB bank at $8000 chosen by writes to $C000-$FFFF, the
// last 16 KiB fixed at $C000, 8 KiB CHR RAM. The BF9097 variant (Fire Hawk, submapper 1)
// also selects a single-screen page with bit 4 of writes to $8000-$9FFF. Plain boards
// ignore that range, so a write to $9000-$9FFF on submapper 0 switches to the variant:
// only a BF9097 game writes there.
#include "nes/mappers/banks.hpp"

namespace nes {

struct Camerica {
  bool single_screen = false;

  void power(Banks& b, const Header& h) {
    single_screen = h.submapper == 1;
    b.prg_16k(0, 0);
    b.prg_16k(1, -1);
    b.chr_8k(0);
    b.mirror(single_screen ? Mirroring::SingleLower : h.mirroring);
  }
  void write(Banks& b, std::uint16_t addr, std::uint8_t value, std::uint64_t) {
    if (addr >= 0xC000) {
      b.prg_16k(0, value);
    } else if (addr < 0xA000 && (single_screen || addr >= 0x9000)) {
      single_screen = true;
      b.mirror((value & 0x10) ? Mirroring::SingleUpper : Mirroring::SingleLower);
    }
  }
  bool operator==(const Camerica&) const = default;
};

}  // namespace nes
