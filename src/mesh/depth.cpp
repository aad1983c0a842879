#include "mesh/depth.hpp"

namespace mesh {

namespace {

constexpr int kWidth = nes::kScreenWidth;
constexpr int kHeight = nes::kScreenHeight;
constexpr std::size_t kSpritePaletteBase = 16;  // palette entries 16..31 belong to sprites
constexpr std::uint8_t kColourMask = 0x3F;

void raise_sprite(const DepthInputs& in, int slot, std::span<std::uint8_t, nes::kFramePixels> out) {
  const std::size_t base = static_cast<std::size_t>(slot) * 4;
  const int y = in.oam[base];
  const std::uint8_t tile = in.oam[base + 1];
  const std::uint8_t attributes = in.oam[base + 2];
  const int x = in.oam[base + 3];
  const std::size_t palette = kSpritePaletteBase + 4u * (attributes & 3u);
  const bool flip_v = (attributes & 0x80) != 0;
  const bool flip_h = (attributes & 0x40) != 0;
  const int height = in.sprite_height;

  // 8 x 16 sprites pick their table from the tile's low bit and use an even/odd tile pair.
  const std::size_t address =
      height == 16 ? static_cast<std::size_t>(tile & 1) * 0x1000 + static_cast<std::size_t>(tile & 0xFE) * 16
                   : static_cast<std::size_t>(in.sprite_table) + static_cast<std::size_t>(tile) * 16;

  // The sprite is drawn one line below its OAM Y, as the PPU does.
  for (int k = 0; k < height && y + 1 + k < kHeight; ++k) {
    const int row = flip_v ? height - 1 - k : k;
    const std::size_t plane =
        address + static_cast<std::size_t>(row % 8) + static_cast<std::size_t>(row / 8) * 16;
    const std::uint8_t low = in.patterns[plane % nes::kPatternBytes];
    const std::uint8_t high = in.patterns[(plane + 8) % nes::kPatternBytes];
    const std::size_t line = static_cast<std::size_t>(y + 1 + k) * kWidth;
    for (int j = 0; j < 8 && x + j < kWidth; ++j) {
      const int bit = flip_h ? j : 7 - j;
      const int v = ((low >> bit) & 1) | (((high >> bit) & 1) << 1);
      if (v == 0) continue;
      const std::size_t i = line + static_cast<std::size_t>(x + j);
      // Only where the picture shows this sprite's colour did it survive priority and overlap.
      if ((in.indices[i] & kColourMask) == in.palette[palette + static_cast<std::size_t>(v)]) {
        out[i] = static_cast<std::uint8_t>(kSpriteLevel + v);
      }
    }
  }
}

}  // namespace

void depth_into(const DepthInputs& in, std::span<std::uint8_t, nes::kFramePixels> out) {
  const std::uint8_t backdrop = in.palette[0];
  for (int y = 0; y < kHeight; ++y) {
    // Bands of 80 rows lift the lower parts of the screen a little.
    const int band = y / 80;
    const std::size_t line = static_cast<std::size_t>(y) * kWidth;
    for (int x = 0; x < kWidth; ++x) {
      const std::uint8_t c = in.indices[line + static_cast<std::size_t>(x)] & kColourMask;
      out[line + static_cast<std::size_t>(x)] =
          c == backdrop ? kBackdropLevel : static_cast<std::uint8_t>(2 + band + c / 16);
    }
  }
  if (in.sprite_height != 8 && in.sprite_height != 16) return;
  // Lower-numbered sprites are in front on the NES, so they are written last.
  for (int slot = 63; slot >= 0; --slot) raise_sprite(in, slot, out);
}

std::vector<std::uint8_t> depth(const DepthInputs& in) {
  std::vector<std::uint8_t> map(nes::kFramePixels);
  depth_into(in, std::span<std::uint8_t, nes::kFramePixels>(map.data(), nes::kFramePixels));
  return map;
}

}  // namespace mesh
