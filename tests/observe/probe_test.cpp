// The controller probe on real consoles running the scene fixture ROMs (roms/scene_game.inc):
// it finds the player, leaves the running game untouched and gives the same answer on threads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "console_state.hpp"
#include "nes/console.hpp"
#include "observe/observer.hpp"
#include "rom_file.hpp"

namespace observe {
namespace {

using testing::state_of;

nes::Console load(const std::string& name) {
  auto console = nes::Console::load(test_support::read_rom(std::string(SCENE_ROMS) + "/" + name + ".nes"));
  if (!console) throw std::runtime_error(name + ": " + console.error());
  return std::move(*console);
}

// Runs `frames` frames of `name` with no buttons, observing each; returns the observer.
Observer watch(nes::Console& c, int frames, std::uint64_t& frame) {
  Observer o;
  for (int i = 0; i < frames; ++i) {
    EXPECT_TRUE(c.run_frame());
    EXPECT_EQ(o.update(c, ++frame, false), std::nullopt);
  }
  return o;
}

std::vector<std::string_view> names(Directions d) {
  return {d.begin(), d.end()};
}

TEST(ObserverProbe, APieceThatLandsWithinTheRunTakesNothingOfItsGhost) {
  // obs_ghost: the piece (slots 0-3) falls a line a frame towards the floor row 184, where its
  // ghost (slots 4-7) stands. Probed a few lines above the floor, every run sees the piece land
  // and start over at the top, far from where it was; the ghost is then the nearest sprite of
  // its tiles, but it is the ghost's own, and its Left and Right are not the piece's.
  for (const int lines_above : {3, 20}) {
    SCOPED_TRACE(lines_above);
    nes::Console c = load("obs_ghost");
    while (c.view().ram[0x11] != 184 - lines_above) ASSERT_TRUE(c.run_frame());
    ASSERT_TRUE(c.run_frame());  // OAM now shows the piece there
    const base::Result<Responses> r = probe(c, ProbeRun::Sequential);
    ASSERT_TRUE(r) << r.error();
    for (std::size_t slot = 4; slot < 8; ++slot) {
      EXPECT_EQ((*r)[slot] & kAnswersDirection, kAnswersLeft | kAnswersRight) << "ghost slot " << slot;
    }
    for (std::size_t slot = 0; slot < 4; ++slot) {
      const std::uint8_t expected = lines_above == 3 ? 0 : kAnswersLeft | kAnswersRight | kAnswersDown;
      EXPECT_EQ((*r)[slot] & kAnswersDirection, expected) << "piece slot " << slot;
    }
  }
}

TEST(ObserverProbe, FirstAutomaticProbeFindsTheWalker) {
  nes::Console c = load("walker");
  std::uint64_t frame = 0;
  Observer o = watch(c, 17, frame);
  EXPECT_EQ(o.probes, 0u);
  EXPECT_EQ(o.player(), nullptr);
  EXPECT_EQ(o.update((c.run_frame(), c), ++frame, false), std::nullopt);
  EXPECT_EQ(o.last_probe, 18u);
  EXPECT_EQ(o.probes, 1u);
  const Entity* p = o.player();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(names(p->directions), (std::vector<std::string_view>{"left", "right", "up", "down"}));
  EXPECT_EQ(p->parts, 4u);
  EXPECT_EQ(p->w, 16);
  EXPECT_EQ(p->h, 16);
  EXPECT_EQ(p->x, 120);
  ASSERT_EQ(o.entities.size(), 3u) << "player, enemy and gem";
  for (const Entity& e : o.entities) {
    if (&e != p) {
      EXPECT_TRUE(e.directions.empty()) << e.to_json().dump();
    }
  }
  const std::uint64_t id = p->id;
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(c.run_frame());
    o.update(c, ++frame, false);
    ASSERT_NE(o.player(), nullptr);
    EXPECT_EQ(o.player()->id, id);
  }
  EXPECT_EQ(o.probes, 1u) << "no automatic probe while the player is known";
}

TEST(ObserverProbe, CopiesKeepSelectAndStartAsThePlayerHoldsThem) {
  // In this variant the player walks only while Select and Start are both held: the probe
  // releases the d-pad, A and B on its copies but must leave those two as they are.
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "Select and Start held" : "nothing held");
    nes::Console c = load("select_start");
    c.set_buttons(0, held ? nes::kButtonSelect | nes::kButtonStart : 0);
    std::uint64_t frame = 0;
    Observer o = watch(c, 18, frame);
    EXPECT_EQ(o.probes, 1u);
    const Entity* p = o.player();
    if (held) {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(names(p->directions), (std::vector<std::string_view>{"left", "right", "up", "down"}));
    } else {
      EXPECT_EQ(p, nullptr);
    }
  }
}

