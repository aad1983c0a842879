#pragma once
// The depth map of one frame: a height level per pixel, from what the pixel shows
// (backdrop, background, or a sprite pixel the picture really shows).
#include <cstdint>
#include <span>
#include <vector>

#include "nes/constants.hpp"

namespace mesh {

/// Everything the depth map reads of a console, as plain views.
struct DepthInputs {
  std::span<const std::uint8_t, nes::kFramePixels> indices;  // palette index per pixel
  std::span<const std::uint8_t, nes::kPaletteBytes> palette;
  std::span<const std::uint8_t, nes::kPatternBytes> patterns;  // as the PPU fetches sprites
  std::span<const std::uint8_t, nes::kOamBytes> oam;
  int sprite_height = 8;           // 8 or 16; anything else leaves sprites out
  std::uint16_t sprite_table = 0;  // 0x0000 or 0x1000, for 8 x 8 sprites
};

/// Height levels: 1 backdrop, 2..7 other pixels, 13..15 visible sprite pixels.
inline constexpr std::uint8_t kBackdropLevel = 1;
inline constexpr std::uint8_t kSpriteLevel = 12;         // plus the sprite pixel's 2-bit value
inline constexpr std::uint8_t kVisibleSpriteAbove = 11;  // levels above this are visible sprite pixels

/// Writes the 256 x 240 depth map, row by row from the top, into `out`.
void depth_into(const DepthInputs& in, std::span<std::uint8_t, nes::kFramePixels> out);

/// The depth map as a new 61440-byte buffer.
std::vector<std::uint8_t> depth(const DepthInputs& in);

}  // namespace mesh
