// The core's own colours: hues land where a television puts them.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "nes/ppu.hpp"

namespace {

struct Rgb {
  int r, g, b;
};

Rgb colour(int index) {
  std::uint32_t word = nes::rgba_palette()[static_cast<std::size_t>(index)];
  std::uint8_t bytes[4];
  std::memcpy(bytes, &word, 4);
  EXPECT_EQ(bytes[3], 0xFF) << "opaque";
  return {bytes[0], bytes[1], bytes[2]};
}

TEST(Palette, HuesDecodeToTheirTelevisionColours) {
  enum Dominant { Red, Green, Blue };
  struct Case {
    int index;
    Dominant dominant;
    const char* name;
  };
  const Case cases[] = {
      {0x16, Red, "red"},   {0x06, Red, "dark red"},    {0x1A, Green, "green"}, {0x2A, Green, "light green"},
      {0x12, Blue, "blue"}, {0x21, Blue, "light blue"}, {0x27, Red, "orange"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rgb v = colour(c.index);
    int channel[3] = {v.r, v.g, v.b};
    for (int other = 0; other < 3; ++other) {
      if (other != c.dominant) {
        EXPECT_GT(channel[c.dominant], channel[other]);
      }
    }
  }
  // Yellow: red and green both well above blue.
  Rgb yellow = colour(0x28);
  EXPECT_GT(yellow.r, yellow.b + 60);
  EXPECT_GT(yellow.g, yellow.b + 60);
}

TEST(Palette, GreysRunFromBlackToWhite) {
  Rgb black = colour(0x0F), white = colour(0x30), grey = colour(0x00);
  EXPECT_LT(black.r + black.g + black.b, 30);
  EXPECT_GT(white.r + white.g + white.b, 3 * 230);
  EXPECT_NEAR(grey.r, grey.g, 2);
  EXPECT_NEAR(grey.g, grey.b, 2);
}

}  // namespace
