// The scene layers on the demo cartridge Pellomar, played by scripted routes that steer with
// the positions in its documented RAM map (src/lib/demo/pellomar.s): $01 health, $02/$03 score,
// $04 boss health, $07/$08 the wizard, $16/$17 the boss, $1A the boss's immunity timer.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console_state.hpp"
#include "lib/demo/demo.hpp"
#include "lib/demo/demo_script.hpp"
#include "lib/machine.hpp"
#include "observe/probe.hpp"

namespace {

constexpr std::uint64_t kLeft = 1;
constexpr std::uint64_t kRight = 1ull << 8;
constexpr std::uint64_t kUp = 1ull << 16;
constexpr std::uint64_t kDown = 1ull << 24;
constexpr std::uint64_t kA = 1ull << 32;

constexpr int kHealth = 0x01;
constexpr int kScoreLow = 0x02;
constexpr int kBossHealth = 0x04;
constexpr int kPlayerX = 0x07;
constexpr int kPlayerY = 0x08;
constexpr int kAlive = 0x09;
constexpr int kBossX = 0x16;
constexpr int kBossTimer = 0x1A;

struct Gem {
  int x, y;
};
constexpr Gem kGems[] = {{40, 184}, {216, 176}, {120, 72}};

// Plays the demo and keeps, frame by frame, which ids each kind of thing was seen with.
class Play {
 public:
  Play() {
    auto loaded = lib::Machine::load_demo();
    if (!loaded) throw std::runtime_error(loaded.error());
    machine_.emplace(std::move(*loaded));
  }

  lib::Machine& m() { return *machine_; }
  const observe::Observer& observer() { return m().observer(); }
  const meaning::Meaning& meaning() { return m().meaning(); }
  nlohmann::json report() { return meaning().report(); }
  int ram(int at) { return m().console().view().ram[static_cast<std::size_t>(at)]; }
  int score() { return ram(kScoreLow) | ram(kScoreLow + 1) << 8; }

  void step(std::uint64_t buttons = 0) {
    ASSERT_TRUE(m().step(buttons));
    record();
  }
  void wait(int frames) {
    for (int i = 0; i < frames; ++i) step();
  }
  // Walks the wizard to (x, y), at most `limit` frames; true when it got there.
  bool go(int x, int y, int limit = 400) {
    for (int i = 0; i < limit; ++i) {
      std::uint64_t b = 0;
      if (ram(kPlayerX) < x - 1) b |= kRight;
      if (ram(kPlayerX) > x + 1) b |= kLeft;
      if (ram(kPlayerY) < y - 1) b |= kDown;
      if (ram(kPlayerY) > y + 1) b |= kUp;
      if (b == 0) return true;
      step(b);
    }
    return false;
  }
  // Steps until RAM byte `at` changes; true when it did within `limit` frames.
  bool wait_for_change(int at, int limit) {
    const int before = ram(at);
    for (int i = 0; i < limit; ++i) {
      step();
      if (ram(at) != before) return true;
    }
    return false;
  }
  const observe::Entity* find(std::uint64_t id) {
    for (const observe::Entity& e : observer().entities) {
      if (e.id == id) return &e;
    }
    return nullptr;
  }

  // Ids seen per kind of thing, from the first probe on (before it the wizard is an object too).
  std::set<std::uint64_t> player_ids, beast_ids, boss_ids;
  std::map<int, std::set<std::uint64_t>> gem_ids;  // by gem index
  int frames_without_player = 0;                   // while the wizard is alive
  int frames_player_elsewhere = 0;                 // a "player" that is not where the wizard is

