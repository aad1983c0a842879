#include "nes/cartridge.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <variant>

namespace nes {
namespace {

constexpr std::size_t kPrgUnit = 16 * 1024;
constexpr std::size_t kChrUnit = 8 * 1024;
constexpr std::size_t kPrgRamMinimum = 8 * 1024;

// NES 2.0 ROM size: a 12-bit count of units, or, when the high nibble is $F, the
// exponent-multiplier form 2^E * (2M + 1) bytes. Sizes no file could hold come back as
// SIZE_MAX so the length check rejects them.
std::size_t nes2_rom_bytes(std::uint8_t lsb, std::uint8_t msb_nibble, std::size_t unit) {
  if (msb_nibble != 0x0F) return ((static_cast<std::size_t>(msb_nibble) << 8) | lsb) * unit;
  const unsigned exponent = lsb >> 2;
  const std::size_t multiplier = (lsb & 3u) * 2 + 1;
  if (exponent > 40) return SIZE_MAX;
  return (std::size_t{1} << exponent) * multiplier;
}

// NES 2.0 RAM size nibble: 0 none, else 64 << n bytes.
std::size_t nes2_ram_bytes(unsigned nibble) {
  return nibble == 0 ? 0 : std::size_t{64} << nibble;
}

std::size_t round_up(std::size_t n, std::size_t unit) {
  return (n + unit - 1) / unit * unit;
}

// `bytes` repeated to fill whole banks of `unit`: a ROM chip smaller than the bank window
// appears at every multiple of its size, as its missing address lines leave it.
std::shared_ptr<std::vector<std::uint8_t>> whole_banks(const std::uint8_t* bytes, std::size_t size,
                                                       std::size_t unit) {
  auto banks = std::make_shared<std::vector<std::uint8_t>>(round_up(size, unit));
  for (std::size_t i = 0; i < banks->size(); i += size) {
    std::memcpy(banks->data() + i, bytes, std::min(size, banks->size() - i));
  }
  return banks;
}

}  // namespace

base::Result<Header> parse_header(std::span<const std::uint8_t> image) {
  if (image.size() < kHeaderBytes) return std::unexpected("The image is too short for an iNES header");
  if (!has_ines_mark(image)) {
    return std::unexpected("The image is not an iNES cartridge");
  }
  const std::uint8_t flags6 = image[6];
  const std::uint8_t flags7 = image[7];

  Header h;
  h.nes2 = (flags7 & 0x0C) == 0x08;
  h.mapper = static_cast<std::uint16_t>((flags7 & 0xF0) | (flags6 >> 4));
  if (h.nes2) h.mapper = static_cast<std::uint16_t>(h.mapper | ((image[8] & 0x0F) << 8));
  h.trainer = flags6 & 0x04;
  h.battery = flags6 & 0x02;
  if (flags6 & 0x08) {
    h.mirroring = Mirroring::FourScreen;
  } else {
    h.mirroring = (flags6 & 0x01) ? Mirroring::Vertical : Mirroring::Horizontal;
  }

  if (h.nes2) {
    h.submapper = image[8] >> 4;
    h.prg_rom_bytes = nes2_rom_bytes(image[4], image[9] & 0x0F, kPrgUnit);
    h.chr_rom_bytes = nes2_rom_bytes(image[5], image[9] >> 4, kChrUnit);
    h.prg_ram_bytes = nes2_ram_bytes(image[10] & 0x0F) + nes2_ram_bytes(image[10] >> 4);
    h.chr_ram_bytes = nes2_ram_bytes(image[11] & 0x0F) + nes2_ram_bytes(image[11] >> 4);
    if (h.chr_rom_bytes == 0 && h.chr_ram_bytes == 0) h.chr_ram_bytes = kChrRamBytes;
  } else {
    h.prg_rom_bytes = image[4] * kPrgUnit;
    h.chr_rom_bytes = image[5] * kChrUnit;
    h.prg_ram_bytes = image[8] == 0 ? kPrgRamMinimum : image[8] * kPrgRamMinimum;  // 0 means 8 KiB
    h.chr_ram_bytes = h.chr_rom_bytes == 0 ? kChrRamBytes : 0;
  }

  if (h.prg_rom_bytes == 0) return std::unexpected("The image has no PRG ROM");
  const std::size_t available = image.size() - kHeaderBytes;
  const std::size_t trainer = h.trainer ? kTrainerBytes : 0;
  if (h.prg_rom_bytes > available || h.chr_rom_bytes > available ||
      trainer + h.prg_rom_bytes + h.chr_rom_bytes > available) {
    return std::unexpected("The image is shorter than the PRG and CHR sizes its header gives");
  }
  return h;
}

base::Result<Cartridge> Cartridge::load(std::span<const std::uint8_t> image) {
  auto header = parse_header(image);
  if (!header) return std::unexpected(header.error());
  auto board = make_board(header->mapper);
  if (!board) return std::unexpected("Mapper " + std::to_string(header->mapper) + " is not supported");

  Cartridge c;
  c.header_ = *header;
  c.board_ = *board;
  const Header& h = c.header_;
  // The trainer (512 bytes meant for $7000) is skipped: no supported board uses it.
  const std::uint8_t* prg = image.data() + kHeaderBytes + (h.trainer ? kTrainerBytes : 0);
  const std::uint8_t* chr = prg + h.prg_rom_bytes;

  // Whole banks only, so every offset table entry stays inside the memory.
  auto prg_rom = whole_banks(prg, h.prg_rom_bytes, kPrgSlotBytes);
  c.prg_ = prg_rom->data();
  c.banks_.prg_8k_count = static_cast<std::uint32_t>(prg_rom->size() / kPrgSlotBytes);
  c.prg_rom_ = std::move(prg_rom);

  if (h.chr_rom_bytes > 0) {
    c.chr_rom_ = whole_banks(chr, h.chr_rom_bytes, kChrSlotBytes);
    c.chr_rom_ptr_ = c.chr_rom_->data();
    c.chr_bytes_ = h.chr_rom_bytes;
    c.banks_.chr_1k_count = static_cast<std::uint32_t>(c.chr_rom_->size() / kChrSlotBytes);
  } else {
    // Larger CHR RAM sizes (NES 2.0) belong to boards not supported here.
    c.chr_bytes_ = kChrRamBytes;
    c.banks_.chr_1k_count = kChrRamBytes / kChrSlotBytes;
  }

  const std::size_t prg_ram =
      std::clamp(round_up(h.prg_ram_bytes, kPrgRamWindowBytes), kPrgRamMinimum, kMaxPrgRamBytes);
  c.banks_.prg_ram_8k_count = static_cast<std::uint32_t>(prg_ram / kPrgRamWindowBytes);
  c.banks_.four_screen = h.mirroring == Mirroring::FourScreen;
  c.bus_conflicts_ = h.nes2 && h.submapper == 2 && (h.mapper == 2 || h.mapper == 3 || h.mapper == 7);

  std::visit(
      [&c](auto& b) {
        b.power(c.banks_, c.header_);
        c.watch_ = ppu_watch_of<std::decay_t<decltype(b)>>();
      },
      c.board_);
  c.point_prg();
  return c;
}

void Cartridge::board_write(std::uint16_t addr, std::uint8_t value, std::uint64_t cpu_cycle) {
  // Discrete-logic boards whose ROM keeps driving the bus during a write see the AND of
  // both values; NES 2.0 submapper 2 of mappers 2, 3 and 7 says the board is wired so.
  if (bus_conflicts_) value &= cpu_peek(addr, 0);
  std::visit(
      [&](auto& b) {
        b.write(banks_, addr, value, cpu_cycle);
        if constexpr (requires { b.irq(); }) irq_ = b.irq();
      },
      board_);
  point_prg();
}

void Cartridge::a12_edge(std::uint64_t ppu_clock) {
  a12_ = !a12_;
  if (auto* mmc3 = std::get_if<Mmc3>(&board_)) {
    mmc3->a12(a12_, ppu_clock);
    irq_ = mmc3->irq();
  }
}

void Cartridge::latch_fetch(std::uint16_t addr) {
  if (auto* mmc2 = std::get_if<Mmc2>(&board_)) {
    mmc2->latch_fetch(banks_, addr);
  } else if (auto* mmc4 = std::get_if<Mmc4>(&board_)) {
    mmc4->latch_fetch(banks_, addr);
  }
}

// The cartridge connector carries no reset line: every supported board keeps its
// registers, and the game's reset code sets them up again.
void Cartridge::reset() {}

std::span<std::uint8_t> Cartridge::chr() {
  if (!chr_rom_) return {chr_ram_.data(), chr_bytes_};
  if (chr_rom_.use_count() > 1) {
    chr_rom_ = std::make_shared<std::vector<std::uint8_t>>(*chr_rom_);
    chr_rom_ptr_ = chr_rom_->data();
  }
  return {chr_rom_ptr_, chr_bytes_};
}

std::span<const std::uint8_t> Cartridge::chr() const {
  return {chr_rom_ ? chr_rom_ptr_ : chr_ram_.data(), chr_bytes_};
}

void Cartridge::sprite_patterns(std::span<std::uint8_t, kPatternBytes> out) const {
  const std::uint8_t* data = chr_data();
  for (std::size_t slot = 0; slot < banks_.chr.size(); ++slot) {
    std::memcpy(out.data() + slot * kChrSlotBytes, data + banks_.chr[slot], kChrSlotBytes);
  }
}

}  // namespace nes
