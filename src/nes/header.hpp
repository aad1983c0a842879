#pragma once
// The iNES / NES 2.0 header as the cartridge loader reads it.
#include <cstddef>
#include <cstdint>
#include <span>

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

  bool operator==(const Header&) const = default;
};

inline constexpr std::size_t kHeaderBytes = 16;
inline constexpr std::size_t kTrainerBytes = 512;

/// Whether `image` starts with the iNES mark "NES" $1A (a header the parser will read).
constexpr bool has_ines_mark(std::span<const std::uint8_t> image) {
  return image.size() >= kHeaderBytes && image[0] == 'N' && image[1] == 'E' && image[2] == 'S' &&
         image[3] == 0x1A;
}

}  // namespace nes
