// The player's size limits at their exact edges: a box 64 pixels wide or 80 tall may be the
// player, one pixel more never is (however well it answers the controller).
#include <gtest/gtest.h>

#include "observe/observer.hpp"
#include "scene_fixture.hpp"

namespace observe {
namespace {

using testing::frame_of;
using testing::Oam;
using testing::Patterns;
using testing::ScriptedProber;

TEST(ObserverPlayer, SizeLimitsToThePixel) {
  struct Sprite {
    int x, y;
  };
  struct Case {
    std::vector<Sprite> body;  // 8x8 sprites, all answering every direction
    int w, h;
    bool player;
    const char* why;
  };
  // A row of eight sprites is 64 wide; one more hanging a pixel to the right under its last
  // makes 65. A column of ten is 80 tall; one beside its foot, a line lower, makes 81.
  std::vector<Sprite> row, column;
  for (int k = 0; k < 8; ++k) row.push_back({20 + 8 * k, 40});
  for (int k = 0; k < 10; ++k) column.push_back({30, 20 + 8 * k});
  std::vector<Sprite> row_65 = row, column_81 = column;
  row_65.push_back({20 + 8 * 7 + 1, 48});
  column_81.push_back({38, 20 + 8 * 9 + 1});
  const Case cases[] = {
      {row, 64, 8, true, "64 wide"},
      {row_65, 65, 16, false, "65 wide"},
      {column, 8, 80, true, "80 tall"},
      {column_81, 16, 81, false, "81 tall"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Oam oam;
    Responses bits{};
    for (std::size_t k = 0; k < c.body.size(); ++k) {
      oam.put(static_cast<int>(k), c.body[k].x, c.body[k].y);
      bits[k] = kAnswersDirection;
    }
    Observer o;
    Patterns patterns;
    ScriptedProber prober;
    prober.script.push_back(bits);
    ASSERT_EQ(o.update(frame_of(oam, patterns), 18, false, prober), std::nullopt);
    ASSERT_EQ(o.entities.size(), 1u);
    EXPECT_EQ(o.entities[0].w, c.w);
    EXPECT_EQ(o.entities[0].h, c.h);
    EXPECT_EQ(o.player() != nullptr, c.player);
  }
}

}  // namespace
}  // namespace observe
