// Meaning on scripted scenes: entities are placed by hand on an Observer and RAM bytes are
// changed the way a game would change them, frame by frame.
#include "meaning/meaning.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <string_view>

#include "scene_world.hpp"

namespace meaning {
namespace {

using testing::BossFight;
using testing::kBossHealth;
using testing::kHealth;
using testing::kScore;
using testing::with_health;
using testing::World;

TEST(MeaningReport, NewMeaningKnowsNothing) {
  Meaning m;
  EXPECT_EQ(m.report().dump(),
            R"({"boss":{"health":{"status":"unknown","value":null},"id":null},"damage_now":false,)"
            R"("enemies":[],"evidence":null,"health":{"status":"unknown","value":null},)"
            R"("outcome":"unknown","pending":false,"score":{"status":"unknown","value":null},)"
            R"("score_gain_now":0})");
}

TEST(MeaningHealth, TwoHitsTenFramesApartTeachHealthAndMarkTheEnemy) {
  World w;
  w.ram[kHealth] = 5;
  w.place(7, 160, 100);
  w.step(3);
  w.hit(7, kHealth);
  EXPECT_EQ(w.report()["health"]["status"], "unknown") << "one hit is not enough";
  EXPECT_EQ(w.meaning.label(w.entity(7)), "object");
  w.step(7);
  w.hit(7, kHealth);
  const nlohmann::json h = w.report()["health"];
  ASSERT_EQ(h["status"], "likely") << w.report().dump();
  EXPECT_EQ(h["value"], 3);
  EXPECT_EQ(h["support"], 2);
  EXPECT_EQ(w.meaning.health.address, kHealth);
  EXPECT_EQ(w.meaning.health.ids[0], 7u);
  EXPECT_EQ(w.meaning.label(w.entity(7)), "enemy?") << "it moved and hurt twice";
  EXPECT_EQ(w.report()["enemies"], nlohmann::json::array({7}));
  EXPECT_EQ(w.meaning.label(w.entity(World::kPlayer)), "player");
}

TEST(MeaningHealth, HitsTooCloseTogetherContradict) {
  World w;
  w.ram[kHealth] = 5;
  w.place(7, 160, 100);
  w.step(3);
  w.hit(7, kHealth);  // drop on frame 5
  w.step(6);
  w.hit(7, kHealth);  // drop on frame 14: 9 frames later
  EXPECT_EQ(w.meaning.cells[kHealth].health.support, 1);
  EXPECT_EQ(w.meaning.cells[kHealth].health.contradictions, 1);
  EXPECT_EQ(w.report()["health"]["status"], "unknown");
}

TEST(MeaningHealth, DamageNowOnTheFrameOfTheDrop) {
  World w;
  w.ram[kHealth] = 5;
  w.place(7, 160, 100);
  w.step(3);
  w.hit(7, kHealth);
  w.step(10);
  w.place(7, 110, 100);
  w.step();
  w.ram[kHealth] = 3;
  w.step();
  EXPECT_TRUE(w.meaning.damage_now);
  EXPECT_EQ(w.report()["damage_now"], true);
  w.step();
  EXPECT_FALSE(w.meaning.damage_now);
}

TEST(MeaningHealth, CountersThatCannotBeTold) {
  struct Case {
    std::size_t first, second;  // bytes that drop on each hit (second 0: only the first)
    bool second_late;           // the second drops a frame after the first on the first hit
    bool learned;
    std::string_view why;
  };
  const Case cases[] = {
      {0x40, 0, false, true, "one byte alone is learned"},
      {0x40, 0x41, false, true, "two bytes that drop on the same frames are one counter kept twice"},
      {0x40, 0x41, true, false, "two bytes with equal standing that did not move together leave health unknown"},
      {0x150, 0, false, false, "a byte of the stack page is never a counter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    World w;
    w.ram[c.first] = 9;
    if (c.second) w.ram[c.second] = 9;
    w.place(7, 160, 100);
    w.step(3);
    for (int hits = 0; hits < 3; ++hits) {
      w.place(7, 110, 100);
      w.step();
      --w.ram[c.first];
      const bool late = c.second_late && hits == 0;
      if (c.second && !late) --w.ram[c.second];
      w.step();
      if (late) {
        --w.ram[c.second];
        w.step();
      }
      w.place(7, 160, 100);
      w.step(12);
    }
    EXPECT_EQ(w.meaning.health.learned, c.learned);
    if (c.learned) {
      EXPECT_EQ(w.meaning.health.address, c.first);
      EXPECT_EQ(w.meaning.health.value, 6);
    }
  }
}

TEST(MeaningHealth, TouchMarginAndContactWindow) {
  struct Case {
    int gap;         // pixels between the player's right edge (x 116) and the object
    int drop_after;  // frames between the last touching frame and the drop
    bool counts;
    std::string_view why;
  };
  const Case cases[] = {
      {3, 1, true, "3 pixels apart still touches"},
      {4, 1, false, "4 pixels apart does not"},
      {-4, 5, true, "a drop 5 frames after the contact"},
      {-4, 6, false, "6 frames after is too late"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    World w;
    w.ram[kHealth] = 5;
    w.place(7, 180, 100);
    w.step(3);
    w.place(7, 116 + c.gap, 100);
    w.step();
    w.place(7, 180, 100);
    w.step(c.drop_after - 1);
    --w.ram[kHealth];
    w.step();
    EXPECT_EQ(w.meaning.cells[kHealth].health.support, c.counts ? 1 : 0);
  }
}

// A second object touching the player as the hit lands leaves the last single contact
// standing: the drop still came from a touch, only which object dealt it is unsure.
TEST(MeaningHealth, ASecondToucherKeepsTheContact) {
  for (const bool second : {false, true}) {
    SCOPED_TRACE(second ? "two touching" : "one touching");
    World w;
    w.ram[kHealth] = 5;
    w.place(7, 180, 100);
    w.place(8, 180, 140);
    w.step(3);
    w.place(7, 110, 100);
    w.step();
    if (second) w.place(8, 100, 110);
    --w.ram[kHealth];
    w.step();
    EXPECT_EQ(w.meaning.cells[kHealth].health.support, 1);
    EXPECT_EQ(w.meaning.cells[kHealth].health.ids[0], 7u);
  }
}

TEST(MeaningBoss, WhatMakesABossCandidate) {
  // A strike (A pressed, a byte drops by one, nobody touching) counts for boss health only
  // while exactly one object qualifies as a boss.
  struct Case {
    int frames_seen;
    int w, h;
    std::uint32_t parts;
    int player_side;
    bool counts;
    std::string_view why;
  };
  const Case cases[] = {
      {45, 32, 32, 16, 16, true, "big, many parts, on screen for 45 frames"},
      {44, 32, 32, 16, 16, false, "only 44 frames"},
      {45, 32, 32, 3, 16, false, "three parts"},
      {45, 16, 31, 8, 16, false, "smaller than 512 pixels"},
      {45, 32, 16, 8, 16, true, "exactly 512 pixels"},
      {45, 32, 32, 16, 24, false, "less than twice a 24x24 player"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    World w;
    w.ram[kBossHealth] = 4;
    w.place_player(100, 150);
    w.observer.entities[0].w = static_cast<std::int16_t>(c.player_side);
    w.observer.entities[0].h = static_cast<std::int16_t>(c.player_side);
    w.place(30, 150, 20, c.w, c.h, c.parts);
    w.step(c.frames_seen - 2);
    w.ab = true;
    w.step();
    w.ab = false;
    --w.ram[kBossHealth];
    w.step();  // the object's frames_seen-th frame
    ASSERT_EQ(w.meaning.sighting(30)->frames, static_cast<std::uint32_t>(c.frames_seen));
    EXPECT_EQ(w.meaning.cells[kBossHealth].boss.support, c.counts ? 1 : 0);
  }
}

TEST(MeaningHealth, DropLimits) {
  struct Case {
    std::uint8_t from;
    int by;
    bool counts;
    std::string_view why;
  };
  const Case cases[] = {
      {128, 1, true, "from 128"},
      {129, 1, false, "from above 128"},
      {40, 32, true, "by 32"},
      {40, 33, false, "by more than 32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    World w;
    w.ram[kHealth] = c.from;
    w.place(7, 160, 100);
    w.step(3);
    w.hit(7, kHealth, c.by);
    EXPECT_EQ(w.meaning.cells[kHealth].health.support, c.counts ? 1 : 0);
  }
}

TEST(MeaningHealth, EvidenceWaitsWhileThePlayerIsAway) {
  for (const auto& [away, counted] : {std::pair{15, true}, std::pair{16, false}}) {
    World w;
    w.ram[kHealth] = 5;
    w.step(3);
    w.remove_player();
    w.step(away - 1);
    --w.ram[kHealth];  // falls without a contact: held against it, if anything is learned
    w.step();
    EXPECT_EQ(w.meaning.cells[kHealth].health.contradictions, counted ? 1 : 0) << away << " frames away";
  }
}

TEST(MeaningHealth, ShadowOamCoordinatesAreNotCounters) {
  // Byte 0x203 is a shadow-OAM X; it follows the enemy's x down as it walks into the player.
  World w;
  w.ram[0x203] = 120;
  w.place(7, 120, 100);
  w.step(3);
  for (int hits = 0; hits < 3; ++hits) {
    w.place(7, 112, 100);
    w.ram[0x203] = 112;
    w.step();
    w.place(7, 111, 100);
    w.ram[0x203] = 111;
    w.step();
    w.place(7, 120, 100);
    w.ram[0x203] = 120;
    w.step(12);
  }
  EXPECT_FALSE(w.meaning.health.learned);
  EXPECT_EQ(w.meaning.cells[0x203].health.support, 0);
}

TEST(MeaningScore, GemsVanishingTeachTheScore) {
  World w;
  w.step(2);
  w.collect(20, kScore, 10);
  EXPECT_EQ(w.report()["score"]["status"], "unknown");
  w.step(10);
  w.collect(21, kScore, 10);
  nlohmann::json s = w.report()["score"];
  ASSERT_EQ(s["status"], "likely");
  EXPECT_EQ(s["value"], 20);
  EXPECT_EQ(w.report()["score_gain_now"], 0) << "not learned on the frame before";
  w.step(10);
  w.collect(22, kScore, 15);
  EXPECT_EQ(w.report()["score"]["value"], 35);
  EXPECT_EQ(w.report()["score_gain_now"], 15);
  EXPECT_EQ(w.meaning.score_gain, w.frame);
  w.step();
  EXPECT_EQ(w.report()["score_gain_now"], 0);
  EXPECT_EQ(w.meaning.label(w.entity(World::kPlayer)), "player");
}

TEST(MeaningScore, RisesWithoutAGemDoNotCount) {
  World w;
  w.step(2);
  for (int i = 0; i < 3; ++i) {
    w.ram[kScore] = static_cast<std::uint8_t>(w.ram[kScore] + 10);
    w.step(12);
  }
  EXPECT_FALSE(w.meaning.score.learned);
  EXPECT_EQ(w.meaning.cells[kScore].score.contradictions, 3);
}

TEST(MeaningScore, SixteenBitWrapCountsAsOneWord) {
  World w;
  w.ram[kScore] = 0xFE;
  w.step(2);
  w.collect(20, kScore, 1);  // 0x00FE -> 0x00FF
  w.step(10);
  w.collect(21, kScore, 1);  // 0x00FF -> 0x0100: low byte wraps, high byte carries
  EXPECT_TRUE(w.meaning.cells[kScore].wide);
  ASSERT_TRUE(w.meaning.score.learned) << w.report().dump();
  EXPECT_EQ(w.meaning.score.address, kScore);
  EXPECT_EQ(w.meaning.score.value, 0x0100);
  w.step(10);
  w.collect(22, kScore, 5);  // 0x0100 -> 0x0105, low byte only
  EXPECT_EQ(w.report()["score"]["value"], 0x0105);
  EXPECT_EQ(w.report()["score_gain_now"], 5);
}

TEST(MeaningScore, RiseOfMoreThan1000Contradicts) {
  World w;
  w.ram[kScore] = 0xFF;
  w.step(2);
  w.collect(20, kScore, 1);  // the carry makes the address a 16-bit word
  ASSERT_TRUE(w.meaning.cells[kScore].wide);
  w.step(10);
  w.collect(21, kScore, 1001);
  EXPECT_EQ(w.meaning.cells[kScore].score.support, 1);
  EXPECT_EQ(w.meaning.cells[kScore].score.contradictions, 1);
  w.step(10);
  w.collect(22, kScore, 1000);
  EXPECT_EQ(w.meaning.cells[kScore].score.support, 2);
}

TEST(MeaningOutcome, HealthDepletedAndPlayerAbsentIsALikelyLoss) {
  World w = with_health(3);
  w.step(12);
  w.place(7, 110, 100);
  w.step();
  w.ram[kHealth] = 0;
  w.step();
  const std::uint64_t damaged = w.frame;
  ASSERT_TRUE(w.meaning.damage_now);
  EXPECT_EQ(w.report()["pending"], true);
  w.remove_player();
  w.remove(7);
  while (w.frame < damaged + 59) w.step();
  EXPECT_EQ(w.report()["outcome"], "unknown") << "59 frames are not enough";
  w.step();
  nlohmann::json r = w.report();
  EXPECT_EQ(r["outcome"], "likely_loss");
  EXPECT_EQ(r["evidence"], "health depleted and player absent");
  EXPECT_EQ(r["pending"], false);
  w.step(30);
  EXPECT_EQ(w.report()["outcome"], "likely_loss");
  w.place_player(100, 100);
  w.step();
  EXPECT_EQ(w.report()["outcome"], "unknown") << "the player is back";
  EXPECT_EQ(w.report()["pending"], false);
}

// A loss needs health stepped down to 0: the known health falling to 0 with nothing shown
// still depletes it after a counted step, while a byte that took one step is a flag.
TEST(MeaningOutcome, ALossNeedsAStepDownToZero) {
  struct Case {
    std::uint8_t start;  // health before the two hits that teach it
    bool touched;        // the enemy touches the player for the last drop
    bool loss;
    std::string_view why;
  };
  const Case cases[] = {
      {3, true, true, "3, 2, 1, then 0 by a touch"},
      {3, false, true, "3, 2, 1, then 0 with nothing shown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    World w = with_health(c.start);
    w.step(12);
    if (c.touched) w.place(7, 110, 100);
    w.step();
    w.ram[kHealth] = 0;
    w.step();
    w.remove_player();
    w.remove(7);
    w.step(70);
    EXPECT_EQ(w.report()["outcome"], c.loss ? "likely_loss" : "unknown") << w.report().dump();
  }
  // A flag: 0, 1 on a touch, 0 again a frame later. Even if it were the only byte to learn from,
  // its fall to 0 is one step after a rise.
  World w;
  w.place(7, 160, 100);
  w.step(3);
  for (int hit = 0; hit < 3; ++hit) {
    w.place(7, 110, 100);
    w.ram[0x41] = 1;
    w.step(12);
    w.ram[0x41] = 0;
    w.step();
    w.place(7, 160, 100);
    w.step(20);
  }
  w.remove_player();
  w.step(70);
  EXPECT_EQ(w.report()["outcome"], "unknown") << w.report().dump();
}

// Sprites that show where the player was after it went are the player, not recognised for now
// (it curled up, or changed shape as it fell); the enemy that was already there is not.
TEST(MeaningOutcome, APlayerNotRecognisedIsNotGone) {
  struct Case {
    std::uint64_t id;  // the object where the player was
    bool loss;
    std::string_view why;
  };
  const Case cases[] = {
      {50, false, "new sprites where the player was"},
      {7, true, "the enemy that hit it, standing there"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    World w = with_health(3);
    w.step(12);
    w.place(7, 104, 100);
    w.step();
    w.ram[kHealth] = 0;
    w.step();
    w.remove_player();
    w.place(c.id, 100, 100, 16, 16, 4);
    w.step(70);
    EXPECT_EQ(w.report()["outcome"], c.loss ? "likely_loss" : "unknown") << w.report().dump();
  }
}

TEST(MeaningOutcome, HealthAtZeroWithThePlayerStillThereIsNoLoss) {
  World w = with_health(3);
  w.step(12);
  w.place(7, 110, 100);
  w.step();
  w.ram[kHealth] = 0;
  w.step();
  w.place(7, 160, 100);
  w.step(200);
  EXPECT_EQ(w.report()["outcome"], "unknown");
  EXPECT_EQ(w.report()["pending"], true) << "a death animation may still end in a game over";
  w.step(101);
  EXPECT_EQ(w.report()["outcome"], "unknown");
  EXPECT_EQ(w.report()["pending"], false) << "given up after 300 frames";
}

TEST(MeaningBoss, StrikesCountWithin16FramesOfThePress) {
  for (const auto& [late, counted] : {std::pair{15, true}, std::pair{16, false}}) {
    BossFight f;
    f.start();
    f.w.ab = true;
    f.w.step();
    f.w.ab = false;
    f.w.step(late - 1);
    --f.w.ram[kBossHealth];
    f.w.step();
    EXPECT_EQ(f.w.meaning.cells[kBossHealth].boss.support, counted ? 1 : 0) << late << " frames after";
  }
}

TEST(MeaningBoss, AStrikeOnAnotherTargetStartsTheBossEvidenceAfresh) {
  BossFight f;
  f.start();
  f.strike();
  f.w.step(10);
  ASSERT_EQ(f.w.meaning.cells[kBossHealth].boss.support, 1);
  ASSERT_EQ(f.w.meaning.cells[kBossHealth].boss.ids[0], 30u);
  // Another large object takes the first one's place and stays long enough to be the target.
  f.w.remove(30);
  f.w.place(31, 180, 60, 32, 32, 16);
  f.w.step(45);
  f.strike();
  f.w.step(10);
  const Tally& t = f.w.meaning.cells[kBossHealth].boss;
  EXPECT_EQ(t.support, 1) << "the strikes on 30 no longer count";
  EXPECT_EQ(t.ids, (std::array<std::uint64_t, 4>{31, 0, 0, 0}));
  EXPECT_FALSE(f.w.meaning.boss.has_value());
}

TEST(MeaningBoss, TwoStrikesRecogniseTheBoss) {
  BossFight f;
  f.start();
  EXPECT_EQ(f.w.meaning.label(f.w.entity(30)), "enemy?");
  f.strike();
  f.w.step(10);
  EXPECT_FALSE(f.w.meaning.boss.has_value());
  f.strike();
  f.w.step(10);
  ASSERT_TRUE(f.w.meaning.boss.has_value()) << f.w.report().dump();
  EXPECT_EQ(*f.w.meaning.boss, 30u);
  EXPECT_EQ(f.w.meaning.label(f.w.entity(30)), "boss?");
  nlohmann::json b = f.w.report()["boss"];
  EXPECT_EQ(b["id"], 30);
  EXPECT_EQ(b["health"]["status"], "likely");
  EXPECT_EQ(b["health"]["value"], 1);
}

TEST(MeaningBoss, DepletedBossThatVanishesWithPointsIsALikelyWin) {
  BossFight f;
  f.recognise();
  f.strike(50);
  EXPECT_EQ(f.w.meaning.boss_health.value, 0);
  EXPECT_EQ(f.w.meaning.score_gain, f.w.frame);
  f.w.step(5);
  f.w.remove(30);
  f.w.step();
  const std::uint64_t gone = f.w.frame;
  EXPECT_FALSE(f.w.meaning.boss.has_value());
  EXPECT_EQ(f.w.report()["pending"], true);
  while (f.w.frame < gone + 59) f.w.step();
  EXPECT_EQ(f.w.report()["outcome"], "unknown");
  f.w.step();
  nlohmann::json r = f.w.report();
  EXPECT_EQ(r["outcome"], "likely_win");
  EXPECT_EQ(r["evidence"], "boss depleted, disappeared and score increased");
}

TEST(MeaningBoss, NewLargeObjectOrDamageCancelsTheWin) {
  for (const bool damage : {false, true}) {
    SCOPED_TRACE(damage ? "damage" : "new boss");
    BossFight f;
    f.recognise();
    f.strike(50);
    f.w.remove(30);
    f.w.step();
    EXPECT_EQ(f.w.report()["pending"], true);
    if (damage) {
      f.w.place(7, 110, 100);
      f.w.step();
      --f.w.ram[kHealth];
      f.w.step();
      f.w.place(7, 160, 100);
    } else {
      f.w.place(31, 180, 60, 32, 32, 16);
    }
    f.w.step(100);
    EXPECT_EQ(f.w.report()["outcome"], "unknown");
    EXPECT_EQ(f.w.report()["pending"], false);
  }
}

TEST(MeaningBoss, VanishingWithoutDepletionIsNoWin) {
  BossFight f;
  f.recognise();
  f.w.remove(30);
  f.w.step(100);
  EXPECT_EQ(f.w.report()["outcome"], "unknown");
  EXPECT_FALSE(f.w.meaning.boss.has_value());
  EXPECT_FALSE(f.w.meaning.boss_health.learned);
  EXPECT_EQ(f.w.meaning.cells[kBossHealth].boss, Tally{});
}

}  // namespace
}  // namespace meaning
