/*
 * Checks the window layout, the frame pacing and the orbit camera as plain calculations, with no
 * player and no drawing. Table rows go through one call each, and the results are compared with
 * the numbers in the row, whose `why` names it on a failure. Rows share no state, so their order
 * is free. Several come in pairs on either side of a limit, such as 809 and 810 wide, so that a
 * moved limit fails at a named row.
 */
#include "main/layout.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "main/views.hpp"

namespace {

struct LayoutCase {
  int w, h;
  bool director;
  float panel;
  float row_step;
  bool tandry, brambix, hud, keys;
  const char* why;
};

// With the Director open the panel takes 0.37 of the width, held between 294 and 424: 1100 gives
// 407, 760 would give 281 and gets 294, 1300 would give 481 and gets 424. The row step is (height
// - 180) / 11, held between 34 and 56.
constexpr LayoutCase kLayouts[] = {
    {1100, 760, false, 294, 580.0f / 11, true, true, true, true, "default window, game controls"},
    {1100, 760, true, 407, 580.0f / 11, true, true, true, true, "Director open: 0.37 of the width"},
    {760, 760, true, 294, 580.0f / 11, false, false, true, true, "narrow window keeps the smallest panel"},
    {1300, 900, true, 424, 56, true, true, true, true, "wide window caps the panel; tall caps the row step"},
    {809, 600, false, 294, 420.0f / 11, false, false, false, false,
     "809 hides TANDRY; 600 hides the heads-up line"},
    {810, 656, false, 294, 476.0f / 11, true, false, true, false,
     "810 shows TANDRY; 656 still hides the key hints"},
    {969, 657, false, 294, 477.0f / 11, true, false, true, true,
     "969 hides NES / BRAMBIX; 657 shows the hints"},
    {970, 500, false, 294, 34, true, true, false, false, "a short window floors the row step at 34"},
};

TEST(Layout, PanelGameAreaAndHiddenTexts) {
  for (const LayoutCase& c : kLayouts) {
    SCOPED_TRACE(c.why);
    const app::Layout l = app::layout(c.w, c.h, c.director);
    EXPECT_FLOAT_EQ(l.panel_width, c.panel);
    EXPECT_FLOAT_EQ(l.row_step, c.row_step);
    // At 1100 x 760 with a panel of 294 the game area is 770 x 608.
    EXPECT_EQ(l.game, (shell::Rect{20, 80, c.w - c.panel - 36, c.h - 152.0f}));
    EXPECT_EQ(l.panel, (shell::Rect{c.w - c.panel, 80, c.panel - 16, c.h - 152.0f}));
    EXPECT_FLOAT_EQ(l.column, c.w - c.panel + 16);
    EXPECT_EQ(l.show_tandry, c.tandry);
    EXPECT_EQ(l.show_brambix, c.brambix);
    EXPECT_EQ(l.show_hud, c.hud);
    EXPECT_EQ(l.show_keys, c.keys);
  }
}

TEST(Layout, SmallestPlayableWindow) {
  EXPECT_TRUE(app::big_enough(740, 550));
  EXPECT_FALSE(app::big_enough(739, 760));
  EXPECT_FALSE(app::big_enough(1100, 549));
}

struct PacingCase {
  double seconds;
  bool smoke, assist;
  double rule_speed;
  double owed;
  const char* why;
};

// Frames owed are seconds, cut to 0.1, times 60, times the rule's speed, times 0.55 with the
// assist: 0.05 s with the assist gives 3 * 0.55 = 1.65. Smoke mode ignores all of these.
constexpr PacingCase kPacing[] = {
    {1.0 / 60, false, false, 1, 1, "one frame per sixtieth of a second"},
    {1.0, false, false, 1, 6, "a stall is not caught up past 0.1 s"},
    {1.0, false, false, 0.55, 3.3, "practice rule at 0.55 speed"},
    {1.0, false, true, 0.55, 6 * 0.55 * 0.55, "the low-health assist slows it again"},
    {0.05, false, true, 1, 1.65, "assist alone"},
    {5.0, true, true, 0.55, 2, "smoke mode runs exactly 2 frames"},
    {0, false, false, 1, 0, "no time, no frames"},
    {-1, false, false, 1, 0, "a clock going backwards owes nothing"},
};

TEST(Pacing, FramesOwed) {
  for (const PacingCase& c : kPacing) {
    SCOPED_TRACE(c.why);
    EXPECT_NEAR(app::frames_owed(c.seconds, c.smoke, c.assist, c.rule_speed), c.owed, 1e-9);
  }
}

TEST(OrbitCamera, PositionExtentAndViewport) {
  struct Case {
    shell::Rect game;
    int window_h;
    float zoom;
    float extent;
    shell::Viewport viewport;
    const char* why;
  };
  // The viewport counts y from the bottom of the window: 760 - (80 + 608) = 72. With a height of
  // 608.7 it is 71.3, cut to 71. An area taller than wide scales the extent by height over width,
  // so that 292 units still fit across.
  const Case cases[] = {
      {{20, 80, 750, 608}, 760, 1.0f, 292, {20, 72, 750, 608}, "wide area: 292 units high"},
      {{20, 80, 300, 608}, 760, 1.0f, 292 * 608.0f / 300, {20, 72, 300, 608}, "tall area: 292 units across"},
      {{20, 80, 750.5f, 608.7f}, 760, 2.0f, 146, {20, 71, 750, 608}, "zoom divides; viewport truncated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const app::Orbit orbit{.yaw = 0.34f, .pitch = 0.24f, .zoom = c.zoom};
    const shell::Camera cam = app::orbit_camera(orbit, c.game, c.window_h);
    EXPECT_NEAR(cam.extent, c.extent, 1e-3);
    EXPECT_FLOAT_EQ(cam.aspect, c.game.w / c.game.h);
    EXPECT_EQ(cam.viewport, c.viewport);
    // The camera stays 480 units from the origin, though it looks at a point 6 units in front of
    // it.
    EXPECT_NEAR(cam.position[0], 480 * std::sin(0.34f) * std::cos(0.24f), 1e-3);
    EXPECT_NEAR(cam.position[1], 480 * std::sin(0.24f), 1e-3);
    EXPECT_NEAR(cam.position[2], 480 * std::cos(0.34f) * std::cos(0.24f), 1e-3);
    EXPECT_EQ(cam.target, (std::array<float, 3>{0, 0, 6}));
    EXPECT_FLOAT_EQ(cam.near_plane, 0.01f);
    EXPECT_FLOAT_EQ(cam.far_plane, 1200);
  }
}

}  // namespace
