// The depth map over plain inputs: every rule of the map on hand-made frames.
#include "mesh/depth.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

constexpr std::uint8_t kBackdrop = 0x0F;
constexpr std::uint8_t kBackground = 0x21;

struct Frame {
  std::array<std::uint8_t, nes::kFramePixels> indices{};
  std::array<std::uint8_t, nes::kPaletteBytes> palette{};
  std::array<std::uint8_t, nes::kPatternBytes> patterns{};
  std::array<std::uint8_t, nes::kOamBytes> oam{};
  int sprite_height = 8;
  std::uint16_t sprite_table = 0;

  Frame() {
    indices.fill(kBackdrop);
    palette[0] = kBackdrop;
    // Sprite palette 1: values 1, 2, 3 are colours 0x16, 0x27, 0x30.
    palette[16 + 4 + 1] = 0x16;
    palette[16 + 4 + 2] = 0x27;
    palette[16 + 4 + 3] = 0x30;
    oam.fill(0xFF);  // every sprite off screen
  }
  std::uint8_t& pixel(int x, int y) {
    return indices[static_cast<std::size_t>(y) * 256 + static_cast<std::size_t>(x)];
  }
  void sprite(int slot, int y, int tile, int attributes, int x) {
    oam[static_cast<std::size_t>(slot) * 4] = static_cast<std::uint8_t>(y);
    oam[static_cast<std::size_t>(slot) * 4 + 1] = static_cast<std::uint8_t>(tile);
    oam[static_cast<std::size_t>(slot) * 4 + 2] = static_cast<std::uint8_t>(attributes);
    oam[static_cast<std::size_t>(slot) * 4 + 3] = static_cast<std::uint8_t>(x);
  }
  // A solid tile of value `v` at pattern address `address` (both planes).
  void solid(std::size_t address, int v) {
    for (std::size_t r = 0; r < 8; ++r) {
      patterns[address + r] = (v & 1) ? 0xFF : 0x00;
      patterns[address + r + 8] = (v & 2) ? 0xFF : 0x00;
    }
  }
  // Paints what the PPU would show for a solid sprite of value `v` on palette 1.
  void show(int x0, int y0, int w, int h, int v) {
    for (int y = y0; y < y0 + h && y < 240; ++y) {
      for (int x = x0; x < x0 + w && x < 256; ++x)
        pixel(x, y) = palette[static_cast<std::size_t>(16 + 4 + v)];
    }
  }
  std::vector<std::uint8_t> map() const {
    return mesh::depth({{oam, patterns, sprite_height, sprite_table}, indices, palette});
  }
};

std::uint8_t at(const std::vector<std::uint8_t>& map, int x, int y) {
  return map[static_cast<std::size_t>(y) * 256 + static_cast<std::size_t>(x)];
}

