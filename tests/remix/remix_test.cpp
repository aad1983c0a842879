// Remix::create, matches, tick and hud on scripted scenes.
#include "remix/remix.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "scene.hpp"

namespace {

using remix::Goal;
using remix::Patch;
using remix::Remix;
using remix::Target;
using remix_test::Learned;
using remix_test::learned;
using remix_test::object;
using remix_test::player;

observe::Observer scene(std::vector<observe::Entity> entities) {
  observe::Observer o;
  o.entities = std::move(entities);
  return o;
}

std::vector<std::string> rows(std::string_view row, std::size_t count = 8) {
  return std::vector<std::string>(count, std::string(row));
}

// A player at (100, 100) with two objects and, where asked, a boss (id 9).
observe::Observer busy_scene() {
  return scene({object(2, 10, 10), player(1, 100, 100), object(3, 200, 50), object(9, 40, 40, 32, 32)});
}

struct CreateCase {
  Patch patch;
  Learned known;
  bool with_player;
  std::string_view message;  // empty: accepted
  std::string_view why;
};

TEST(RemixCreate, ChecksInOrderAndRefusesWithTheFirstMessage) {
  const CreateCase cases[] = {
      {Patch{}, {}, false, "", "the default Patch passes with any scene"},
      {Patch{.goal = Goal::Score, .points = 50},
       {},
       true,
       "Score requires a learned counter and a positive points target",
       "score while the score is unknown"},
      {Patch{.goal = Goal::Score},
       {.score = true},
       true,
       "Score requires a learned counter and a positive points target",
       "score without points"},
      {Patch{.goal = Goal::Score, .points = 0},
       {.score = true},
       true,
       "Score requires a learned counter and a positive points target",
       "score with zero points"},
      {Patch{.goal = Goal::Score, .points = 50}, {.score = true}, true, "", "score with a learned counter"},
      {Patch{.points = 50},
       {.score = true},
       true,
       "points is only used by score",
       "points without goal score"},
      {Patch{.goal = Goal::Flawless}, {}, true, "Health is still unknown", "flawless needs health"},
      {Patch{.assist_hp = 0}, {}, true, "Health is still unknown", "unknown health wins over assist_hp 0"},
      {Patch{.assist_hp = 0}, {.health = true}, true, "assist_hp must be 1 to 128", "assist_hp 0"},
      {Patch{.assist_hp = 129}, {.health = true}, true, "assist_hp must be 1 to 128", "assist_hp 129"},
      {Patch{.assist_hp = 128}, {.health = true}, true, "", "assist_hp 128"},
      {Patch{.goal = Goal::Victory}, {}, true, "No supported boss encounter yet", "victory without a boss"},
      {Patch{.goal = Goal::Victory},
       {.boss = 44},
       true,
       "No supported boss encounter yet",
       "boss not on screen"},
      {Patch{.goal = Goal::Victory}, {.boss = 9}, true, "", "victory with the boss on screen"},
      {Patch{.target = Target::Enemies}, {}, true, "No matching enemy or boss evidence", "no enemies known"},
      {Patch{.target = Target::Boss}, {}, true, "No matching enemy or boss evidence", "no boss known"},
      {Patch{.target = Target::Enemies}, {.enemies = {3}}, true, "", "an enemy on screen"},
      {Patch{.motif = rows("0123012")},
       {},
       true,
       "Expected eight rows of eight digits (0-3)",
       "seven digits"},
      {Patch{.motif = rows("01230124")}, {}, true, "Expected eight rows of eight digits (0-3)", "digit 4"},
      {Patch{.motif = rows("0123012a")}, {}, true, "Expected eight rows of eight digits (0-3)", "a letter"},
      {Patch{.reverse_frames = 601}, {}, true, "Contact reversal limit is 600 frames", "601 frames"},
      {Patch{.reverse_frames = 600}, {}, true, "", "600 frames"},
      {Patch{.art = 4}, {}, true, "Invalid art, input rule or time limit", "art 4"},
      {Patch{.rule = 8}, {}, true, "Invalid art, input rule or time limit", "rule 8"},
      {Patch{.seconds = 0}, {}, true, "Invalid art, input rule or time limit", "0 seconds"},
      {Patch{.seconds = 301}, {}, true, "Invalid art, input rule or time limit", "301 seconds"},
      {Patch{.seconds = 300}, {}, true, "", "300 seconds"},
      {Patch{.target = Target::Entity},
       {},
       true,
       "Unknown entity. Inspect the current frame",
       "entity unset"},
      {Patch{.target = Target::Entity, .entity = 77},
       {},
       true,
       "Unknown entity. Inspect the current frame",
       "entity not on screen"},
      {Patch{.target = Target::Entity, .entity = 1}, {}, true, "", "the player by id"},
      {Patch{.target = Target::Objects, .entity = 5},
       {},
       true,
       "Use target=entity when providing an entity id",
       "entity with another target"},
      {Patch{.reverse_frames = 60},
       {},
       false,
       "Goal requires a detected player and at least one object",
       "reversal without a player"},
      {Patch{.goal = Goal::Collect},
       {},
       false,
       "Goal requires a detected player and at least one object",
       "collect without a player"},
      {Patch{.target = Target::Entity, .entity = 1, .goal = Goal::Avoid},
       {},
       true,
       "Goal requires a detected player and at least one object",
       "avoid with the player as the only target"},
      {Patch{.art = 2},
       {},
       false,
       "No matching sprite. Move or run live.probe first",
       "art before the player is known"},
      {Patch{.art = 2}, {}, true, "", "art on the player"},
      {Patch{.reverse_frames = 601, .goal = Goal::Score, .points = 5, .assist_hp = 0},
       {.score = true},
       true,
       "Health is still unknown",
       "the earliest failing check wins"},
  };
  for (const CreateCase& c : cases) {
    SCOPED_TRACE(c.why);
    const observe::Observer o = c.with_player ? busy_scene() : scene({object(2, 10, 10), object(3, 200, 50)});
    const meaning::Meaning m = learned(c.known);
    const observe::Observer before = o;
    const auto made = Remix::create(c.patch, o, m);
    if (c.message.empty()) {
      ASSERT_TRUE(made) << made.error();
      EXPECT_EQ(made->patch, c.patch);
      EXPECT_TRUE(made->hits.empty());
      EXPECT_FALSE(made->result);
      EXPECT_EQ(made->elapsed_frames, 0u);
      EXPECT_EQ(made->points_gained, 0u);
      EXPECT_EQ(made->reverse_left, 0u);
    } else {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), c.message);
    }
    EXPECT_EQ(o.entities, before.entities);
  }
}

