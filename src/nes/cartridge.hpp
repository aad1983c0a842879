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
//
// Reads index offset tables (mappers/banks.hpp) that boards rewrite only on register
// writes, so the common reads below are inline and branch-light; the board variant is
// visited only on writes, A12 edges (MMC3) and latch tiles (MMC2/MMC4).
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "base/result.hpp"
#include "constants.hpp"
#include "header.hpp"
#include "mappers/banks.hpp"
#include "mappers/boards.hpp"

namespace nes {

/// Parses an iNES or NES 2.0 header and checks that the image holds what it announces.
base::Result<Header> parse_header(std::span<const std::uint8_t> image);

inline constexpr std::size_t kMaxPrgRamBytes = 32 * 1024;  // SOROM/SXROM, the largest here
inline constexpr std::size_t kChrRamBytes = 8 * 1024;
inline constexpr std::size_t kCiramBytes = 4 * 1024;  // 2 KiB on the console, 4 with four-screen

class Cartridge {
 public:
  friend struct StateAccess;  // nes/state.cpp saves and restores every member
  /// Fails with a displayable message: too short, sizes the file does not hold, no PRG,
  /// or "Mapper N is not supported".
  static base::Result<Cartridge> load(std::span<const std::uint8_t> image);

  const Header& header() const { return header_; }

  // Inline in every CPU handler: the out-of-line call costs more than the read.
  [[gnu::always_inline]] std::uint8_t cpu_read(std::uint16_t addr, std::uint8_t open_bus) {
    return cpu_peek(addr, open_bus);
  }
  [[gnu::always_inline]] std::uint8_t cpu_peek(std::uint16_t addr, std::uint8_t open_bus) const {
    const unsigned a = addr;  // slots $8000, $A000, $C000, $E000: bits 13-14 pick one
    if (a >= 0x8000) return prg_slot_[(a >> 13) & 3][a & 0x1FFF];
    if (addr >= 0x6000 && banks_.prg_ram_enabled) return prg_ram_[banks_.prg_ram + (addr & 0x1FFF)];
    return open_bus;
  }
  /// After banks_.prg changed (the board's power-up and writes, a restored state): the
  /// pointers the PRG reads go through, one per 8 KiB slot.
  void point_prg() {
    for (std::size_t slot = 0; slot < prg_slot_.size(); ++slot) prg_slot_[slot] = prg_ + banks_.prg[slot];
  }
  /// `cpu_cycle` lets boards that ignore back-to-back writes (MMC1) see consecutive cycles.
  void cpu_write(std::uint16_t addr, std::uint8_t value, std::uint64_t cpu_cycle) {
    if (addr >= 0x8000) {
      board_write(addr, value, cpu_cycle);
    } else if (addr >= 0x6000 && banks_.prg_ram_enabled && banks_.prg_ram_writable) {
      prg_ram_[banks_.prg_ram + (addr & 0x1FFF)] = value;
    }
  }

  std::uint8_t ppu_read(std::uint16_t addr, std::uint64_t ppu_clock) {
    addr &= 0x3FFF;
    const std::uint8_t value = ppu_peek(addr);
    watch(addr, ppu_clock, true);
    return value;
  }
  std::uint8_t ppu_peek(std::uint16_t addr) const {
    addr &= 0x3FFF;
    if (addr < 0x2000) return chr_data()[banks_.chr[addr >> 10] + (addr & 0x3FF)];
    return ciram_[banks_.nt[(addr >> 10) & 3] + (addr & 0x3FF)];
  }
  /// The 1 KiB of pattern or nametable memory that PPU `addr` ($0000-$2FFF) falls in,
  /// from its start. Valid until the next CPU write to the cartridge or PPU fetch on a
  /// board that watches fetches (either may switch banks).
  const std::uint8_t* ppu_window(std::uint16_t addr) const {
    addr &= 0x3FFF;
    if (addr < 0x2000) return chr_data() + banks_.chr[addr >> 10];
    return ciram_.data() + banks_.nt[(addr >> 10) & 3];
  }
  void ppu_write(std::uint16_t addr, std::uint8_t value, std::uint64_t ppu_clock) {
    addr &= 0x3FFF;
    if (addr >= 0x2000) {
      ciram_[banks_.nt[(addr >> 10) & 3] + (addr & 0x3FF)] = value;
    } else if (!chr_rom_) {
      chr_ram_[banks_.chr[addr >> 10] + (addr & 0x3FF)] = value;
    }
    watch(addr, ppu_clock, false);
  }
  void ppu_address(std::uint16_t addr, std::uint64_t ppu_clock) { watch(addr & 0x3FFF, ppu_clock, false); }

