#pragma once
// Decoding tiles and sprites from pattern memory the way the PPU fetches them, for the layers
// that look at a frame after it is drawn (scene observer, depth map, sprite painting, tile
// browser). The PPU's own fetch path keeps its own shift registers and does not use this.
#include <cstddef>
#include <cstdint>
#include <span>

#include "constants.hpp"
#include "view.hpp"

namespace nes {

/// One tile: eight bytes of the low bit plane, then eight of the high one.
inline constexpr std::size_t kTileBytes = 16;

/// What decoding sprites reads of a console: OAM, the pattern tables as the PPU would fetch
/// them for sprites, and the PPUCTRL sprite settings.
struct SpriteSource {
  std::span<const std::uint8_t, kOamBytes> oam;
  std::span<const std::uint8_t, kPatternBytes> patterns;
  int sprite_height = 8;           // 8 or 16 (PPUCTRL bit 5)
  std::uint16_t sprite_table = 0;  // 0x0000 or 0x1000 (PPUCTRL bit 3), 8x8 sprites only
};

/// A finished frame with the sprites that drew it: which pixel shows which colour.
struct SpriteFrame {
  SpriteSource sprites;
  std::span<const std::uint8_t, kFramePixels> indices;  // palette index per pixel; low 6 bits the colour
  std::span<const std::uint8_t, kPaletteBytes> palette;
};

/// The sprites of a console's view, decoded from `patterns` (Console::sprite_patterns).
constexpr SpriteSource sprite_source(const View& view,
                                     std::span<const std::uint8_t, kPatternBytes> patterns) {
  return {.oam = view.oam,
          .patterns = patterns,
          .sprite_height = view.sprite_height,
          .sprite_table = view.sprite_table};
}

/// The finished frame of a console's view with its sprites decoded from `patterns`.
constexpr SpriteFrame sprite_frame(const View& view, std::span<const std::uint8_t, kPatternBytes> patterns) {
  return {.sprites = sprite_source(view, patterns), .indices = view.indices, .palette = view.palette};
}

/// Value 0 to 3 of pixel `column` (0 leftmost) of a tile row with bit planes `low` and `high`.
constexpr int tile_pixel(std::uint8_t low, std::uint8_t high, int column) {
  const int bit = 7 - column;
  return ((low >> bit) & 1) | (((high >> bit) & 1) << 1);
}

/// One OAM entry.
struct OamSprite {
  int top = 0;  // first line shown: a sprite shows one line below its Y byte
  int left = 0;
  std::uint8_t tile = 0;
  std::uint8_t attributes = 0;

  int palette() const { return attributes & 0x03; }
  bool flip_h() const { return (attributes & 0x40) != 0; }
  bool flip_v() const { return (attributes & 0x80) != 0; }
};

constexpr OamSprite oam_sprite(std::span<const std::uint8_t, kOamBytes> oam, std::size_t slot) {
  const std::size_t o = slot * 4;
  return {.top = oam[o] + 1, .left = oam[o + 3], .tile = oam[o + 1], .attributes = oam[o + 2]};
}

/// Rows of a sprite: 16 when PPUCTRL says so, else 8.
constexpr int sprite_rows(const SpriteSource& s) {
  return s.sprite_height == 16 ? 16 : 8;
}

/// Where sprite tile `tile`'s pattern starts; it runs 16 bytes, or 32 for 8x16 sprites. Those
/// take their pattern table from bit 0 of the tile number and use the tile pair starting at
/// the even number.
constexpr std::size_t sprite_pattern(const SpriteSource& s, std::uint8_t tile) {
  if (s.sprite_height == 16) return (tile & 1u) * 0x1000u + (tile & 0xFEu) * kTileBytes;
  return (s.sprite_table & 0x1000u) + tile * kTileBytes;
}

/// The bit planes of row `row` (0 the top, before flipping) of sprite tile `tile`.
struct TileRow {
  std::uint8_t low = 0, high = 0;
};
constexpr TileRow sprite_row(const SpriteSource& s, std::uint8_t tile, int row) {
  // Rows 8 to 15 of an 8x16 sprite come from the second tile of the pair.
  const std::size_t at = sprite_pattern(s, tile) + static_cast<std::size_t>(row & 7) +
                         static_cast<std::size_t>(row >> 3) * kTileBytes;
  return {s.patterns[at], s.patterns[at + 8]};
}

/// Calls `at(x, y, value)` for every on-screen pixel of the sprite in OAM slot `slot`, value 0
/// (transparent) to 3, with both flips applied; rows from the top, each from the left.
template <typename F>
constexpr void each_sprite_pixel(const SpriteSource& s, std::size_t slot, F&& at) {
  const OamSprite sprite = oam_sprite(s.oam, slot);
  const int rows = sprite_rows(s);
  for (int r = 0; r < rows; ++r) {
    const int y = sprite.top + r;
    if (y >= kScreenHeight) break;
    const TileRow planes = sprite_row(s, sprite.tile, sprite.flip_v() ? rows - 1 - r : r);
    for (int c = 0; c < 8; ++c) {
      const int x = sprite.left + c;
      if (x >= kScreenWidth) break;
      at(x, y, tile_pixel(planes.low, planes.high, sprite.flip_h() ? 7 - c : c));
    }
  }
}

}  // namespace nes
