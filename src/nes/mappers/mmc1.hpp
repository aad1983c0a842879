#pragma once
// Mapper 1, MMC1 (SxROM): five serial writes to $8000-$FFFF load a register chosen by
// address bits 13-14 of the fifth write; bit 7 of any write resets the shift register.
#include "nes/mappers/banks.hpp"

namespace nes {

struct Mmc1 {
  std::uint8_t shift = 0;
  std::uint8_t shift_count = 0;
  std::uint8_t control = 0x0C;  // power-up: PRG mode 3 (last bank fixed at $C000)
  std::uint8_t chr0 = 0;
  std::uint8_t chr1 = 0;
  std::uint8_t prg = 0;
  bool wrote = false;
  std::uint64_t last_write_cycle = 0;
  // Board traits from the header, fixed at power-up.
  bool chr_ram = false;    // SNROM-style: CHR bank bit 4 also disables PRG RAM
  bool outer_prg = false;  // SUROM/SXROM: 512 KiB PRG, CHR bank bit 4 picks the 256 KiB half
  std::uint8_t prg_ram_banks = 1;

  void power(Banks& b, const Header& h);
  void write(Banks& b, std::uint16_t addr, std::uint8_t value, std::uint64_t cpu_cycle);
  void apply(Banks& b) const;
  bool operator==(const Mmc1&) const = default;
};

}  // namespace nes
