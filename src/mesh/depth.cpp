#include "mesh/depth.hpp"

namespace mesh {

namespace {

constexpr int kWidth = nes::kScreenWidth;
constexpr int kHeight = nes::kScreenHeight;
constexpr std::size_t kSpritePaletteBase = 16;  // palette entries 16..31 belong to sprites
constexpr std::uint8_t kColourMask = 0x3F;

void raise_sprite(const nes::SpriteFrame& in, std::size_t slot,
                  std::span<std::uint8_t, nes::kFramePixels> out) {
  const std::size_t palette =
      kSpritePaletteBase + 4u * static_cast<std::size_t>(nes::oam_sprite(in.sprites.oam, slot).palette());
  nes::each_sprite_pixel(in.sprites, slot, [&](int x, int y, int v) {
    if (v == 0) return;
    const std::size_t i = static_cast<std::size_t>(y) * kWidth + static_cast<std::size_t>(x);
    // Only where the picture shows this sprite's colour did it survive priority and overlap.
    if ((in.indices[i] & kColourMask) == in.palette[palette + static_cast<std::size_t>(v)]) {
      out[i] = static_cast<std::uint8_t>(kSpriteLevel + v);
    }
  });
}

}  // namespace

void depth_into(const nes::SpriteFrame& in, std::span<std::uint8_t, nes::kFramePixels> out) {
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
  if (in.sprites.sprite_height != 8 && in.sprites.sprite_height != 16) return;
  // Lower-numbered sprites are in front on the NES, so they are written last.
  for (std::size_t slot = 64; slot-- > 0;) raise_sprite(in, slot, out);
}

std::vector<std::uint8_t> depth(const nes::SpriteFrame& in) {
  std::vector<std::uint8_t> map(nes::kFramePixels);
  depth_into(in, std::span<std::uint8_t, nes::kFramePixels>(map.data(), nes::kFramePixels));
  return map;
}

}  // namespace mesh
