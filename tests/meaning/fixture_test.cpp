// Meaning on the scene fixture ROMs (tests/observe/roms/scene_game.inc): an enemy that costs
// health on touch, gems worth a point that carry the 16-bit score, and counter bytes placed
// where they must not be learned.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "alloc_count.hpp"
#include "meaning/meaning.hpp"
#include "nes/console.hpp"
#include "rom_file.hpp"

namespace meaning {
namespace {

constexpr std::size_t kHealth = 0x40;
constexpr std::size_t kScore = 0x30;

struct Game {
  nes::Console console;
  observe::Observer observer;
  Meaning meaning;
  std::uint64_t frame = 0;

  explicit Game(const std::string& name) : console(load(name)) {}

  static nes::Console load(const std::string& name) {
    auto console = nes::Console::load(test_support::read_rom(std::string(SCENE_ROMS) + "/" + name + ".nes"));
    if (!console) throw std::runtime_error(name + ": " + console.error());
    return std::move(*console);
  }

  void step(int frames = 1, std::uint8_t buttons = 0) {
    for (int i = 0; i < frames; ++i) {
      console.set_buttons(0, buttons);
      ASSERT_TRUE(console.run_frame());
      ++frame;
      observer.update(console, frame, false);
      meaning.update(frame, console.view().ram, observer, (buttons & (nes::kButtonA | nes::kButtonB)) != 0);
    }
  }
  std::uint8_t ram(std::size_t at) const { return console.view().ram[at]; }
  // Steps until `ram(at)` differs from its current value; false after `limit` frames.
  bool step_until_change(std::size_t at, int limit) {
    const std::uint8_t before = ram(at);
    for (int i = 0; i < limit; ++i) {
      step();
      if (ram(at) != before) return true;
    }
    return false;
  }
};

TEST(MeaningFixture, HealthAfterTwoHitsScoreAfterTwoGemsLossAtZero) {
  Game r("walker");
  r.step(5);                                       // past the game's start-up, which sets health to 3
  ASSERT_TRUE(r.step_until_change(kHealth, 200));  // first hit: 3 -> 2
  EXPECT_FALSE(r.meaning.health.learned);
  ASSERT_TRUE(r.step_until_change(kHealth, 400));  // second hit: 2 -> 1
  ASSERT_TRUE(r.meaning.health.learned) << r.meaning.report().dump();
  EXPECT_EQ(r.meaning.health.address, kHealth);
  EXPECT_EQ(r.meaning.health.value, 1);
  EXPECT_TRUE(r.meaning.damage_now);

  // The enemy that hit is labelled, the player is not.
  bool labelled = false;
  for (const observe::Entity& e : r.observer.entities) {
    if (r.meaning.label(e) == "enemy?") labelled = true;
  }
  EXPECT_TRUE(labelled) << r.meaning.report().dump();
  ASSERT_NE(r.observer.player(), nullptr);
  EXPECT_EQ(r.meaning.label(*r.observer.player()), "player");

  // By now two gems were taken: the second carried $00FF into $0100.
  ASSERT_TRUE(r.meaning.score.learned) << r.meaning.report().dump();
  EXPECT_EQ(r.meaning.score.address, kScore);
  EXPECT_TRUE(r.meaning.cells[kScore].wide);
  EXPECT_EQ(r.meaning.score.value, r.ram(kScore) | r.ram(kScore + 1) << 8);
  EXPECT_GE(r.meaning.score.value, 0x0100);

  ASSERT_TRUE(r.step_until_change(kHealth, 400));  // third hit: 1 -> 0, the player is gone
  EXPECT_EQ(r.ram(kHealth), 0);
  const std::uint64_t depleted = r.frame;
  EXPECT_EQ(r.meaning.report()["pending"], true);
  while (r.frame < depleted + 59) r.step();
  EXPECT_EQ(r.meaning.report()["outcome"], "unknown");
  r.step();
  EXPECT_EQ(r.meaning.report()["outcome"], "likely_loss") << r.meaning.report().dump();
  EXPECT_EQ(r.observer.player(), nullptr);
}

TEST(MeaningFixture, CounterBytesThatMustNotBeLearned) {
  struct Case {
    const char* rom;
    std::size_t health;
    std::string_view why;
  };
  const Case cases[] = {
      {"stack_health", 0x150, "health in the stack page"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Game r(c.rom);
    r.step(5);
    ASSERT_TRUE(r.step_until_change(c.health, 200));
    ASSERT_TRUE(r.step_until_change(c.health, 400));
    r.step(20);
    EXPECT_EQ(r.ram(c.health), 1);
    EXPECT_FALSE(r.meaning.health.learned) << r.meaning.report().dump();
    EXPECT_EQ(r.meaning.report()["health"]["status"], "unknown");
    EXPECT_TRUE(r.meaning.score.learned) << "the score is still found";
  }
}

// Health kept in two bytes that always step together is one counter, not a tie.
TEST(MeaningFixture, HealthKeptTwiceIsOneCounter) {
  Game r("twin_health");
  r.step(5);
  ASSERT_TRUE(r.step_until_change(0x40, 200));
  ASSERT_TRUE(r.step_until_change(0x40, 400));
  r.step(20);
  ASSERT_TRUE(r.meaning.health.learned) << r.meaning.report().dump();
  EXPECT_EQ(r.meaning.health.address, 0x40u);
  EXPECT_EQ(r.meaning.health.value, 1);
}

// The pattern fixtures of tests/observe/roms (pattern_base.inc): bytes that behave almost like
// health or score, damage no sprite deals, points that come a frame before or after the coin
// goes, and a text box and a hit flag that must not make a loss. The truth is in each source.
TEST(MeaningFixture, PatternsOfRealGames) {
  constexpr int kNone = -1;
  struct Case {
    const char* rom;
    std::uint8_t (*buttons)(int frame);
    int health, score;  // the byte that must be learned, or kNone: nothing may be
    int losses;         // likely_loss onsets, each only once the game is over ($1A set)
    std::string_view why;
  };
  const Case cases[] = {
      {"hud_flag", [](int) -> std::uint8_t { return 0; }, 0x40, kNone, 0,
       "a hit flag, a HUD redraw queue and a timer fall with every hit beside health"},
      {"spikes",
       [](int f) -> std::uint8_t {
         if (f < 30) return 0;
         return (f - 30) % 200 < 100 ? nes::kButtonRight : nes::kButtonLeft;
       },
       0x40, kNone, 0, "spikes no sprite draws hurt the player, who then blinks"},
      {"coins", [](int) -> std::uint8_t { return 0; }, kNone, 0x30, 0,
       "coins count a frame before or two after the coin goes; a hit takes one away"},
      {"respawn", [](int) -> std::uint8_t { return 0; }, 0x40, kNone, 0,
       "the game stands still after a hit, then puts the player back and steps another counter"},
      {"false_loss", [](int) -> std::uint8_t { return 0; }, 0x40, kNone, 1,
       "a hit flag at 0 and a text box that hides the player are no loss; the game over is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Game r(c.rom);
    int losses = 0;
    bool was_loss = false;
    for (int f = 0; f < 900; ++f) {
      r.step(1, c.buttons(f));
      const bool loss = r.meaning.outcome == kLikelyLoss;
      if (loss && !was_loss) {
        ++losses;
        EXPECT_NE(r.ram(0x1A), 0) << c.rom << ": a loss at frame " << r.frame << " while the game goes on";
      }
      was_loss = loss;
    }
    EXPECT_EQ(r.meaning.health.learned, c.health != kNone) << c.rom << " " << r.meaning.report().dump();
    if (c.health != kNone && r.meaning.health.learned) {
      EXPECT_EQ(r.meaning.health.address, static_cast<std::size_t>(c.health)) << c.rom;
      EXPECT_EQ(r.meaning.health.value, r.ram(static_cast<std::size_t>(c.health))) << c.rom;
    }
    EXPECT_EQ(r.meaning.score.learned, c.score != kNone) << c.rom << " " << r.meaning.report().dump();
    if (c.score != kNone && r.meaning.score.learned) {
      EXPECT_EQ(r.meaning.score.address, static_cast<std::size_t>(c.score)) << c.rom;
      EXPECT_EQ(r.meaning.score.value, r.ram(static_cast<std::size_t>(c.score))) << c.rom;
    }
    EXPECT_EQ(losses, c.losses) << c.rom;
  }
}

TEST(MeaningFixture, SteadyFramesAllocateNothing) {
  if (!alloc_count::available()) GTEST_SKIP() << "AddressSanitizer owns the allocation functions";
  Game r("walker");
  r.step(120);  // the player is known, and every list has seen its largest size
  ASSERT_NE(r.observer.player(), nullptr);
  const std::uint64_t probes = r.observer.probes;
  std::uint64_t during = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_TRUE(r.console.run_frame());
    ++r.frame;
    const std::uint64_t before = alloc_count::total();
    r.observer.update(r.console, r.frame, false);
    r.meaning.update(r.frame, r.console.view().ram, r.observer, false);
    during += alloc_count::total() - before;
  }
  EXPECT_EQ(r.observer.probes, probes);
  EXPECT_EQ(during, 0u) << "allocations in 300 observed frames";
}

}  // namespace
}  // namespace meaning
