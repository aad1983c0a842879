// The sprite painter on synthetic frames: only the targeted entities' own visible sprite pixels
// change, with the motif stretched over the entity's box.
#include "remix/paint.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "scene.hpp"

namespace {

using remix::Patch;
using remix::Remix;
using remix::Rows;
using remix::Target;

constexpr Rows kHeart = {"00000000", "01100110", "12211221", "12222221",
                         "01222210", "00122100", "00011000", "00000000"};
// Digit by column, the same on every row: shows which column of the motif landed where.
constexpr Rows kColumns = {"00112233", "00112233", "00112233", "00112233",
                           "00112233", "00112233", "00112233", "00112233"};

constexpr std::uint8_t kSpriteColour = 0x16;  // palette RAM 0x11: sprite palette 0, value 1
constexpr std::uint8_t kOtherColour = 0x2A;   // palette RAM 0x15: sprite palette 1, value 1
constexpr std::uint8_t kBackground = 0x21;

// A frame in which each sprite placed is drawn as the PPU would, on a plain background.
struct Frame {
  std::array<std::uint8_t, nes::kOamBytes> oam{};
  std::array<std::uint8_t, nes::kPatternBytes> patterns{};
  std::array<std::uint8_t, nes::kPaletteBytes> palette{};
  std::array<std::uint8_t, nes::kFramePixels> indices{};
  std::vector<std::uint8_t> rgba = std::vector<std::uint8_t>(nes::kRgbaBytes);
  int height = 8;
  std::uint16_t table = 0x1000;

