/*
 * Checks that an 8 by 8 drawing of digits 0 to 3 becomes a 16-byte tile, with the low bits of the
 * rows in bytes 0 to 7 and the high bits in bytes 8 to 15, both for the numbered pictures and for
 * a drawing passed in directly.
 */
#include "lib/pattern.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Pattern, MotifsBecomeTheirTileBytes) {
  struct Case {
    std::uint8_t art;
    std::string_view name;
    lib::Tile bytes;
  };
  const Case cases[] = {
      {1,
       "Spark",
       {0x18, 0x00, 0x3C, 0x99, 0x99, 0x3C, 0x00, 0x18, 0x00, 0x18, 0x18, 0x7E, 0x7E, 0x18, 0x18, 0x00}},
      {2,
       "Heart",
       {0x66, 0xFF, 0xC1, 0x81, 0x42, 0x24, 0x18, 0x00, 0x00, 0x66, 0x7E, 0x7E, 0x3C, 0x18, 0x00, 0x00}},
      {3,
       "Leaf",
       {0x07, 0x19, 0x2D, 0x49, 0x52, 0x6C, 0x70, 0x80, 0x00, 0x06, 0x1E, 0x3E, 0x3C, 0x30, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lib::pattern(c.art), c.bytes);
    EXPECT_EQ(lib::art_name(c.art), c.name);
    EXPECT_EQ(lib::pattern(lib::motif(c.art)), c.bytes);
  }
  EXPECT_EQ(lib::art_name(0), "Original");
  // A number past the last picture gets an empty name instead of an error.
  EXPECT_EQ(lib::art_name(4), "");
}

TEST(Pattern, DigitsSetBothPlanes) {
  const lib::Motif rows{"30000000", "01000000", "00200000", "00000000",
                        "00000000", "00000000", "00000000", "00000003"};
  const lib::Tile tile = lib::pattern(rows);
  EXPECT_EQ(tile[0], 0x80);  // 3: both planes, leftmost bit
  EXPECT_EQ(tile[8], 0x80);
  EXPECT_EQ(tile[1], 0x40);  // 1: plane 0 only
  EXPECT_EQ(tile[9], 0x00);
  EXPECT_EQ(tile[2], 0x00);  // 2: plane 1 only
  EXPECT_EQ(tile[10], 0x20);
  // Row 7 has its 3 in the last column, so bit 0 is set in bytes 7 and 7 + 8.
  EXPECT_EQ(tile[7], 0x01);
  EXPECT_EQ(tile[15], 0x01);
}

}  // namespace