TEST(RemixCreate, ObjectsFollowTheTargetInEntityOrder) {
  const observe::Observer o = busy_scene();
  const meaning::Meaning m = learned({.boss = 9, .enemies = {3, 9}});
  struct Case {
    Patch patch;
    std::vector<std::uint64_t> objects;
    std::string_view why;
  } cases[] = {
      {Patch{}, {2, 3, 9}, "target player: every object"},
      {Patch{.target = Target::Objects}, {2, 3, 9}, "target objects: every object"},
      {Patch{.target = Target::Enemies}, {3, 9}, "enemies only"},
      {Patch{.target = Target::Boss}, {9}, "the boss only"},
      {Patch{.target = Target::Entity, .entity = 3}, {3}, "one entity"},
      {Patch{.target = Target::Entity, .entity = 1}, {}, "the player is no object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto made = Remix::create(c.patch, o, m);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->objects, c.objects);
  }
}

TEST(RemixMatches, TargetTable) {
  const meaning::Meaning m = learned({.boss = 9, .enemies = {3, 9}});
  const observe::Entity p = player(1, 0, 0), plain = object(2, 0, 0), enemy = object(3, 0, 0),
                        boss = object(9, 0, 0);
  struct Case {
    Patch patch;
    bool player, plain, enemy, boss;
  } cases[] = {
      {Patch{.target = Target::Player}, true, false, false, false},
      {Patch{.target = Target::Objects}, false, true, true, true},
      {Patch{.target = Target::Enemies}, false, false, true, true},
      {Patch{.target = Target::Boss}, false, false, false, true},
      {Patch{.target = Target::Entity, .entity = 2}, false, true, false, false},
      {Patch{.target = Target::Entity}, false, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(remix::name(c.patch.target)));
    EXPECT_EQ(Remix::matches(c.patch, p, m), c.player);
    EXPECT_EQ(Remix::matches(c.patch, plain, m), c.plain);
    EXPECT_EQ(Remix::matches(c.patch, enemy, m), c.enemy);
    EXPECT_EQ(Remix::matches(c.patch, boss, m), c.boss);
  }
}

// A running challenge over a player and three 8x8 objects at x = 20, 60, 100 on row 10.
struct Challenge {
  observe::Observer o = scene({player(1, 0, 200), object(2, 20, 10), object(3, 60, 10), object(4, 100, 10)});
  meaning::Meaning m = learned({.health = true, .score = true});
  Remix r;

  explicit Challenge(const Patch& patch) {
    auto made = Remix::create(patch, o, m);
    EXPECT_TRUE(made) << made.error();
    if (made) r = std::move(*made);
  }
  // Moves the player onto object `id` (or away with 0) and runs one frame.
  void tick(std::uint64_t id = 0, bool held = true) {
    observe::Entity& p = o.entities[0];
    o.entered.clear();
    if (id == 0) {
      p.x = 0, p.y = 200;
    } else {
      const observe::Entity& target = o.entities[id - 1];
      const bool was_on = p.x == target.x - 4 && p.y == target.y - 4;
      p.x = static_cast<std::int16_t>(target.x - 4), p.y = static_cast<std::int16_t>(target.y - 4);
      if (!was_on) o.entered.push_back(id);
    }
    r.tick(o, m, held);
  }
};

TEST(RemixTick, CollectCountsEachObjectOnceAndClears) {
  Challenge c(Patch{.goal = Goal::Collect});
  EXPECT_EQ(c.r.hud(), "COLLECT   0/3   20.0s   Move to start");
  c.tick(0, false);
  EXPECT_EQ(c.r.elapsed_frames, 0u) << "no frame counts before the first input";
  c.tick(2);
  c.tick(2);
  c.tick(0);
  c.tick(2);
  EXPECT_EQ(c.r.hits, (std::vector<std::uint64_t>{2}));
  c.tick(3);
  EXPECT_EQ(c.r.hits, (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(c.r.hud(), "COLLECT   2/3   19.9s   ");
  EXPECT_FALSE(c.r.result);
  c.tick(4);
  EXPECT_EQ(c.r.result, "clear");
  EXPECT_EQ(c.r.hud(), "COLLECT   3/3   19.9s   clear");
  const std::uint32_t done_at = c.r.elapsed_frames;
  c.tick(0);
  EXPECT_EQ(c.r.elapsed_frames, done_at) << "a finished remix counts no more";
}

TEST(RemixTick, EdgeContactIsNoTouch) {
  Challenge c(Patch{.goal = Goal::Collect});
  observe::Entity& p = c.o.entities[0];
  p.x = 4, p.y = 10;  // right edge at 20: shares the object's left edge
  c.r.tick(c.o, c.m, true);
  EXPECT_TRUE(c.r.hits.empty());
  p.x = 5;
  c.r.tick(c.o, c.m, true);
  EXPECT_EQ(c.r.hits, (std::vector<std::uint64_t>{2}));
}

TEST(RemixTick, TimeLimits) {
  struct Case {
    Patch patch;
    std::uint32_t limit;
    std::string_view result;
  } cases[] = {
      {Patch{.goal = Goal::Collect}, 1200, "timeout"},
      {Patch{.goal = Goal::Avoid}, 1200, "clear"},
      {Patch{.goal = Goal::Avoid, .seconds = 2}, 120, "clear"},
      {Patch{.goal = Goal::Score, .points = 100, .seconds = 1}, 60, "timeout"},
      {Patch{.goal = Goal::Flawless, .seconds = 1}, 60, "clear"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(remix::name(k.patch.goal)));
    Challenge c(k.patch);
    EXPECT_EQ(c.r.limit(), k.limit);
    for (std::uint32_t i = 1; i < k.limit; ++i) c.tick(0);
    EXPECT_FALSE(c.r.result);
    c.tick(0);
    EXPECT_EQ(c.r.result, k.result);
    EXPECT_EQ(c.r.elapsed_frames, k.limit);
  }
}

TEST(RemixTick, AvoidEndsHitOnTheFirstTouch) {
  Challenge c(Patch{.goal = Goal::Avoid, .seconds = 10});
  c.tick(0);
  EXPECT_EQ(c.r.hud(), "AVOID   0/3   10.0s   ");
  c.tick(3);
  EXPECT_EQ(c.r.result, "hit");
  EXPECT_EQ(c.r.hud(), "AVOID   1/3   10.0s   hit");
}

TEST(RemixTick, ContactReversalStartsAndRestartsOnEntry) {
  Challenge c(Patch{.reverse_frames = 120});
  c.tick(2);
  EXPECT_EQ(c.r.reverse_left, 120);
  EXPECT_TRUE(c.r.reversing());
  for (int i = 0; i < 50; ++i) c.tick(2);  // staying on it is no new entry
  EXPECT_EQ(c.r.reverse_left, 70);
  c.tick(3);
  EXPECT_EQ(c.r.reverse_left, 120) << "touching again restarts the count";
  for (int i = 0; i < 120; ++i) c.tick(0);
  EXPECT_FALSE(c.r.reversing());
  EXPECT_EQ(c.r.elapsed_frames, 0u) << "goal off counts no time";

  // The HUD shows REVERSED for collect and avoid only, and a finished remix still counts down.
  Challenge a(Patch{.reverse_frames = 10, .goal = Goal::Avoid});
  a.tick(2);
  EXPECT_EQ(a.r.result, "hit");
  EXPECT_EQ(a.r.hud(), "AVOID   1/3   20.0s   hit");
  for (int i = 0; i < 9; ++i) a.tick(0);
  EXPECT_EQ(a.r.reverse_left, 1) << "the finished challenge still counts the reversal down";
  a.tick(0);
  EXPECT_FALSE(a.r.reversing()) << "or Left and Right stay swapped for good";
  Challenge k(Patch{.reverse_frames = 10, .goal = Goal::Collect});
  k.tick(2);
  EXPECT_EQ(k.r.hud(), "COLLECT   1/3   20.0s   REVERSED");
  for (int i = 0; i < 10; ++i) k.tick(0);
  EXPECT_EQ(k.r.hud(), "COLLECT   1/3   19.8s   ");
  Challenge f(Patch{.reverse_frames = 10, .goal = Goal::Flawless});
  f.tick(2);
  EXPECT_TRUE(f.r.reversing());
  EXPECT_EQ(f.r.hud(), "NO DAMAGE   20.0s   ");
}

TEST(RemixTick, ReversalOnlyForTargetedObjects) {
  Challenge c(Patch{.target = Target::Entity, .entity = 4, .reverse_frames = 30});
  c.tick(2);
  EXPECT_FALSE(c.r.reversing());
  c.tick(4);
  EXPECT_EQ(c.r.reverse_left, 30);
}

TEST(RemixTick, ScoreFlawlessVictoryAndLoss) {
  {
    Challenge c(Patch{.goal = Goal::Score, .points = 100});
    EXPECT_EQ(c.r.hud(), "GAIN 0/100   20.0s   Move to start");
    c.m.score_gain_now = 60;
    c.tick();
    EXPECT_EQ(c.r.points_gained, 60u);
    EXPECT_EQ(c.r.hud(), "GAIN 60/100   20.0s   ");
    c.m.score_gain_now = 0;
    c.tick();
    c.m.score_gain_now = 40;
    c.tick();
    EXPECT_EQ(c.r.result, "clear") << "on the frame points_gained reaches 100";
  }
  {
    Challenge c(Patch{.goal = Goal::Score, .points = 100});
    c.tick();
    c.m.score.learned = false;
    c.tick();
    EXPECT_EQ(c.r.result, "tracking lost");
  }
  {
    Challenge c(Patch{.goal = Goal::Flawless});
    c.tick();
    c.m.damage_now = true;
    c.tick();
    EXPECT_EQ(c.r.result, "hit");
    EXPECT_EQ(c.r.hud(), "NO DAMAGE   20.0s   hit");
  }
  {
    Challenge c(Patch{.goal = Goal::Flawless});
    c.tick();
    c.m.health.learned = false;
    c.tick();
    EXPECT_EQ(c.r.result, "tracking lost");
  }
  for (Goal goal : {Goal::Score, Goal::Flawless, Goal::Victory}) {
    SCOPED_TRACE(std::string(remix::name(goal)));
    Challenge c(Patch{});
    c.m.boss = 4;
    auto made = Remix::create(
        Patch{.goal = goal, .points = goal == Goal::Score ? std::optional<std::uint16_t>(9) : std::nullopt},
        c.o, c.m);
    ASSERT_TRUE(made) << made.error();
    c.r = *made;
    c.tick();
    c.m.outcome = std::string(meaning::kLikelyLoss);
    c.m.damage_now = true;
    c.tick();
    EXPECT_EQ(c.r.result, "lost") << "a likely loss comes before the goal's own test";
  }
  {
    Challenge c(Patch{});
    c.m.boss = 4;
    c.r = *Remix::create(Patch{.goal = Goal::Victory}, c.o, c.m);
    c.tick();
    c.m.boss.reset();
    c.tick();
    EXPECT_FALSE(c.r.result);
    c.m.outcome = std::string(meaning::kLikelyWin);
    c.tick();
    EXPECT_EQ(c.r.result, "clear");
    EXPECT_EQ(c.r.hud(), "DEFEAT BOSS   19.9s   clear");
  }
}

// On the frame the limit is reached, the goal's own event still decides before the clock does.
TEST(RemixTick, TheLimitFrameGoesToTheGoalsOwnEvent) {
  struct Case {
    Patch patch;
    std::function<void(Challenge&)> last;  // what happens on the 60th counted frame
    std::uint64_t touch;                   // object the player stands on then (0: none)
    std::string_view result;
    std::string_view why;
  };
  const auto none = [](Challenge&) {};
  const Case cases[] = {
      {Patch{.goal = Goal::Score, .points = 10, .seconds = 1}, [](Challenge& c) { c.m.score_gain_now = 10; }, 0,
       "clear", "score reached on the last frame"},
      {Patch{.goal = Goal::Score, .points = 10, .seconds = 1}, [](Challenge& c) { c.m.score.learned = false; },
       0, "tracking lost", "score counter lost on the last frame"},
      {Patch{.goal = Goal::Score, .points = 10, .seconds = 1},
       [](Challenge& c) {
         c.m.score_gain_now = 10;
         c.m.outcome = std::string(meaning::kLikelyLoss);
       },
       0, "lost", "a likely loss beats a reached score"},
      {Patch{.goal = Goal::Flawless, .seconds = 1}, [](Challenge& c) { c.m.damage_now = true; }, 0, "hit",
       "damage on the last frame"},
      {Patch{.goal = Goal::Flawless, .seconds = 1}, [](Challenge& c) { c.m.health.learned = false; }, 0,
       "tracking lost", "health counter lost on the last frame"},
      {Patch{.goal = Goal::Victory, .seconds = 1},
       [](Challenge& c) { c.m.outcome = std::string(meaning::kLikelyWin); }, 0, "clear",
       "boss falls on the last frame"},
      {Patch{.goal = Goal::Victory, .seconds = 1}, none, 0, "timeout", "boss still standing"},
      {Patch{.goal = Goal::Collect, .seconds = 1}, none, 4, "clear", "last object taken on the last frame"},
      {Patch{.goal = Goal::Collect, .seconds = 1}, none, 0, "timeout", "one object left"},
      {Patch{.goal = Goal::Avoid, .seconds = 1}, none, 2, "hit", "touch on the last frame"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.why);
    Challenge c(Patch{});
    c.m.boss = 4;
    auto made = Remix::create(k.patch, c.o, c.m);
    ASSERT_TRUE(made) << made.error();
    c.r = std::move(*made);
    if (k.patch.goal == Goal::Collect) {
      c.tick(2);
      c.tick(3);
    }
    while (c.r.elapsed_frames + 1 < c.r.limit()) c.tick(0);
    ASSERT_FALSE(c.r.result);
    k.last(c);
    c.tick(k.touch);
    EXPECT_EQ(c.r.elapsed_frames, 60u);
    EXPECT_EQ(c.r.result, k.result);
  }
}

TEST(RemixAssist, ActiveWhileHealthIsOneToAssistHp) {
  const Remix r{.patch = Patch{.assist_hp = 2}};
  struct Case {
    bool learned;
    std::uint16_t value;
    bool active;
  } cases[] = {{true, 0, false}, {true, 1, true}, {true, 2, true}, {true, 3, false}, {false, 1, false}};
  for (const auto& c : cases) {
    meaning::Meaning m = learned({.health = c.learned, .health_value = c.value});
    EXPECT_EQ(r.assist_active(m), c.active) << c.value;
  }
  EXPECT_FALSE(Remix{}.assist_active(learned({.health = true, .health_value = 1})));
}

}  // namespace