TEST(ObserverProbe, NeverChangesTheRunningConsole) {
  for (const char* rom : {"walker", "tall", "shuffle"}) {
    SCOPED_TRACE(rom);
    nes::Console probed = load(rom);
    nes::Console untouched = load(rom);
    Observer o;
    for (std::uint64_t frame = 1; frame <= 30; ++frame) {
      // Hold Start and Right on both: the probe must put the live buttons back as they were.
      const std::uint8_t held = frame > 24 ? nes::kButtonStart | nes::kButtonRight : 0;
      probed.set_buttons(0, held);
      untouched.set_buttons(0, held);
      ASSERT_TRUE(probed.run_frame());
      ASSERT_TRUE(untouched.run_frame());
      o.update(probed, frame, frame % 3 == 0);  // automatic probes and forced ones
      o.probe_run = frame % 2 ? ProbeRun::Parallel : ProbeRun::Sequential;
      ASSERT_EQ(state_of(probed), state_of(untouched)) << "frame " << frame;
    }
    EXPECT_GE(o.probes, 10u);
    for (int i = 0; i < 30; ++i) {
      ASSERT_TRUE(probed.run_frame());
      ASSERT_TRUE(untouched.run_frame());
    }
    EXPECT_EQ(state_of(probed), state_of(untouched)) << "and it still runs the same afterwards";
  }
}

TEST(ObserverProbe, ThreadsGiveTheSequentialAnswer) {
  for (const char* rom : {"walker", "tall", "shuffle"}) {
    SCOPED_TRACE(rom);
    nes::Console c = load(rom);
    for (int frame = 1; frame <= 150; ++frame) {
      c.set_buttons(0, frame % 40 < 20 ? nes::kButtonLeft : nes::kButtonDown);
      ASSERT_TRUE(c.run_frame());
      if (frame % 30 != 0) continue;
      auto sequential = probe(c, ProbeRun::Sequential);
      auto parallel = probe(c, ProbeRun::Parallel);
      ASSERT_TRUE(sequential && parallel);
      EXPECT_EQ(*sequential, *parallel) << "frame " << frame;
      EXPECT_NE(*sequential, Responses{}) << "the player answers at frame " << frame;
    }
  }
}

TEST(ObserverProbe, TallSpritesPairUpBySixteenLines) {
  nes::Console c = load("tall");
  std::uint64_t frame = 0;
  Observer o = watch(c, 20, frame);
  const Entity* p = o.player();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->parts, 2u);
  EXPECT_EQ(p->w, 16);
  EXPECT_EQ(p->h, 16);
  EXPECT_EQ(names(p->directions), (std::vector<std::string_view>{"left", "right", "up", "down"}));
  int totems = 0, halves = 0;
  for (const Entity& e : o.entities) {
    if (e.x == 200) {
      ++totems;
      EXPECT_EQ(e.parts, 2u);
      EXPECT_EQ(e.h, 32) << "16 lines apart join";
    }
    if (e.x == 40 && e.y < 60) {
      ++halves;
      EXPECT_EQ(e.parts, 1u) << "8 lines apart stay apart";
    }
  }
  EXPECT_EQ(totems, 1);
  EXPECT_EQ(halves, 2);
}

TEST(ObserverProbe, RotatingSlotsKeepThePlayerAndItsId) {
  nes::Console c = load("shuffle");
  std::uint64_t frame = 0;
  Observer o = watch(c, 18, frame);
  ASSERT_NE(o.player(), nullptr);
  const std::uint64_t id = o.player()->id;
  std::uint64_t slots_seen = 0;
  for (int i = 0; i < 280; ++i) {
    c.set_buttons(0, i % 60 < 30 ? nes::kButtonUp : nes::kButtonDown);
    ASSERT_TRUE(c.run_frame());
    o.update(c, ++frame, false);
    const Entity* p = o.player();
    ASSERT_NE(p, nullptr) << "frame " << frame;
    EXPECT_EQ(p->id, id);
    EXPECT_EQ(names(p->directions), (std::vector<std::string_view>{"left", "right", "up", "down"}));
    slots_seen |= p->slots;
  }
  EXPECT_GE(std::popcount(slots_seen), 8) << "the player really moved through eight slots";
  EXPECT_EQ(o.probes, 1u);
}

TEST(ObserverProbe, CompareTrialEffects) {
  struct Case {
    int trial;
    int dx, dy;
    bool new_tile;
    bool answers;
    std::string_view why;
  };
  const Case cases[] = {
      {0, -1, 0, false, true, "Left moved it left"},
      {0, 1, 0, false, false, "Left moved it right"},
      {1, 28, 0, false, true, "Right, 28 pixels is still a response"},
      {1, 29, 0, false, false, "Right, 29 pixels is another sprite"},
      {2, 0, -3, false, true, "Up"},
      {3, 5, 2, false, true, "Down, with some sideways drift"},
      {3, 0, -29, false, false, "too far up to judge Down"},
      {4, 0, 0, true, true, "A changed the tile"},
      {4, 0, 1, false, false, "A, a one-line bob is no action"},
      {5, 0, -2, false, true, "B made it jump"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    SpriteTable neutral{};
    neutral[7] = Sprite{.x = 100, .y = 100, .tile = 4, .palette = 0, .visible = true};
    SpriteTable trial = neutral;
    trial[7].x = static_cast<std::uint16_t>(100 + c.dx);
    trial[7].y = static_cast<std::uint16_t>(100 + c.dy);
    if (c.new_tile) trial[7].tile = 5;
    Responses r = compare_trial(neutral, trial, c.trial);
    EXPECT_EQ(r[7], c.answers ? 1u << c.trial : 0u);
    trial[7].visible = false;
    EXPECT_EQ(compare_trial(neutral, trial, c.trial)[7], 0u) << "hidden in the trial";
  }
}

}  // namespace
}  // namespace observe