  /// The PRG RAM the CPU sees at $6000-$7FFF under the current banking; empty while disabled.
  std::span<const std::uint8_t> prg_ram_window() const {
    if (!banks_.prg_ram_enabled) return {};
    return std::span<const std::uint8_t>(prg_ram_).subspan(banks_.prg_ram, kPrgRamWindowBytes);
  }
  /// Sets a byte of that window, write protection or not (for experiments on copies).
  void poke_prg_ram(std::uint16_t addr, std::uint8_t value) {
    if (addr >= 0x6000 && addr < 0x8000 && banks_.prg_ram_enabled) prg_ram_[banks_.prg_ram + (addr & 0x1FFF)] = value;
  }

  /// Whether the board looks at PPU fetches (A12 counting, CHR latches). When not, a
  /// fetch is ppu_peek and callers may skip ppu_read's bookkeeping.
  bool watches_fetches() const { return watch_ != PpuWatch::None; }
  /// Whether the board counts PPU A12 rises (and raises IRQs from them, as MMC3 does).
  bool counts_a12() const { return watch_ == PpuWatch::A12; }

  bool irq() const { return irq_; }
  /// Console reset button: boards reset what the hardware resets; RAM is kept.
  void reset();

  /// Whole CHR memory (ROM as loaded, or RAM), writable; the PPU sees writes at once.
  std::span<std::uint8_t> chr();
  std::span<const std::uint8_t> chr() const;
  /// The 8 KiB the PPU would fetch for $0000-$1FFF sprite patterns under current banking.
  void sprite_patterns(std::span<std::uint8_t, kPatternBytes> out) const;

  Cartridge() = default;

 private:
  const std::uint8_t* chr_data() const { return chr_rom_ ? chr_rom_ptr_ : chr_ram_.data(); }
  void watch(std::uint16_t addr, std::uint64_t ppu_clock, bool fetch) {
    switch (watch_) {
      case PpuWatch::None:
        return;
      case PpuWatch::A12:
        if (((addr & 0x1000) != 0) != a12_) a12_edge(ppu_clock);
        return;
      case PpuWatch::Latch:
        if (fetch && addr < 0x2000 && ((addr & 0x0FF0) == 0x0FD0 || (addr & 0x0FF0) == 0x0FE0)) {
          latch_fetch(addr);
        }
        return;
    }
  }
  void board_write(std::uint16_t addr, std::uint8_t value, std::uint64_t cpu_cycle);
  void a12_edge(std::uint64_t ppu_clock);
  void latch_fetch(std::uint16_t addr);

  static constexpr std::array<std::uint8_t, kPrgSlotBytes> kNoPrg{};  // before load

  Header header_;
  Board board_;
  Banks banks_;
  PpuWatch watch_ = PpuWatch::None;
  bool a12_ = false;
  bool irq_ = false;
  bool bus_conflicts_ = false;
  std::shared_ptr<const std::vector<std::uint8_t>> prg_rom_;  // padded to whole 8 KiB banks
  const std::uint8_t* prg_ = kNoPrg.data();                   // stays valid: the bytes are shared
  // prg_ plus banks_.prg for $8000, $A000, $C000, $E000 (point_prg), valid in copies too.
  std::array<const std::uint8_t*, 4> prg_slot_{prg_, prg_, prg_, prg_};
  // CHR ROM is shared between copies until someone asks chr() for write access; then the
  // asker clones it (copy on write). Null for boards with CHR RAM.
  std::shared_ptr<std::vector<std::uint8_t>> chr_rom_;
  std::uint8_t* chr_rom_ptr_ = nullptr;
  std::size_t chr_bytes_ = kChrRamBytes;  // what chr() shows
  std::array<std::uint8_t, kMaxPrgRamBytes> prg_ram_{};
  std::array<std::uint8_t, kChrRamBytes> chr_ram_{};
  std::array<std::uint8_t, kCiramBytes> ciram_{};
};

}  // namespace nes
