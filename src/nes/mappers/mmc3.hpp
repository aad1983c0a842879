#pragma once
// Mapper 4, MMC3 (TxROM): eight bank registers behind a select/data pair, switchable
// PRG and CHR layouts, mirroring, PRG RAM protect, and a scanline counter clocked by
// rising edges of PPU A12.
#include "nes/mappers/banks.hpp"

namespace nes {

/// A12 must have stayed low this many PPU dots before a rise clocks the counter. The chip
/// counts M2 falls while A12 is low, so short lows are filtered out: the 4-6 dots between
/// sprite pattern fetches, and the 9 dots from the nametable fetch at dot 337 to the
/// first pattern fetch of the next line (with the background at $1000 that would clock
/// twice per line; mmc3_test_2 4-scanline_timing #12). A CPU toggling A12 through $2006
/// cannot make a low shorter than one store, 12 dots.
inline constexpr std::uint64_t kA12LowDots = 10;

struct Mmc3 {
  std::uint8_t select = 0;  // $8000: bits 0-2 register, bit 6 PRG layout, bit 7 CHR inversion
  std::uint8_t regs[8] = {0, 2, 4, 5, 6, 7, 0, 1};
  std::uint8_t mirroring = 0;
  std::uint8_t irq_latch = 0;
  std::uint8_t irq_counter = 0;
  bool irq_reload = false;
  bool irq_enabled = false;
  bool irq_pending = false;
  bool a12_high = false;
  std::uint64_t a12_low_since = 0;
  bool ram_protect = false;  // $A001 honoured (NES 2.0 plain MMC3 only)

  void power(Banks& b, const Header& h);
  void write(Banks& b, std::uint16_t addr, std::uint8_t value, std::uint64_t cpu_cycle);
  /// The PPU address bus changed A12 (to `high`) at `ppu_clock`.
  void a12(bool high, std::uint64_t ppu_clock);
  bool irq() const { return irq_pending; }
  void apply(Banks& b) const;
  bool operator==(const Mmc3&) const = default;

 private:
  void clock_counter();
};

}  // namespace nes