TEST(Depth, BackgroundLevelsFollowBandAndBrightness) {
  struct Case {
    int y;
    std::uint8_t colour;
    std::uint8_t level;
    const char* why;
  };
  const Case cases[] = {
      {200, 0x30, 7, "band 2, brightness 3"},
      {10, 0x30, 5, "band 0, brightness 3"},
      {79, 0x01, 2, "last row of band 0, darkest row"},
      {80, 0x01, 3, "first row of band 1"},
      {239, 0x2D, 6, "band 2, brightness 2"},
      {5, kBackdrop, 1, "the backdrop colour"},
      {5, kBackdrop | 0x40, 1, "bits above the colour are ignored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Frame f;
    f.pixel(17, c.y) = c.colour;
    const auto map = f.map();
    ASSERT_EQ(map.size(), nes::kFramePixels);
    EXPECT_EQ(at(map, 17, c.y), c.level);
    EXPECT_EQ(at(map, 18, c.y), 1);
  }
}

TEST(Depth, OnlySpritePixelsThePictureShowsAreRaised) {
  Frame f;
  f.solid(0x10 * 16, 3);
  f.sprite(0, 49, 0x10, 1, 40);  // rows 50..57, columns 40..47
  f.show(40, 50, 8, 8, 3);
  f.pixel(41, 51) = kBackground;  // the background covers one pixel
  const auto map = f.map();
  EXPECT_EQ(at(map, 40, 50), 15);
  EXPECT_EQ(at(map, 47, 57), 15);
  EXPECT_EQ(at(map, 41, 51), 2 + 0 + 2) << "covered pixel keeps its background level";
  EXPECT_EQ(at(map, 48, 50), 1);
  EXPECT_EQ(at(map, 40, 49), 1) << "the sprite starts one line below its Y";
}

TEST(Depth, PatternAddressingAndFlips) {
  struct Case {
    int height;
    std::uint16_t table;
    int tile;
    int attributes;
    std::size_t pattern_row_address;   // where row 0 of the drawn sprite comes from
    std::uint8_t pattern_bits;         // plane 0 byte there; plane 1 stays 0 (value 1)
    std::array<std::uint8_t, 8> row0;  // expected levels of screen row 0's eight columns
    const char* why;
  };
  constexpr std::uint8_t S = 13, B = 4;  // B: colour 0x16 in band 1
  const Case cases[] = {
      {8, 0x0000, 0x05, 1, 0x0050, 0x80, {S, B, B, B, B, B, B, B}, "8x8 from table 0, bit 7 leftmost"},
      {8, 0x1000, 0x05, 1, 0x1050, 0x80, {S, B, B, B, B, B, B, B}, "8x8 from table 0x1000"},
      {8, 0x0000, 0x05, 1 | 0x40, 0x0050, 0x80, {B, B, B, B, B, B, B, S}, "horizontal flip reads bit j"},
      {8, 0x0000, 0x05, 1 | 0x80, 0x0057, 0x01, {B, B, B, B, B, B, B, S}, "vertical flip draws row 7 first"},
      {16, 0x0000, 0x25, 1, 0x1240, 0xC0, {S, S, B, B, B, B, B, B}, "8x16 odd tile: table 0x1000, tile 0x24"},
      {16, 0x1000, 0x24, 1, 0x0240, 0x0F, {B, B, B, B, S, S, S, S}, "8x16 even tile ignores the table base"},
      {16,
       0x0000,
       0x24,
       1 | 0x80,
       0x0257,
       0xFF,
       {S, S, S, S, S, S, S, S},
       "8x16 flipped: row 15 is row 7 of the second tile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Frame f;
    f.sprite_height = c.height;
    f.sprite_table = c.table;
    f.patterns[c.pattern_row_address] = c.pattern_bits;
    f.sprite(3, 99, c.tile, c.attributes, 60);
    f.show(60, 100, 8, c.height, 1);
    const auto map = f.map();
    for (int j = 0; j < 8; ++j)
      EXPECT_EQ(at(map, 60 + j, 100), c.row0[static_cast<std::size_t>(j)]) << "column " << j;
  }
}

TEST(Depth, SpritesAreClippedAtTheScreenEdges) {
  Frame f;
  f.solid(0, 2);
  f.sprite(0, 251, 0, 1, 252);  // X 252: four columns; rows from 252 never reach the screen
  f.sprite(1, 234, 0, 1, 10);   // Y 234: rows 235..239 only (235 + 5 = 240)
  f.show(252, 0, 8, 240, 2);    // the colour everywhere it could land
  f.show(10, 0, 8, 240, 2);
  const auto map = f.map();
  EXPECT_EQ(at(map, 255, 0), 2 + 0 + 2) << "no sprite row on screen for Y 251";
  for (int y = 234; y < 240; ++y) {
    EXPECT_EQ(at(map, 10, y), y >= 235 ? 14 : 2 + 2 + 2) << "row " << y;
  }

  Frame edge;
  edge.solid(0, 2);
  edge.sprite(0, 99, 0, 1, 252);
  edge.show(248, 100, 8, 8, 2);
  const auto edge_map = edge.map();
  for (int x = 248; x < 252; ++x) EXPECT_EQ(at(edge_map, x, 100), 2 + 1 + 2) << "column " << x;
  for (int x = 252; x < 256; ++x) EXPECT_EQ(at(edge_map, x, 100), 14) << "column " << x;
}

TEST(Depth, LowerSlotsAreWrittenLastAndOddSizesSkipSprites) {
  Frame f;
  f.solid(0x00, 1);  // tile 0: value 1
  f.solid(0x10, 3);  // tile 1: value 3
  f.sprite(5, 19, 1, 1, 30);
  f.sprite(2, 19, 0, 1, 30);
  f.show(30, 20, 8, 8, 3);
  f.pixel(30, 20) = f.palette[16 + 4 + 1];  // where both match, slot 2 must win
  const auto map = f.map();
  EXPECT_EQ(at(map, 30, 20), 13);
  EXPECT_EQ(at(map, 31, 20), 15) << "slot 2's pixel does not match the picture there, slot 5's does";

  f.sprite_height = 0;
  const auto plain = f.map();
  EXPECT_EQ(at(plain, 30, 20), 2 + 0 + 1);
  EXPECT_EQ(at(plain, 31, 20), 2 + 0 + 3);
}

}  // namespace