  Frame() {
    oam.fill(0xF0);  // every slot hidden
    indices.fill(kBackground);
    palette[0x11] = kSpriteColour;
    palette[0x15] = kOtherColour;
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>(i * 7 + 3);
  }
  // A solid 8x8 tile of value 1 (plane 0 set), or the rows given as bit masks.
  void tile(std::size_t address, std::array<std::uint8_t, 8> plane0) {
    for (std::size_t r = 0; r < 8; ++r) patterns[address + r] = plane0[r];
  }
  // Places slot `slot` and draws it into `indices` the way the PPU would (lower slots on top).
  void sprite(int slot, int x, int top, std::uint8_t tile_number, std::uint8_t attributes = 0) {
    const std::size_t o = static_cast<std::size_t>(slot) * 4;
    oam[o] = static_cast<std::uint8_t>(top - 1);
    oam[o + 1] = tile_number;
    oam[o + 2] = attributes;
    oam[o + 3] = static_cast<std::uint8_t>(x);
  }
  void draw() {
    for (int slot = 63; slot >= 0; --slot) {
      const std::size_t o = static_cast<std::size_t>(slot) * 4;
      const int top = oam[o] + 1;
      for (int r = 0; r < height && top + r < 240; ++r) {
        const bool flip_v = oam[o + 2] & 0x80, flip_h = oam[o + 2] & 0x40;
        const int row = flip_v ? height - 1 - r : r;
        std::size_t base =
            height == 16 ? (oam[o + 1] & 1u) * 0x1000u + (oam[o + 1] & 0xFEu) * 16u + (row >= 8 ? 16u : 0u)
                         : table + oam[o + 1] * 16u;
        for (int c = 0; c < 8 && oam[o + 3] + c < 256; ++c) {
          const int bit = flip_h ? c : 7 - c;
          const int v = ((patterns[base + (row & 7)] >> bit) & 1) |
                        (((patterns[base + (row & 7) + 8] >> bit) & 1) << 1);
          if (v == 0) continue;
          indices[static_cast<std::size_t>(top + r) * 256 + static_cast<std::size_t>(oam[o + 3] + c)] =
              palette[0x10 + 4u * (oam[o + 2] & 3u) + static_cast<std::size_t>(v)];
        }
      }
    }
  }
  nes::SpriteFrame inputs() const {
    return {.sprites = {.oam = oam, .patterns = patterns, .sprite_height = height, .sprite_table = table},
            .indices = indices,
            .palette = palette};
  }
  std::span<std::uint8_t, nes::kRgbaBytes> picture() {
    return std::span<std::uint8_t, nes::kRgbaBytes>(rgba.data(), rgba.size());
  }
};

observe::Entity owned(observe::Entity e, std::initializer_list<int> slots) {
  for (int s : slots) e.slots |= 1ull << s;
  return e;
}

// The picture after painting compared with before: the changed pixels' colours, by position.
struct Change {
  int x, y;
  std::array<std::uint8_t, 3> rgb;
};
std::vector<Change> changes(const std::vector<std::uint8_t>& before, const std::vector<std::uint8_t>& after) {
  std::vector<Change> out;
  for (std::size_t p = 0; p < nes::kFramePixels; ++p) {
    if (after[p * 4 + 3] != before[p * 4 + 3]) ADD_FAILURE() << "alpha changed at " << p;
    if (std::equal(before.begin() + static_cast<std::ptrdiff_t>(p * 4),
                   before.begin() + static_cast<std::ptrdiff_t>(p * 4 + 3),
                   after.begin() + static_cast<std::ptrdiff_t>(p * 4))) {
      continue;
    }
    out.push_back({static_cast<int>(p % 256),
                   static_cast<int>(p / 256),
                   {after[p * 4], after[p * 4 + 1], after[p * 4 + 2]}});
  }
  return out;
}

TEST(PaintColours, DigitTwoFollowsTheArt) {
  EXPECT_EQ(remix::motif_colour(0, 0), (std::array<std::uint8_t, 3>{26, 29, 63}));
  EXPECT_EQ(remix::motif_colour(3, 1), (std::array<std::uint8_t, 3>{98, 88, 180}));
  EXPECT_EQ(remix::motif_colour(1, 2), (std::array<std::uint8_t, 3>{255, 200, 65}));
  EXPECT_EQ(remix::motif_colour(2, 2), (std::array<std::uint8_t, 3>{255, 83, 121}));
  EXPECT_EQ(remix::motif_colour(3, 2), (std::array<std::uint8_t, 3>{62, 237, 161}));
  EXPECT_EQ(remix::motif_colour(0, 2), (std::array<std::uint8_t, 3>{62, 237, 161}));
  EXPECT_EQ(remix::motif_colour(2, 3), (std::array<std::uint8_t, 3>{255, 245, 218}));
}

TEST(PaintSprites, HeartOverOneSpriteOnlyWhereItShows) {
  Frame f;
  f.tile(0x1000 + 1 * 16, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE});  // last pixel transparent
  f.sprite(0, 10, 20, 1);
  f.draw();
  f.indices[21 * 256 + 12] = kBackground;  // a background pixel drawn over the sprite (priority)
  const observe::Observer o = [] {
    observe::Observer o;
    o.entities = {owned(remix_test::player(1, 10, 20, 8, 8), {0}), remix_test::object(2, 100, 100)};
    return o;
  }();
  const meaning::Meaning m;
  const Remix r{.patch = Patch{.art = 2}};
  const std::vector<std::uint8_t> before = f.rgba;
  remix::paint_sprites(f.inputs(), r, o, m, &kHeart, f.picture());
  const std::vector<Change> changed = changes(before, f.rgba);
  EXPECT_EQ(changed.size(), 62u) << "64 pixels less the transparent one and the covered one";
  for (const Change& c : changed) {
    EXPECT_TRUE(c.x >= 10 && c.x < 18 && c.y >= 20 && c.y < 28);
    EXPECT_FALSE(c.x == 17 && c.y == 27);
    EXPECT_FALSE(c.x == 12 && c.y == 21);
    const int digit = kHeart[static_cast<std::size_t>(c.y - 20)][static_cast<std::size_t>(c.x - 10)] - '0';
    EXPECT_EQ(c.rgb, remix::motif_colour(2, digit)) << c.x << "," << c.y;
  }
}

