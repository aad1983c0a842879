// The depth map of a real frame: the fixture ROM run in the core, its view passed to mesh::depth.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "mesh/depth.hpp"
#include "nes/console.hpp"
#include "rom_file.hpp"

namespace {

std::vector<std::uint8_t> read_rom() {
  return test_support::read_rom(MESH_DEPTH_ROM);
}

std::vector<std::uint8_t> depth_of(const nes::Console& console) {
  const nes::View view = console.view();
  std::array<std::uint8_t, nes::kPatternBytes> patterns;
  console.sprite_patterns(patterns);
  return mesh::depth(nes::sprite_frame(view, patterns));
}

struct Spot {
  int x, y;
  std::uint8_t level;
  const char* why;
};

void expect_spots(const std::vector<std::uint8_t>& map, std::span<const Spot> spots) {
  for (const Spot& s : spots) {
    SCOPED_TRACE(s.why);
    EXPECT_EQ(map[static_cast<std::size_t>(s.y) * 256 + static_cast<std::size_t>(s.x)], s.level)
        << "at " << s.x << ", " << s.y;
  }
}

class DepthFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto image = read_rom();
    ASSERT_FALSE(image.empty()) << MESH_DEPTH_ROM;
    auto loaded = nes::Console::load(image);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    console_.emplace(std::move(*loaded));
  }
  // Six frames with `buttons` held pick the sprite size; then the frame's depth map is checked.
  void expect_frame(std::uint8_t buttons, int sprite_height, std::span<const Spot> spots) {
    console_->set_buttons(0, buttons);
    for (int i = 0; i < 6; ++i) ASSERT_TRUE(console_->run_frame().has_value());
    ASSERT_EQ(console_->view().sprite_height, sprite_height);
    expect_spots(depth_of(*console_), spots);
  }
  std::optional<nes::Console> console_;
};

TEST_F(DepthFixture, EightByEightSprites) {
  const Spot spots[] = {
      {0, 0, 1, "backdrop"},
      {32, 32, 2 + 0 + 3, "background block, colour $30"},
      {44, 44, 2 + 0 + 3, "a sprite behind the background keeps the background's level"},
      {100, 40, 14, "a sprite behind the backdrop is seen: value 2"},
      {107, 47, 14, "its last pixel"},
      {108, 47, 1, "right of it"},
      {100, 100, 15, "a sprite in front: value 3"},
      {107, 107, 15, "its last pixel"},
      {100, 108, 1, "below an 8-line sprite"},
      {252, 150, 13, "X 252: first column, value 1"},
      {255, 157, 13, "X 252: fourth column, the screen's last"},
      {0, 150, 1, "nothing wraps to the left edge"},
      {3, 157, 1, "nothing wraps to the left edge"},
  };
  expect_frame(0, 8, spots);
}

TEST_F(DepthFixture, EightBySixteenSprites) {
  const Spot spots[] = {
      {44, 52, 2 + 0 + 3, "behind the background, both halves"},
      {100, 100, 14, "odd tile: upper half from $1000 tile 0, value 2"},
      {100, 108, 13, "lower half from $1000 tile 1, value 1"},
      {107, 115, 13, "last row of the lower half"},
      {100, 116, 1, "below a 16-line sprite"},
      {252, 150, 13, "even tile: upper half from $0000 tile 2"},
      {255, 165, 14, "lower half from $0000 tile 3, palette 1"},
      {100, 40, 1, "transparent tiles leave the backdrop"},
  };
  expect_frame(nes::kButtonA, 16, spots);
}

}  // namespace
