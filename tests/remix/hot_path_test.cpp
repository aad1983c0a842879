// The per-frame remix work allocates nothing: Remix::tick on a running challenge and the
// sprite painter on a frame.
#include <gtest/gtest.h>

#include <vector>

#include "alloc_count.hpp"
#include "remix/paint.hpp"
#include "scene.hpp"

namespace {

using remix::Goal;
using remix::Patch;
using remix::Remix;

TEST(RemixHotPath, TickAndPaintAllocateNothing) {
  if (!alloc_count::available()) GTEST_SKIP() << "AddressSanitizer owns the allocation functions";
  observe::Observer o;
  o.entities = {remix_test::player(1, 0, 0), remix_test::object(2, 40, 0), remix_test::object(3, 80, 0)};
  o.entities[0].slots = 1;
  const meaning::Meaning m = remix_test::learned({.health = true});
  auto made = Remix::create(Patch{.art = 2, .reverse_frames = 30, .goal = Goal::Collect}, o, m);
  ASSERT_TRUE(made) << made.error();
  Remix r = std::move(*made);

  std::vector<std::uint8_t> oam(nes::kOamBytes, 0xF0), patterns(nes::kPatternBytes, 0xFF),
      palette(nes::kPaletteBytes, 0), indices(nes::kFramePixels, 0), rgba(nes::kRgbaBytes, 0);
  oam[0] = 0, oam[3] = 0;  // slot 0, the player's sprite, at the top-left corner
  const nes::SpriteFrame in{
      .sprites = {.oam = std::span<const std::uint8_t, nes::kOamBytes>(oam.data(), oam.size()),
                  .patterns =
                      std::span<const std::uint8_t, nes::kPatternBytes>(patterns.data(), patterns.size())},
      .indices = std::span<const std::uint8_t, nes::kFramePixels>(indices.data(), indices.size()),
      .palette = std::span<const std::uint8_t, nes::kPaletteBytes>(palette.data(), palette.size()),
  };
  const remix::Rows heart = {"00000000", "01100110", "12211221", "12222221",
                             "01222210", "00122100", "00011000", "00000000"};
  const std::span<std::uint8_t, nes::kRgbaBytes> picture(rgba.data(), rgba.size());

  o.entered.reserve(4);
  const std::uint64_t before = alloc_count::total();
  for (int frame = 0; frame < 120; ++frame) {
    // The player walks right across both objects, touching each.
    o.entities[0].x = static_cast<std::int16_t>(frame);
    o.entities[0].y = 1;
    oam[3] = static_cast<std::uint8_t>(frame);
    o.entered.clear();
    if (frame == 35 || frame == 75) o.entered.push_back(frame == 35 ? 2 : 3);
    r.tick(o, m, true);
    remix::paint_sprites(in, r, o, m, &heart, picture);
  }
  EXPECT_EQ(alloc_count::total(), before);
  EXPECT_EQ(r.hits, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(r.result, "clear");
  const std::size_t corner = (1 * 256 + 119) * 4;
  EXPECT_EQ(rgba[corner], 26) << "digit 0 of the Heart painted at the sprite's corner";
  EXPECT_EQ(rgba[(9 * 256 + 119) * 4], 0) << "below the sprite nothing is painted";
}

}  // namespace
