#pragma once
// nes::Cartridge: the image's header, PRG/CHR memory, CIRAM (nametable RAM) mapping
// and the board (mapper) state. A plain value: copying it copies all mutable state;
// the PRG ROM bytes are immutable and shared between copies.
//
// Contract with the rest of the core (cpu/ppu/console call exactly these):
//  - cpu_read/cpu_write/cpu_peek for CPU $4020-$FFFF (PRG RAM at $6000-$7FFF is always
//    present, 8 KiB at least, as the test ROMs expect; never loaded from or saved to disk);
//  - ppu_read/ppu_write/ppu_peek for PPU $0000-$3EFF: pattern tables and nametables,
//    with the board's mirroring; the palette ($3F00+) belongs to the PPU;
//  - ppu_address: the PPU drove an address onto its bus (every fetch does so implicitly
//    through ppu_read; $2006 updates and idle fetches call this); MMC3 watches A12 here;
//  - irq(): the board's IRQ line (level, active true).
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "constants.hpp"
#include "result.hpp"

namespace nes {

enum class Mirroring : std::uint8_t { Horizontal, Vertical, SingleLower, SingleUpper, FourScreen };

struct Header {
  std::uint16_t mapper = 0;  // 12 bits (NES 2.0), else 8
  std::uint8_t submapper = 0;
  bool nes2 = false;
  std::size_t prg_rom_bytes = 0;
  std::size_t chr_rom_bytes = 0;  // 0: the board has CHR RAM
  std::size_t prg_ram_bytes = 0;
  std::size_t chr_ram_bytes = 0;
  bool trainer = false;
  bool battery = false;
  Mirroring mirroring = Mirroring::Horizontal;
};

/// Parses an iNES or NES 2.0 header and checks that the image holds what it announces.
Result<Header> parse_header(std::span<const std::uint8_t> image);

class Cartridge {
 public:
  /// Fails with a displayable message: too short, sizes the file does not hold, no PRG,
  /// or "Mapper N is not supported".
  static Result<Cartridge> load(std::span<const std::uint8_t> image);

  const Header& header() const;

  std::uint8_t cpu_read(std::uint16_t addr, std::uint8_t open_bus);
  std::uint8_t cpu_peek(std::uint16_t addr, std::uint8_t open_bus) const;
  /// `cpu_cycle` lets boards that ignore back-to-back writes (MMC1) see consecutive cycles.
  void cpu_write(std::uint16_t addr, std::uint8_t value, std::uint64_t cpu_cycle);

  std::uint8_t ppu_read(std::uint16_t addr, std::uint64_t ppu_clock);
  std::uint8_t ppu_peek(std::uint16_t addr) const;
  void ppu_write(std::uint16_t addr, std::uint8_t value, std::uint64_t ppu_clock);
  void ppu_address(std::uint16_t addr, std::uint64_t ppu_clock);

  bool irq() const;
  /// Console reset button: boards reset what the hardware resets; RAM is kept.
  void reset();

  /// Whole CHR memory (ROM as loaded, or RAM), writable; the PPU sees writes at once.
  std::span<std::uint8_t> chr();
  std::span<const std::uint8_t> chr() const;
  /// The 8 KiB the PPU would fetch for $0000-$1FFF sprite patterns under current banking.
  void sprite_patterns(std::span<std::uint8_t, kPatternBytes> out) const;

  Cartridge() = default;
};

}  // namespace nes