TEST(PaintSprites, NothingWithoutAMotifOrATarget) {
  Frame f;
  f.tile(0x1000, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  f.sprite(0, 10, 20, 0);
  f.draw();
  observe::Observer o;
  o.entities = {owned(remix_test::player(1, 10, 20, 8, 8), {0})};
  const meaning::Meaning m;
  struct Case {
    Patch patch;
    const Rows* rows;
    std::string why;
  } cases[] = {
      {Patch{}, nullptr, "no art, no motif"},
      {Patch{.target = Target::Boss, .art = 2}, &kHeart, "no entity matches"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const std::vector<std::uint8_t> before = f.rgba;
    remix::paint_sprites(f.inputs(), Remix{.patch = c.patch}, o, m, c.rows, f.picture());
    EXPECT_EQ(f.rgba, before);
  }
  // A box without size cannot hold a motif: nothing is painted (and nothing divides by zero).
  o.entities[0].w = 0;
  const std::vector<std::uint8_t> before = f.rgba;
  remix::paint_sprites(f.inputs(), Remix{.patch = Patch{.art = 2}}, o, m, &kHeart, f.picture());
  EXPECT_EQ(f.rgba, before);
}

TEST(PaintSprites, LowerSlotsWinAndOtherSpritesStayUntouched) {
  // An object in slot 0 covers the player's right half (player in slot 5). In another colour
  // the picture itself tells them apart; in the player's own colour only the slot order does.
  struct Case {
    std::uint8_t object_palette;
    const char* why;
  };
  const Case cases[] = {
      {1, "the object in another colour"},
      {0, "the object in the player's colour: the lower slot still wins"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    Frame f;
    f.tile(0x1000, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    f.sprite(0, 14, 20, 0, k.object_palette);
    f.sprite(5, 10, 20, 0);
    f.draw();
    observe::Observer o;
    o.entities = {owned(remix_test::player(1, 10, 20, 8, 8), {5}), owned(remix_test::object(2, 14, 20), {0})};
    const meaning::Meaning m;
    const std::vector<std::uint8_t> before = f.rgba;
    remix::paint_sprites(f.inputs(), Remix{.patch = Patch{.art = 1}}, o, m, &kColumns, f.picture());
    const std::vector<Change> changed = changes(before, f.rgba);
    ASSERT_EQ(changed.size(), 32u);
    for (const Change& c : changed) {
      EXPECT_LT(c.x, 14) << "the object's pixels stay";
      EXPECT_EQ(c.rgb, remix::motif_colour(1, kColumns[0][static_cast<std::size_t>(c.x - 10)] - '0'));
    }
  }
}

TEST(PaintSprites, FlipsTallSpritesAndStretchedBoxes) {
  // A 16x16 entity of two 8x16 sprites side by side; each column of the motif covers 2 pixels.
  Frame f;
  f.height = 16;
  // Tile 0x03: the pair 0x02/0x03 in the $1000 table. Top tile: only the leftmost column set.
  f.tile(0x1000 + 0x02 * 16, {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80});
  f.tile(0x1000 + 0x03 * 16, {0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01});  // bottom: rightmost
  f.sprite(0, 40, 60, 0x03);                                                     // plain
  f.sprite(1, 48, 60, 0x03, 0x40 | 0x80);                                        // flipped both ways
  f.draw();
  observe::Observer o;
  o.entities = {owned(remix_test::object(3, 40, 60, 16, 16), {0, 1})};
  const meaning::Meaning m;
  const std::vector<std::uint8_t> before = f.rgba;
  const std::vector<std::string> custom(kColumns.begin(), kColumns.end());
  remix::paint_sprites(f.inputs(), Remix{.patch = Patch{.target = Target::Objects, .motif = custom}}, o, m,
                       nullptr, f.picture());
  const std::vector<Change> changed = changes(before, f.rgba);
  ASSERT_EQ(changed.size(), 32u);
  for (const Change& c : changed) {
    // Plain sprite: column 40 on the top half, 47 on the bottom. Flipped: top half shows the
    // bottom tile mirrored (column 48), bottom half the top tile mirrored (column 55).
    const bool top = c.y < 68;
    if (c.x < 48) {
      EXPECT_EQ(c.x, top ? 40 : 47);
    } else {
      EXPECT_EQ(c.x, top ? 48 : 55);
    }
    EXPECT_EQ(c.rgb, remix::motif_colour(0, kColumns[0][static_cast<std::size_t>((c.x - 40) / 2)] - '0'))
        << "custom motif, art 0 colours, stretched over 16 pixels";
  }
}

TEST(PaintSprites, SpritesAtTheScreenEdgesAreClipped) {
  Frame f;
  f.tile(0x1000, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  f.sprite(0, 252, 236, 0);  // 4 columns and 4 rows on screen
  f.sprite(1, 0, 240, 0);    // Y byte 239: hidden
  f.draw();
  observe::Observer o;
  o.entities = {owned(remix_test::player(1, 252, 236, 8, 8), {0, 1})};
  const meaning::Meaning m;
  const std::vector<std::uint8_t> before = f.rgba;
  remix::paint_sprites(f.inputs(), Remix{.patch = Patch{.art = 3}}, o, m, &kHeart, f.picture());
  EXPECT_EQ(changes(before, f.rgba).size(), 16u);
}

}  // namespace
