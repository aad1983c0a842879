#pragma once
// The depth map of one frame: a height level per pixel, from what the pixel shows
// (backdrop, background, or a sprite pixel the picture really shows).
#include <cstdint>
#include <span>
#include <vector>

#include "nes/constants.hpp"
#include "nes/sprite.hpp"

namespace mesh {

/// Height levels: 1 backdrop, 2..7 other pixels, 13..15 visible sprite pixels.
inline constexpr std::uint8_t kBackdropLevel = 1;
inline constexpr std::uint8_t kSpriteLevel = 12;         // plus the sprite pixel's 2-bit value
inline constexpr std::uint8_t kVisibleSpriteAbove = 11;  // levels above this are visible sprite pixels

/// Writes the 256 x 240 depth map of `frame`, row by row from the top, into `out`. A sprite
/// height other than 8 or 16 leaves the sprites out.
void depth_into(const nes::SpriteFrame& frame, std::span<std::uint8_t, nes::kFramePixels> out);

/// The depth map as a new 61440-byte buffer.
std::vector<std::uint8_t> depth(const nes::SpriteFrame& frame);

}  // namespace mesh
