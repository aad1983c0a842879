// The loop's own per-frame work allocates nothing: a paused game screen (no emulation) is
// drawn through a shell that keeps nothing, with the C++ allocation functions counting.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <sstream>

#include "alloc_count.hpp"
#include "main/player.hpp"
#include "main/status.hpp"
#include "null_shell.hpp"
#include "shell/input.hpp"

namespace {

using test_support::NullShell;

// The demo in a player that never goes live, drawn through a NullShell. The player is neither
// copied nor moved, so the streams and shell live beside it.
struct DemoPlayer {
  std::ostringstream out, err;
  app::Player player{demo_launch(), {}, out, err, {.live = false}};
  NullShell shell;

  static lib::Launch demo_launch() {
    lib::Launch launch;
    launch.demo = true;
    return launch;
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) {
      player.frame(shell);
      shell.next();
    }
  }
};

TEST(PlayerAllocations, PausedFramesAllocateNothing) {
  if (!alloc_count::available()) GTEST_SKIP() << "AddressSanitizer owns the allocation functions";
  DemoPlayer d;
  d.frames(90);
  d.shell.next([](shell::InputState& s) {
    s.key_down(shell::Key::Space);
    s.key_up(shell::Key::Space);
    s.key_down(shell::Key::I);  // the overlay too
    s.key_up(shell::Key::I);
  });
  d.frames(1);
  ASSERT_TRUE(d.player.paused());
  ASSERT_TRUE(d.player.inspecting());

  for (const bool voxel : {false, true}) {
    SCOPED_TRACE(voxel ? "voxel" : "2D");
    d.player.machine()->set_voxel(voxel);
    d.frames(1);  // the voxel view builds its meshes once
    alloc_count::start();
    d.frames(30);
    EXPECT_EQ(alloc_count::stop(), 0);
  }
}

// A running voxel view rebuilds its depth map and meshes into the storage it keeps whenever the
// picture changes: here the player walks right and left.
TEST(PlayerAllocations, RunningVoxelFramesAllocateNothing) {
  if (!alloc_count::available()) GTEST_SKIP() << "AddressSanitizer owns the allocation functions";
  DemoPlayer d;
  d.frames(1);
  ASSERT_TRUE(d.player.machine());
  d.player.machine()->set_voxel(true);
  const auto walk = [&](int frames, shell::Key way) {
    d.shell.next([&](shell::InputState& s) { s.key_down(way); });
    d.frames(frames);
    d.shell.next([&](shell::InputState& s) { s.key_up(way); });
  };
  walk(60, shell::Key::Right);
  walk(60, shell::Key::Left);
  const std::uint64_t builds = d.player.view().mesh_builds();
  alloc_count::start();
  walk(30, shell::Key::Right);
  walk(30, shell::Key::Left);
  EXPECT_EQ(alloc_count::stop(), 0);
  EXPECT_GE(d.player.view().mesh_builds(), builds + 30);  // the game really ran and was rebuilt
}

// The status line is drawn every frame; on the demo with the gem relay, and under a remix's
// heads-up text, its words change from frame to frame without a new string each time.
TEST(PlayerAllocations, StatusLineAllocatesNothing) {
  if (!alloc_count::available()) GTEST_SKIP() << "AddressSanitizer owns the allocation functions";
  auto machine = lib::Machine::load_demo();
  ASSERT_TRUE(machine) << machine.error();
  machine->set_rule(lib::kRuleRelay);
  app::Scratch scratch;
  const std::string message = "Ready  /  Arrow keys to move";
  long counted = 0;
  for (int i = 0; i < 240; ++i) {
    ASSERT_TRUE(machine->step(lib::pack({.right = (i / 30) % 2 == 0, .down = (i / 30) % 2 == 1})));
    alloc_count::start();
    const std::string_view text = app::status_text(*machine, message, scratch);
    counted += alloc_count::stop();
    ASSERT_FALSE(text.empty());
  }
  EXPECT_GT(machine->relay().count, 0) << "the relay's clock ran, so its text changed";
  EXPECT_EQ(counted, 0);

  remix::Remix r;
  r.patch.goal = remix::Goal::Collect;
  r.objects = {1, 2, 3};
  r.hits = {2};
  r.result = "tracking lost";
  for (std::uint32_t elapsed = 0; elapsed < 120; ++elapsed) {
    r.elapsed_frames = elapsed;
    alloc_count::start();
    (void)app::hud_text(r, scratch);
    EXPECT_EQ(alloc_count::stop(), 0);
  }
}

}  // namespace
