#include "nes/mappers/mmc1.hpp"

namespace nes {

void Mmc1::power(Banks& b, const Header& h) {
  *this = Mmc1{};
  chr_ram = h.chr_rom_bytes == 0;
  outer_prg = h.prg_rom_bytes > 256 * 1024;
  prg_ram_banks = static_cast<std::uint8_t>(b.prg_ram_8k_count);
  apply(b);
}

void Mmc1::write(Banks& b, std::uint16_t addr, std::uint8_t value, std::uint64_t cpu_cycle) {
  // The MMC1 ignores a write on the cycle right after another one: the dummy write and
  // the real write of a read-modify-write instruction count once.
  const bool back_to_back = wrote && cpu_cycle == last_write_cycle + 1;
  wrote = true;
  last_write_cycle = cpu_cycle;
  if (back_to_back) return;

  if (value & 0x80) {
    shift = 0;
    shift_count = 0;
    control |= 0x0C;
    apply(b);
    return;
  }
  shift = static_cast<std::uint8_t>(shift | ((value & 1) << shift_count));
  if (++shift_count < 5) return;
  switch ((addr >> 13) & 3) {
    case 0:
      control = shift;
      break;
    case 1:
      chr0 = shift;
      break;
    case 2:
      chr1 = shift;
      break;
    case 3:
      prg = shift;
      break;
  }
  shift = 0;
  shift_count = 0;
  apply(b);
}

void Mmc1::apply(Banks& b) const {
  static constexpr Mirroring kMirroring[4] = {Mirroring::SingleLower, Mirroring::SingleUpper,
                                              Mirroring::Vertical, Mirroring::Horizontal};
  b.mirror(kMirroring[control & 3]);

  if (control & 0x10) {
    b.chr_4k(0, chr0);
    b.chr_4k(1, chr1);
  } else {
    b.chr_8k(chr0 >> 1);
  }

  // Boards with more than 256 KiB PRG route CHR bank 0's bit 4 to PRG A18.
  const int outer = outer_prg ? (chr0 & 0x10) : 0;  // in 16 KiB banks
  const int bank = prg & 0x0F;
  switch ((control >> 2) & 3) {
    case 0:
    case 1:
      b.prg_32k((outer | bank) >> 1);
      break;
    case 2:
      b.prg_16k(0, outer);
      b.prg_16k(1, outer | bank);
      break;
    case 3:
      b.prg_16k(0, outer | bank);
      b.prg_16k(1, outer | 0x0F);
      break;
  }

  // 16/32 KiB PRG RAM boards (SOROM, SXROM) select the 8 KiB page with CHR bank 0 bits 2-3.
  if (prg_ram_banks >= 4) {
    b.prg_ram_8k((chr0 >> 2) & 3);
  } else if (prg_ram_banks >= 2) {
    b.prg_ram_8k((chr0 >> 3) & 1);
  } else {
    b.prg_ram_8k(0);
  }
  // PRG register bit 4 disables the RAM (MMC1B); on SNROM, CHR bank 0 bit 4 does too.
  b.prg_ram_enabled = !(prg & 0x10) && !(chr_ram && !outer_prg && (chr0 & 0x10));
}

}  // namespace nes
