#pragma once
// Builds iNES images in memory for cartridge and mapper tests. Every 8 KiB PRG bank is
// filled with its own number and every 1 KiB CHR bank with its own number, so a read
// tells which bank the board mapped there.
#include <cstdint>
#include <vector>

namespace nes::testing {

struct ImageLayout {
  int mapper = 0;
  int prg_16k = 2;
  int chr_8k = 1;
  std::uint8_t flags6_low = 0;  // mirroring, battery, trainer, four-screen bits
  int submapper = 0;            // written as a NES 2.0 header when not 0
};

inline std::vector<std::uint8_t> make_image(const ImageLayout& s) {
  std::vector<std::uint8_t> image(16, 0);
  image[0] = 'N';
  image[1] = 'E';
  image[2] = 'S';
  image[3] = 0x1A;
  image[4] = static_cast<std::uint8_t>(s.prg_16k);
  image[5] = static_cast<std::uint8_t>(s.chr_8k);
  image[6] = static_cast<std::uint8_t>(((s.mapper & 0x0F) << 4) | (s.flags6_low & 0x0F));
  image[7] = static_cast<std::uint8_t>(s.mapper & 0xF0);
  if (s.submapper != 0) {
    image[7] |= 0x08;
    image[8] = static_cast<std::uint8_t>((s.submapper << 4) | ((s.mapper >> 8) & 0x0F));
  }
  if (s.flags6_low & 0x04) image.insert(image.end(), 512, 0xEE);  // trainer
  for (int bank = 0; bank < s.prg_16k * 2; ++bank)
    image.insert(image.end(), 8192, static_cast<std::uint8_t>(bank));
  for (int bank = 0; bank < s.chr_8k * 8; ++bank)
    image.insert(image.end(), 1024, static_cast<std::uint8_t>(bank));
  return image;
}

}  // namespace nes::testing
