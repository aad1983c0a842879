#include "nes/mappers/mmc3.hpp"

namespace nes {

void Mmc3::power(Banks& b, const Header& h) {
  *this = Mmc3{};
  mirroring = h.mirroring == Mirroring::Horizontal ? 1 : 0;
  // An iNES header cannot tell an MMC3 from an MMC6, whose $A001 means something else
  // (StarTropics): there $A001 is ignored and the RAM stays open. NES 2.0 submapper 0 is
  // a plain MMC3 and gets its RAM protect register.
  ram_protect = h.nes2 && h.submapper == 0;
  b.prg_ram_enabled = true;  // test ROMs report through $6000 without writing $A001
  b.prg_ram_writable = true;
  apply(b);
}

void Mmc3::write(Banks& b, std::uint16_t addr, std::uint8_t value, std::uint64_t) {
  const bool odd = addr & 1;
  switch (addr & 0xE000) {
    case 0x8000:
      if (odd) {
        regs[select & 7] = value;
      } else {
        select = value;
      }
      apply(b);
      break;
    case 0xA000:
      if (odd) {
        if (!ram_protect) break;
        b.prg_ram_enabled = value & 0x80;
        b.prg_ram_writable = !(value & 0x40);
      } else {
        mirroring = value & 1;
        apply(b);
      }
      break;
    case 0xC000:
      if (odd) {
        irq_counter = 0;
        irq_reload = true;
      } else {
        irq_latch = value;
      }
      break;
    case 0xE000:
      if (odd) {
        irq_enabled = true;
      } else {
        irq_enabled = false;
        irq_pending = false;
      }
      break;
  }
}

void Mmc3::a12(bool high, std::uint64_t ppu_clock) {
  if (high == a12_high) return;
  a12_high = high;
  if (!high) {
    a12_low_since = ppu_clock;
  } else if (ppu_clock - a12_low_since >= kA12LowDots) {
    clock_counter();
  }
}

// The later MMC3 revision: a counter that is zero after a clock raises the IRQ, including
// right after a reload of zero (what the public 5-MMC3 test expects).
void Mmc3::clock_counter() {
  if (irq_counter == 0 || irq_reload) {
    irq_counter = irq_latch;
    irq_reload = false;
  } else {
    --irq_counter;
  }
  if (irq_counter == 0 && irq_enabled) irq_pending = true;
}

void Mmc3::apply(Banks& b) const {
  b.mirror(mirroring ? Mirroring::Horizontal : Mirroring::Vertical);

  const bool prg_swap = select & 0x40;
  b.prg_8k(prg_swap ? 2 : 0, regs[6] & 0x3F);
  b.prg_8k(1, regs[7] & 0x3F);
  b.prg_8k(prg_swap ? 0 : 2, -2);
  b.prg_8k(3, -1);

  // R0/R1 are 2 KiB banks (low bit ignored), R2-R5 1 KiB; bit 7 swaps the two halves.
  const int lo = (select & 0x80) ? 4 : 0;
  const int hi = lo ^ 4;
  b.chr_1k(lo + 0, regs[0] & 0xFE);
  b.chr_1k(lo + 1, regs[0] | 0x01);
  b.chr_1k(lo + 2, regs[1] & 0xFE);
  b.chr_1k(lo + 3, regs[1] | 0x01);
  for (int i = 0; i < 4; ++i) b.chr_1k(hi + i, regs[2 + i]);
}

}  // namespace nes