 private:
  void record() {
    if (m().frame() < 18) return;
    // The picture lags the game's RAM by one frame, in which the wizard walks 2 pixels.
    const observe::Entity* hero = observer().player();
    if (!hero && ram(kAlive)) ++frames_without_player;
    if (hero && (std::abs(hero->x - ram(kPlayerX)) > 2 || std::abs(hero->y - ram(kPlayerY)) > 2)) {
      ++frames_player_elsewhere;
    }
    for (const observe::Entity& e : observer().entities) {
      if (e.is_player()) player_ids.insert(e.id);
      if (e.is_player()) continue;
      if (e.w == 16 && e.h == 16 && e.parts == 4) beast_ids.insert(e.id);
      if (e.w == 32 && e.h == 32 && e.parts == 16) boss_ids.insert(e.id);
      for (int g = 0; g < 3; ++g) {
        if (e.x == kGems[g].x && e.y == kGems[g].y && e.parts == 1) gem_ids[g].insert(e.id);
      }
    }
  }
  std::optional<lib::Machine> machine_;
};

std::vector<std::string_view> names(observe::Directions d) {
  return {d.begin(), d.end()};
}

TEST(ScenePellomar, FirstAutomaticProbeFindsTheWizard) {
  Play p;
  for (int i = 0; i < 17; ++i) {
    p.step();
    for (const observe::Entity& e : p.observer().entities) EXPECT_TRUE(e.directions.empty());
  }
  EXPECT_EQ(p.observer().probes, 0u);
  EXPECT_EQ(p.observer().player(), nullptr);
  p.step();
  EXPECT_EQ(p.observer().last_probe, 18u);
  EXPECT_EQ(p.observer().probes, 1u);
  EXPECT_FALSE(p.observer().probe_error.has_value());
  const observe::Entity* wizard = p.observer().player();
  ASSERT_NE(wizard, nullptr);
  // The D-pad walks; A shows the aiming pose and B the guarding pose, so they answer too.
  EXPECT_EQ(names(wizard->directions),
            (std::vector<std::string_view>{"left", "right", "up", "down", "a", "b"}));
  EXPECT_EQ(wizard->x, 120);
  EXPECT_EQ(wizard->y, 168);
  EXPECT_EQ(wizard->w, 16);
  EXPECT_EQ(wizard->h, 16);
  EXPECT_EQ(wizard->parts, 4u);
  std::size_t objects = 0;
  for (const observe::Entity& e : p.observer().entities) {
    if (!e.is_player()) {
      ++objects;
      EXPECT_TRUE(e.directions.empty()) << e.to_json().dump();
    }
  }
  EXPECT_EQ(objects, 5u) << "three gems and two beasts";
}

TEST(ScenePellomar, TwoGemsTeachTheScore) {
  Play p;
  p.wait(20);
  ASSERT_TRUE(p.go(kGems[0].x, kGems[0].y));
  p.wait(3);
  ASSERT_EQ(p.score(), 100);
  EXPECT_EQ(p.report()["score"]["status"], "unknown") << "one gem is not enough";
  ASSERT_TRUE(p.go(kGems[1].x, kGems[1].y));
  p.wait(3);
  ASSERT_EQ(p.score(), 200);
  const nlohmann::json score = p.report()["score"];
  EXPECT_EQ(score["status"], "likely") << p.report().dump();
  EXPECT_EQ(score["value"], 200);
  EXPECT_EQ(score["support"], 2);
  EXPECT_EQ(p.meaning().score.address, static_cast<std::uint64_t>(kScoreLow));
  // Gems are separate entities, each with one id until it is taken.
  for (int g = 0; g < 3; ++g) EXPECT_EQ(p.gem_ids[g].size(), 1u) << "gem " << g;
  EXPECT_EQ(p.player_ids.size(), 1u);
}

TEST(ScenePellomar, BeastHitsTeachHealthAndLosingItAllIsALikelyLoss) {
  Play p;
  p.wait(20);
  ASSERT_TRUE(p.go(kGems[0].x, kGems[0].y));  // the first gem wakes the beasts
  ASSERT_TRUE(p.go(100, 128));                // stand in the path of the left-right beast
  ASSERT_TRUE(p.wait_for_change(kHealth, 600));
  EXPECT_EQ(p.ram(kHealth), 4);
  EXPECT_EQ(p.report()["health"]["status"], "unknown") << "one hit is not enough";
  ASSERT_TRUE(p.wait_for_change(kHealth, 600));
  nlohmann::json health = p.report()["health"];
  ASSERT_EQ(health["status"], "likely") << p.report().dump();
  EXPECT_EQ(health["value"], 3);
  EXPECT_EQ(p.meaning().health.address, static_cast<std::uint64_t>(kHealth));
  EXPECT_TRUE(p.meaning().damage_now);
  const std::uint64_t hitter = p.meaning().health.ids[0];
  const observe::Entity* beast = p.find(hitter);
  ASSERT_NE(beast, nullptr);
  EXPECT_EQ(p.meaning().label(*beast), "enemy?");
  EXPECT_EQ(p.meaning().label(*p.observer().player()), "player");

  while (p.ram(kHealth) > 0) ASSERT_TRUE(p.wait_for_change(kHealth, 600));
  const std::uint64_t depleted = p.m().frame();
  EXPECT_EQ(p.report()["health"]["value"], 0);
  EXPECT_EQ(p.report()["pending"], true);
  while (p.m().frame() < depleted + 59) p.step();
  EXPECT_EQ(p.report()["outcome"], "unknown");
  EXPECT_EQ(p.observer().player(), nullptr) << "the wizard is removed at health 0";
  p.step();
  const nlohmann::json r = p.report();
  EXPECT_EQ(r["outcome"], "likely_loss") << r.dump();
  EXPECT_EQ(r["evidence"], "health depleted and player absent");
  EXPECT_EQ(p.beast_ids.size(), 2u) << "each beast keeps one id";
  EXPECT_EQ(p.frames_without_player, 0);
  EXPECT_EQ(p.frames_player_elsewhere, 0);
  EXPECT_EQ(p.player_ids.size(), 1u);
}

TEST(ScenePellomar, DefeatingTheBossIsALikelyWin) {
  Play p;
  p.wait(20);
  for (const Gem& g : kGems) {
    ASSERT_TRUE(p.go(g.x, g.y));
    p.wait(12);
  }
  ASSERT_EQ(p.score(), 300);
  ASSERT_EQ(p.boss_ids.size(), 1u) << "the boss arrives with the third gem";
  const std::uint64_t boss = *p.boss_ids.begin();
  ASSERT_NE(p.find(boss), nullptr);
  EXPECT_EQ(p.meaning().label(*p.find(boss)), "object") << "nothing known about it yet";

  // Let the boss touch the wizard once: its contact hurts, which makes it an enemy.
  const int health = p.ram(kHealth);
  for (int i = 0; i < 400 && p.ram(kHealth) == health; ++i) {
    p.go(p.ram(kBossX) + 8, 64, 1);
    p.step();
  }
  ASSERT_LT(p.ram(kHealth), health);
  p.wait(1);
  ASSERT_NE(p.find(boss), nullptr);
  EXPECT_EQ(p.meaning().label(*p.find(boss)), "enemy?") << p.report().dump();

  // Then shoot it from below, out of reach of the beasts, until its health runs out.
  ASSERT_TRUE(p.go(p.ram(kPlayerX), 108));
  std::vector<int> boss_health_seen;
  for (int i = 0; i < 2400 && p.ram(kBossHealth) > 0; ++i) {
    const int target = std::clamp(p.ram(kBossX) + 8, 16, 150);
    std::uint64_t b = 0;
    if (p.ram(kPlayerX) < target - 1) b |= kRight;
    if (p.ram(kPlayerX) > target + 1) b |= kLeft;
    if (i % 14 == 0 && p.ram(kBossTimer) == 0) b |= kA;
    const int before = p.ram(kBossHealth);
    p.step(b);
    if (p.ram(kBossHealth) == before) continue;
    boss_health_seen.push_back(p.ram(kBossHealth));
    if (p.ram(kBossHealth) == 3) {
      EXPECT_FALSE(p.meaning().boss.has_value()) << "one strike is not enough";
    }
    if (p.ram(kBossHealth) == 2) {
      ASSERT_TRUE(p.meaning().boss.has_value()) << p.report().dump();
      EXPECT_EQ(*p.meaning().boss, boss);
      EXPECT_EQ(p.meaning().label(*p.find(boss)), "boss?");
      EXPECT_EQ(p.report()["boss"]["id"], boss);
      EXPECT_EQ(p.report()["boss"]["health"]["value"], 2);
    }
  }
  ASSERT_EQ(boss_health_seen, (std::vector<int>{3, 2, 1, 0}));
  EXPECT_EQ(p.score(), 800);
  EXPECT_EQ(p.report()["score_gain_now"], 500);
  EXPECT_EQ(p.report()["pending"], true);
  EXPECT_EQ(p.find(boss), nullptr) << "the boss is gone";
  const std::uint64_t gone = p.m().frame();
  while (p.m().frame() < gone + 59) p.step();
  EXPECT_EQ(p.report()["outcome"], "unknown");
  p.step();
  const nlohmann::json r = p.report();
  EXPECT_EQ(r["outcome"], "likely_win") << r.dump();
  EXPECT_EQ(r["evidence"], "boss depleted, disappeared and score increased");
  EXPECT_EQ(p.frames_without_player, 0) << "the wizard is the player on every frame";
  EXPECT_EQ(p.frames_player_elsewhere, 0);
  EXPECT_EQ(p.boss_ids.size(), 1u) << "the boss kept its id";
  EXPECT_EQ(p.beast_ids.size(), 2u);
  EXPECT_EQ(p.player_ids.size(), 1u);
  std::set<std::uint64_t> all{boss};
  all.insert(p.beast_ids.begin(), p.beast_ids.end());
  all.insert(p.player_ids.begin(), p.player_ids.end());
  for (const auto& [g, ids] : p.gem_ids) all.insert(ids.begin(), ids.end());
  EXPECT_EQ(all.size(), 7u) << "player, three gems, two beasts and the boss are separate";
}

// The demo's own documented routes: what their notes promise, as meaning sees it.
TEST(ScenePellomar, DocumentedRoutesEndAsTheirNotesSay) {
  struct Case {
    std::vector<std::vector<lib::demo::Step>> routes;
    bool gems;
    std::string_view outcome;
    std::string_view why;
  };
  const Case cases[] = {
      {{lib::demo::route_collect_gems()}, true, "unknown", "three gems, no damage"},
      {{lib::demo::route_collect_gems(), lib::demo::route_defeat_boss()},
       true,
       "likely_win",
       "the boss defeated"},
      {{lib::demo::route_lose_all()}, false, "likely_loss", "walking with a beast until health is gone"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Play p;
    bool boss_seen = false;
    for (const auto& route : c.routes) {
      for (const lib::demo::Step& s : route) {
        for (int i = 0; i < s.frames; ++i) {
          p.step(lib::demo::controller_word(s.buttons));
          boss_seen = boss_seen || p.meaning().boss.has_value();
          // The score is learned with the second gem (frame 164) and not with the first (76).
          if (p.m().frame() == 163) {
            EXPECT_FALSE(p.meaning().score.learned);
          }
          if (p.m().frame() == 164 && c.gems) {
            EXPECT_TRUE(p.meaning().score.learned) << p.report().dump();
          }
        }
      }
    }
    const nlohmann::json r = p.report();
    EXPECT_EQ(r["outcome"], c.outcome) << r.dump();
    EXPECT_EQ(boss_seen, c.outcome == "likely_win");
    EXPECT_EQ(p.frames_without_player, 0);
    EXPECT_EQ(p.frames_player_elsewhere, 0);
  }
}

TEST(ScenePellomar, ProbesNeverChangeTheRunningGame) {
  // The same walk on two consoles; one is probed every few frames, on threads and without.
  auto probed = nes::Console::load(lib::demo_image());
  auto untouched = nes::Console::load(lib::demo_image());
  ASSERT_TRUE(probed && untouched);
  observe::Observer o;
  for (std::uint64_t frame = 1; frame <= 90; ++frame) {
    const std::uint8_t held = frame < 40   ? nes::kButtonLeft
                              : frame < 60 ? nes::kButtonUp | nes::kButtonA
                                           : nes::kButtonRight | nes::kButtonB;
    probed->set_buttons(0, held);
    untouched->set_buttons(0, held);
    ASSERT_TRUE(probed->run_frame());
    ASSERT_TRUE(untouched->run_frame());
    o.probe_run = frame % 2 ? observe::ProbeRun::Parallel : observe::ProbeRun::Sequential;
    EXPECT_EQ(o.update(*probed, frame, frame % 5 == 0), std::nullopt);
    ASSERT_EQ(observe::testing::state_of(*probed), observe::testing::state_of(*untouched)) << frame;
  }
  EXPECT_GE(o.probes, 18u);
  ASSERT_NE(o.player(), nullptr);
}

}  // namespace
