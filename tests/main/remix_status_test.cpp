// The status line while a remix runs: its heads-up text, the contact reversal notice, and the
// low-health assist's "SLOW" in the inspect overlay.
#include <gtest/gtest.h>

#include "lib/demo/demo_script.hpp"
#include "remix/patch.hpp"
#include "support.hpp"

namespace {

using app::testing::Harness;

struct PausedDemo : Harness {
  PausedDemo() : Harness(app::testing::demo_launch()) {
    step();
    rec.tap(shell::Key::Space);  // the test drives the machine itself
    step();
  }
  // Runs a demo route on the machine; stops early when `until` holds.
  template <typename Until>
  bool run(const std::vector<lib::demo::Step>& route, Until until) {
    for (const auto& s : route)
      for (int i = 0; i < s.frames; ++i) {
        EXPECT_TRUE(machine().step(lib::demo::controller_word(s.buttons)));
        if (until()) return true;
      }
    return false;
  }
};

TEST(PlayerRemixStatus, ContactReversalNotice) {
  PausedDemo h;
  // The remix starts once the observer has found the wizard.
  bool applied = false;
  ASSERT_TRUE(h.run(lib::demo::route_lose_all(), [&] {
    if (!applied && h.machine().observer().player()) {
      auto started = h.machine().apply(remix::Patch{.target = remix::Target::Objects, .reverse_frames = 240});
      EXPECT_TRUE(started) << started.error();
      applied = true;
    }
    return h.machine().remix().reversing();
  })) << "the route walks into a beast";
  h.step();
  EXPECT_TRUE(h.text("Contact!   Controls reversed"));
  // Reversal swaps what reaches the game, not what the player reads from the keys.
  h.rec.tap(shell::Key::Space);
  h.rec.key_down(shell::Key::Left);
  h.step();
  EXPECT_EQ(h.player->last_controller(), lib::pack({.left = true}));
}

TEST(PlayerRemixStatus, GoalHeadsUpWinsTheStatusLine) {
  PausedDemo h;
  h.run(lib::demo::route_collect_gems(), [] { return false; });
  auto applied =
      h.machine().apply(remix::Patch{.target = remix::Target::Objects, .goal = remix::Goal::Avoid});
  ASSERT_TRUE(applied) << applied.error();
  h.machine().set_rule(2);  // the relay's status would come next; the goal comes first
  h.step();
  const auto status = h.text(h.machine().remix().hud());
  ASSERT_TRUE(status);
  EXPECT_EQ(status->x, 24);
  EXPECT_EQ(status->baseline, 728);

  h.rec.tap(shell::Key::Num0);  // Restore original
  h.step();
  h.step();
  EXPECT_EQ(h.machine().remix().patch.goal, remix::Goal::Off);
  EXPECT_TRUE(h.text("Original graphics and controls"));
}

TEST(PlayerRemixStatus, AssistSlowsPacingAndShowsSlow) {
  PausedDemo h;
  // Learn health by taking hits, then ask for the assist at the current health.
  ASSERT_TRUE(h.run(lib::demo::route_lose_all(), [&] {
    return h.machine().meaning().health.learned && h.machine().meaning().health.value <= 3 &&
           h.machine().meaning().health.value > 0;
  })) << "health is learned on the way";
  auto applied = h.machine().apply(remix::Patch{.assist_hp = 5});
  ASSERT_TRUE(applied) << applied.error();
  ASSERT_TRUE(h.machine().remix().assist_active(h.machine().meaning()));

  h.rec.tap(shell::Key::Space);  // resume: the loop paces again
  h.rec.tap(shell::Key::I);
  h.rec.set_frame_time(1.0f);
  const std::uint64_t before = h.machine().frame();
  h.step();
  EXPECT_EQ(h.machine().frame() - before, 3u) << "6 frames owed x 0.55";
  EXPECT_NEAR(h.player->backlog(), 0.3, 1e-6);
  EXPECT_TRUE(h.text_containing("SLOW"));
}

}  // namespace
