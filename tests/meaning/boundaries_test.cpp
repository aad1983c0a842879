// Meaning at the edges of its rules, where a rule off by one changes what a player sees: the
// stack page's last byte, health that rises after hits, the enemy rule, points with and
// without a player, and the frame counts behind a likely loss and a likely win.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "meaning/meaning.hpp"
#include "scene_world.hpp"

namespace meaning {
namespace {

using testing::BossFight;
using testing::kBossHealth;
using testing::kHealth;
using testing::kScore;
using testing::World;

TEST(MeaningBoundaries, TheStackPageIsNeverACounterToItsLastByte) {
  struct Case {
    std::size_t address;
    bool learned;
    const char* why;
  };
  const Case cases[] = {
      {0x0FF, true, "the byte below the stack page"},
      {0x100, false, "the first byte of the stack page"},
      {0x1FF, false, "the last byte of the stack page"},
      {0x200, true, "the byte above it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    World w;
    w.ram[c.address] = 9;
    w.place(7, 160, 100);
    w.step(3);
    w.hit(7, c.address);
    w.step(10);
    w.hit(7, c.address);
    EXPECT_EQ(w.meaning.health.learned, c.learned);
    if (c.learned) {
      EXPECT_EQ(w.meaning.health.address, c.address);
    }
  }
}

// A pick-up raises health; that fits only once two hits were counted and while the player
// touches something (the pick-up), or from 0 before any hit (a refill).
TEST(MeaningHealth, ARiseFitsHealthFromZeroOrAsAPickUpAfterTwoHits) {
  struct Case {
    int hits;
    std::uint8_t start;
    std::uint8_t rise_to;
    bool touching;  // an object touches the player on the frame of the rise
    bool contradicts;
    const char* why;
  };
  const Case cases[] = {
      {0, 0, 5, false, false, "a refill from 0"},
      {0, 5, 6, false, true, "a rise with no hit counted"},
      {1, 9, 9, true, true, "a rise after one hit"},
      {2, 9, 8, true, false, "a pick-up after two hits"},
      {2, 9, 8, false, true, "a rise after two hits that nothing touched for"},
      {2, 9, 129, true, true, "a rise past 128"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    World w;
    w.ram[kHealth] = c.start;
    w.place(7, 160, 100);
    w.step(3);
    for (int i = 0; i < c.hits; ++i) {
      w.hit(7, kHealth);
      w.step(10);
    }
    const std::uint16_t before = w.meaning.cells[kHealth].health.contradictions;
    if (c.touching) w.place(9, 112, 104);
    w.ram[kHealth] = c.rise_to;
    w.step();
    EXPECT_EQ(w.meaning.cells[kHealth].health.contradictions - before, c.contradicts ? 1 : 0);
    if (c.hits == 2 && !c.contradicts) {
      ASSERT_TRUE(w.meaning.health.learned) << "a pick-up made health unknown";
      EXPECT_EQ(w.meaning.health.value, c.rise_to);
    }
  }
}

// An object that never moves (spikes, say) is an enemy once it is among the last four that
// hurt the player twice; once is not enough.
TEST(MeaningEnemies, AStillObjectIsAnEnemyOnceItHurtTwice) {
  struct Case {
    std::uint64_t second;  // the object bumped into the second time
    bool first_enemy;
    const char* why;
  };
  const Case cases[] = {
      {7, true, "the same object twice"},
      {8, false, "two objects once each"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    World w;
    w.ram[kHealth] = 9;
    w.place(7, 150, 100);
    w.place(8, 150, 180);
    w.step(3);
    w.bump(7, kHealth);
    w.step(10);
    w.bump(c.second, kHealth);
    ASSERT_TRUE(w.meaning.health.learned) << w.meaning.report().dump();
    EXPECT_EQ(w.meaning.sighting(7)->enemy, c.first_enemy);
    EXPECT_FALSE(w.meaning.sighting(8)->enemy);
    EXPECT_EQ(w.meaning.label(w.entity(7)), c.first_enemy ? "enemy?" : "object");
  }
}

// A touched gem that goes is a score event only while there is a player to have taken it.
TEST(MeaningScore, AGemThatGoesCountsOnlyWithAPlayer) {
  for (const bool player_stays : {true, false}) {
    SCOPED_TRACE(player_stays ? "the player is there" : "the player went with the gem");
    World w;
    w.step(2);
    w.place(20, 112, 104);
    w.step();
    w.remove(20);
    if (!player_stays) w.remove_player();
    w.add_points(kScore, 10);
    w.step();
    EXPECT_EQ(w.meaning.cells[kScore].score.support, player_stays ? 1 : 0);
    EXPECT_EQ(w.meaning.cells[kScore].score.contradictions, player_stays ? 0 : 1);
  }
}

// Points come a few frames before or after the pick-up's sprite goes; a touched object that
// goes long after the touch began (a frozen game over, then a fresh start) was no pick-up.
TEST(MeaningScore, PointsWithinThreeFramesOfAFreshPickUp) {
  struct Case {
    int touch;       // frames the gem touches the player before it goes
    int rise_after;  // frames from the gem going to the points (negative: before it goes)
    bool counts;
    const char* why;
  };
  const Case cases[] = {
      {1, 0, true, "on the frame it goes"},         {1, -1, true, "a frame before it goes"},
      {1, 3, true, "three frames after"},           {1, 4, false, "four frames after"},
      {5, -4, false, "four frames before"},         {30, 0, true, "after a touch of 30 frames"},
      {32, 0, false, "after a touch of 32 frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    World w;
    w.step(20);
    w.place(20, 112, 104);
    for (int f = -c.touch; f < 12; ++f) {
      if (f == 0) w.remove(20);
      if (f == c.rise_after) w.add_points(kScore, 10);
      w.step();
    }
    EXPECT_EQ(w.meaning.cells[kScore].score.support, c.counts ? 1 : 0);
    EXPECT_EQ(w.meaning.cells[kScore].score.contradictions, c.counts ? 0 : 1);
  }
}

// A player that blinks after a hit still takes what it touches while it is off for a frame;
// its first absence carries nothing (it may have gone with the gem, see above).
TEST(MeaningScore, APickUpWhileThePlayerBlinksCounts) {
  World w;
  w.step(20);
  w.place(20, 112, 104);
  for (int blink = 0; blink < 3; ++blink) {  // off a frame, on a frame
    w.remove_player();
    w.step();
    w.place_player(100, 100);
    w.step();
  }
  w.remove_player();
  w.remove(20);
  w.add_points(kScore, 10);
  w.step();
  EXPECT_EQ(w.meaning.cells[kScore].score.support, 1);
  EXPECT_EQ(w.meaning.cells[kScore].score.contradictions, 0);
}

// Beside a score, a pick-up moves other bytes: the new place of the food that was eaten (a rise
// as regular as the points, but never by the same amount twice) and a flag that is back at 0 a
// frame later. The points win; neither of the others is ever the score.
TEST(MeaningScore, PointsRiseByTheSameAmountAndStay) {
  constexpr std::size_t kPlace = 0x70, kFlag = 0x71;
  World w;
  w.ram[kPlace] = 40;
  w.step(20);
  const int places[] = {96, 130, 200};
  for (int food = 0; food < 3; ++food) {
    w.place(20 + static_cast<std::uint64_t>(food), 112, 104);
    w.step();
    w.remove(20 + static_cast<std::uint64_t>(food));
    w.add_points(kScore, 1);
    w.ram[kPlace] = static_cast<std::uint8_t>(places[food]);
    w.ram[kFlag] = 1;
    w.step();
    w.ram[kFlag] = 0;
    w.step(15);
    if (food == 0) continue;
    ASSERT_TRUE(w.meaning.score.learned) << "after food " << food << ": " << w.meaning.report().dump();
    EXPECT_EQ(w.meaning.score.address, kScore);
  }
  EXPECT_EQ(w.meaning.cells[kScore].score.support, 3);
  EXPECT_EQ(w.meaning.cells[kPlace].score.support, 3) << "as good as the points but for the amount";
  EXPECT_GT(w.meaning.cells[kFlag].score.contradictions, 0);
}

// A value that stood less than 10 frames before it fell is a flag or a timer, not health; and
// late in a touch the player stands still in, a byte that had not answered it yet is not health.
TEST(MeaningHealth, ADropCountsWhenTheValueStoodAndTheTouchIsFresh) {
  struct Case {
    int stood;  // frames the byte held its value before the drop
    int touch;  // frames the enemy touched the player before the drop
    bool counts;
    const char* why;
  };
  const Case cases[] = {
      {10, 1, true, "stood 10 frames"},
      {9, 1, false, "stood 9 frames"},
      {40, 30, true, "30 frames into a touch the player stands still in"},
      {40, 31, false, "31 frames into it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    World w;
    w.ram[kHealth] = 8;
    w.place(7, 160, 100);
    w.step(3);
    w.ram[kHealth] = 9;  // the value the drop starts from, set on frame 4
    w.step(c.stood - c.touch);
    w.place(7, 110, 100);
    w.step(c.touch);
    --w.ram[kHealth];
    w.step();
    EXPECT_EQ(w.meaning.cells[kHealth].health.support, c.counts ? 1 : 0);
  }
}

// After health reaches 0, the loss needs the player gone for 45 frames by the time 60 have passed.
TEST(MeaningOutcome, ALossNeedsThePlayerGone45Frames) {
  struct Case {
    std::uint64_t last_seen;  // frames after the damage the player was last seen
    bool loss_at_60;
    const char* why;
  };
  const Case cases[] = {
      {15, true, "gone 45 frames at the 60th"},
      {16, false, "gone 44 frames at the 60th: one frame later"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    World w = testing::with_health(3);
    ASSERT_TRUE(w.meaning.health.learned);
    w.step(12);
    w.place(7, 110, 100);
    w.step();
    w.ram[kHealth] = 0;
    w.step();
    const std::uint64_t damaged = w.frame;
    ASSERT_TRUE(w.meaning.damage_now);
    w.place(7, 160, 100);
    while (w.frame < damaged + c.last_seen) w.step();
    w.remove_player();
    while (w.frame < damaged + 60) w.step();
    EXPECT_EQ(w.meaning.report()["outcome"], c.loss_at_60 ? "likely_loss" : "unknown");
    w.step();
    EXPECT_EQ(w.meaning.report()["outcome"], "likely_loss");
  }
}

// An emptied boss that vanishes within 12 frames of its last hit (and of the points) is a
// win suspected; a frame later it is not.
TEST(MeaningBoss, AWinNeedsTheBossGoneWithin12Frames) {
  for (const std::uint64_t gone_after : {std::uint64_t{12}, std::uint64_t{13}}) {
    SCOPED_TRACE(gone_after);
    BossFight f;
    f.to_last_strike();
    ASSERT_EQ(f.w.meaning.boss, BossFight::kBoss) << f.w.meaning.report().dump();
    ASSERT_EQ(f.w.meaning.boss_health.value, 0);
    ASSERT_EQ(f.w.meaning.score_gain, f.w.frame);
    const std::uint64_t struck = f.w.frame;
    while (f.w.frame < struck + gone_after - 1) f.w.step();
    f.w.remove(BossFight::kBoss);
    f.w.step();
    const bool win = gone_after == 12;
    EXPECT_EQ(f.w.meaning.report()["pending"], win);
    f.w.step(60);
    EXPECT_EQ(f.w.meaning.report()["outcome"], win ? "likely_win" : "unknown");
  }
}

}  // namespace
}  // namespace meaning
