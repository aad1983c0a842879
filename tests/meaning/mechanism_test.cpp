// Meaning on fixtures that each show one way the correlation rules went wrong on games they
// had not seen (roms/mng_*.s, the truth in each source): the life counter is learned from the
// right byte, with the console's own copies asked where the game shows nothing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>

#include "meaning/meaning.hpp"
#include "nes/console.hpp"
#include "rom_file.hpp"

namespace meaning {
namespace {

// A fixture cartridge played from power-on, the pad as each frame asks, the observer and Meaning
// beside it; the trials run in place, so that their answers come at the same frames every run.
class Played {
 public:
  explicit Played(const std::string& rom)
      : loaded_(nes::Console::load(test_support::read_rom(std::string(MEANING_ROMS) + "/" + rom + ".nes"))) {
    m.lab_run = LabRun::Inline;
  }
  bool loaded() const { return loaded_.has_value(); }
  std::string error() const { return loaded_ ? std::string() : loaded_.error(); }
  nes::Console& console() { return *loaded_; }
  // The next frame, with `buttons` held on player one's pad; false when the console could not run it.
  bool step(std::uint8_t buttons = 0) {
    ++frame;
    loaded_->set_buttons(0, buttons);
    if (!loaded_->run_frame()) return false;
    observer.update(*loaded_, frame, false);
    m.update(frame, *loaded_, observer, false);
    return true;
  }

  observe::Observer observer;
  Meaning m;
  std::uint64_t frame = 0;

 private:
  base::Result<nes::Console> loaded_;
};

TEST(MeaningMechanism, LifeIsLearnedFromTheRightByte) {
  struct Case {
    const char* rom;
    std::uint64_t life;  // CPU address of the truth
    std::string_view why;
  };
  const Case cases[] = {
      {"mng_shadow", 0x43, "a life byte at 3 mod 4 that meets the player's x, outside the sprite page"},
      {"mng_neighbour", 0x40, "a life byte whose next byte counts up on the same frame"},
      {"mng_cart", 0x6010, "a life byte in the cartridge RAM"},
      {"mng_push", 0x40, "hits that come long into a still touch, on a life the game shows"},
      {"mng_banner", 0x40, "beside a byte the game shows that stepped down once, on a touch that hurt nobody"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Played p(c.rom);
    ASSERT_TRUE(p.loaded()) << p.error();
    nes::Console& console = p.console();
    Meaning& m = p.m;
    std::uint64_t wrong = 0;  // frames on which another byte was taken for life
    for (std::uint64_t frame = 1; frame <= 900; ++frame) {
      ASSERT_TRUE(p.step());
      if (m.health.learned && m.health.address != c.life) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << c.rom;
    EXPECT_TRUE(m.health.learned) << c.rom << " " << m.report().dump();
    if (!m.health.learned) continue;
    EXPECT_EQ(m.health.value, console.peek(static_cast<std::uint16_t>(c.life))) << c.rom;
    EXPECT_GE(m.health.support, 2) << c.rom;
  }
}

// A counter that steps past zero to 255 on the game-over hit: a likely loss once the player is
// gone, and none while the last life (0) is still played.
TEST(MeaningMechanism, LifeWrappingPastZeroIsALoss) {
  Played p("mng_wrap");
  ASSERT_TRUE(p.loaded()) << p.error();
  nes::Console& console = p.console();
  Meaning& m = p.m;
  std::uint64_t over = 0, said = 0;
  for (std::uint64_t frame = 1; frame <= 700; ++frame) {
    ASSERT_TRUE(p.step());
    if (over == 0 && console.peek(0x1A) != 0) over = frame;
    if (said == 0 && m.outcome == kLikelyLoss) said = frame;
  }
  ASSERT_NE(over, 0u) << "the game never ended";
  EXPECT_EQ(console.peek(0x40), 255);
  ASSERT_TRUE(m.health.learned) << m.report().dump();
  EXPECT_EQ(m.health.address, 0x40u);
  ASSERT_NE(said, 0u) << m.report().dump();
  EXPECT_GT(said, over + 59) << "a loss only after the game over, and after the quiet wait";
  EXPECT_LT(said, over + 120);
  EXPECT_EQ(m.report()["evidence"], "health depleted and player absent");
}

// Thorns drawn in the background cost a life with no sprite touching the player and no blink;
// a clock beside the life in the status bar falls by itself and ends the game at zero too. The
// game's answers vouch for the life (shown, the player's fate at zero, still when left alone or
// spared by a walk) and not for the clock, so the life is learned from drops nothing on screen
// explains, and its fall to zero is the game over. The player walks over the thorns (mng_thorns)
// or stands in lava that burns it every 32 frames (mng_lava).
TEST(MeaningMechanism, HitsWithNoTouchCountForALifeTheGameVouchesFor) {
  struct Case {
    const char* rom;
    bool stands;  // walks right from frame 30 to 49 and stands; else right 100 frames, left 100
    std::uint32_t support;
  };
  for (const Case& c : {Case{"mng_thorns", false, 5}, Case{"mng_lava", true, 4}}) {
    SCOPED_TRACE(c.rom);
    Played p(c.rom);
    ASSERT_TRUE(p.loaded()) << p.error();
    nes::Console& console = p.console();
    Meaning& m = p.m;
    std::uint64_t wrong = 0, learned = 0, over = 0, said = 0;
    std::size_t most_touching = 0;
    for (std::uint64_t frame = 1; frame <= 600; ++frame) {
      const bool walking = frame >= 30 && (!c.stands || frame < 50);
      const bool right = walking && (frame - 30) % 200 < 100;
      ASSERT_TRUE(p.step(!walking ? 0 : right ? nes::kButtonRight : nes::kButtonLeft));
      most_touching = std::max(most_touching, m.touching.size());
      if (m.health.learned && m.health.address != 0x40) ++wrong;
      if (m.health.learned && learned == 0) learned = frame;
      if (over == 0 && console.peek(0x1A) != 0) over = frame;
      if (said == 0 && m.outcome == kLikelyLoss) said = frame;
    }
    EXPECT_EQ(most_touching, 0u) << "nothing ever touches the player";
    EXPECT_EQ(wrong, 0u) << "another byte was taken for life";
    ASSERT_NE(over, 0u) << "the thorns never ended the game";
    EXPECT_EQ(console.peek(0x40), 0);
    ASSERT_TRUE(m.health.learned) << m.report().dump();
    EXPECT_EQ(m.health.address, 0x40u);
    EXPECT_LT(learned, over) << "life is known before the game over";
    EXPECT_GE(m.health.support, c.support) << "the burns and steps onto the thorns counted";
    EXPECT_NE(m.cells[0x44].answer & kAnswerTicks, 0) << "the clock falls by itself";
    EXPECT_EQ(m.cells[0x44].health.support, 0);
    ASSERT_NE(said, 0u) << m.report().dump();
    EXPECT_GT(said, over + 59);
    EXPECT_LT(said, over + 120);
  }
}

// The same thorns, one strip now a switch that drops a rock on a foe: the foe's life is shown,
// drops with nothing touching the player, and at zero the foe goes, but the player stays as it
// was, so the game does not vouch for it as the player's life. The foe stands far away (mng_foe)
// or, a boss, right beside the player whenever it is hurt (mng_boss).
TEST(MeaningMechanism, AFoeHurtWithNoTouchIsNoLifeOfThePlayer) {
  struct Case {
    const char* rom;
    std::uint64_t period;  // from frame 30 walks right for 100 frames, stands, walks left the last 100
    std::uint64_t frames;
  };
  for (const auto& [rom, period, frames] : {Case{"mng_foe", 200, 560}, Case{"mng_boss", 260, 700}}) {
    SCOPED_TRACE(rom);
    Played p(rom);
    ASSERT_TRUE(p.loaded()) << p.error();
    nes::Console& console = p.console();
    Meaning& m = p.m;
    std::uint64_t wrong = 0;
    for (std::uint64_t frame = 1; frame <= frames; ++frame) {
      const std::uint64_t phase = (frame + period - 30) % period;
      const std::uint8_t buttons = phase < 100 ? nes::kButtonRight : phase >= period - 100 ? nes::kButtonLeft : 0;
      ASSERT_TRUE(p.step(frame >= 30 ? buttons : 0));
      if (m.health.learned && m.health.address != 0x40) ++wrong;
    }
    ASSERT_LE(console.peek(0x48), 1) << "the rocks fell";
    EXPECT_EQ(wrong, 0u);
    EXPECT_NE(m.cells[0x48].answer & kAnswerShown, 0);
    EXPECT_NE(m.cells[0x48].answer & kAnswerFate, 0) << "at zero the foe goes";
    EXPECT_EQ(m.cells[0x48].answer & kAnswerNear, 0) << "but the player stays as it was";
    EXPECT_EQ(m.cells[0x48].health.support, 0);
    ASSERT_TRUE(m.health.learned) << m.report().dump();
    EXPECT_EQ(m.health.address, 0x40u);
    EXPECT_NE(m.cells[0x40].answer & kAnswerNear, 0) << "the player's own life: at zero the player goes";
  }
}

// A byte worked out afresh every frame steps down after each touch to 0, and then the player goes
// (a round ends without a loss). Correlations alone take it for a life run out; the game's answer
// (it writes the byte back at once) refutes it, so it is never learned and no loss is said.
TEST(MeaningMechanism, ARefutedByteGivesNoLoss) {
  Played p("mng_decoy");
  ASSERT_TRUE(p.loaded()) << p.error();
  nes::Console& console = p.console();
  Meaning& asking = p.m;
  Meaning guessing;
  std::uint64_t over = 0, guessed = 0;
  for (std::uint64_t frame = 1; frame <= 700; ++frame) {
    // An answer of a trial run in place is taken on the next frame and weighs from the one after.
    const bool answered = asking.cells.size() > 0x45 && (asking.cells[0x45].answer & kAnswerHeard) != 0;
    ASSERT_TRUE(p.step());
    guessing.update(frame, console.view().ram, p.observer, false);
    if (over == 0 && console.peek(0x1A) != 0) over = frame;
    if (guessed == 0 && guessing.outcome) guessed = frame;
    EXPECT_FALSE(answered && asking.health.learned && asking.health.address == 0x45) << "frame " << frame;
    EXPECT_FALSE(asking.outcome.has_value()) << "frame " << frame << " " << asking.report().dump();
  }
  ASSERT_NE(over, 0u) << "the round never ended";
  EXPECT_EQ(console.peek(0x45), 0);
  EXPECT_NE(asking.cells[0x45].answer & kAnswerRefuted, 0);
  EXPECT_GT(guessed, over) << "without asking, the byte's fall to 0 reads as a loss";
  EXPECT_EQ(guessing.outcome, kLikelyLoss);
}

// A game over that keeps the player drawn: the picture holds still until a button starts a new
// run. The game's answer on copies (left alone nothing moves; a press starts a new run that sets
// the counter afresh) is the loss, with the life run out (mng_frozen) or, where no life is known,
// with the learned score that the new run takes back to 0 (mng_runner). A pause, which freezes the
// scene as well, is none: the run goes on after it with its score. The loss holds while the scene
// does and is withdrawn when the new run moves. A prompt blinking on the waiting screen (mng_blink,
// mng_blink_pause) leaves the rest of the scene still: the same answers.
TEST(MeaningMechanism, AFrozenGameOverThatWaitsForANewRunIsALoss) {
  struct Case {
    const char* rom;
    std::uint8_t restart;      // the button that starts a new run
    std::uint64_t press;       // frame it is pressed on
    std::uint64_t pause_from;  // Start pressed on these two frames (0: no pause)
    std::uint64_t pause_to;
    const char* evidence;
  };
  const Case cases[] = {
      {"mng_frozen", nes::kButtonStart, 600, 0, 0, "health depleted and scene frozen until a restart"},
      {"mng_runner", nes::kButtonA, 600, 300, 380, "scene frozen until a restart resets the score"},
      // The same with a prompt blinking on the waiting screens, the pause's as well.
      {"mng_blink", nes::kButtonStart, 600, 0, 0, "health depleted and scene frozen until a restart"},
      {"mng_blink_pause", nes::kButtonA, 600, 300, 380, "scene frozen until a restart resets the score"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rom);
    Played p(c.rom);
    ASSERT_TRUE(p.loaded()) << p.error();
    nes::Console& console = p.console();
    Meaning& m = p.m;
    std::uint64_t over = 0, said = 0, paused_said = 0, after_restart = 0;
    std::string evidence;
    for (std::uint64_t frame = 1; frame <= 700; ++frame) {
      std::uint8_t buttons = 0;
      if (frame == c.press || frame == c.pause_from || frame == c.pause_to) {
        buttons = frame == c.press ? c.restart : nes::kButtonStart;
      }
      ASSERT_TRUE(p.step(buttons));
      if (over == 0 && console.peek(0x1A) != 0) over = frame;
      const bool loss = m.outcome == kLikelyLoss;
      if (loss && said == 0) {
        said = frame;
        evidence = m.report()["evidence"];
      }
      if (loss && frame > c.pause_from && frame < c.pause_to + 30) ++paused_said;
      if (loss && frame > c.press + 5) ++after_restart;
      ASSERT_TRUE(frame <= 30 || p.observer.player()) << "frame " << frame << ": the player stays drawn";
    }
    ASSERT_NE(over, 0u) << "the run never ended";
    EXPECT_LT(over, c.press);
    ASSERT_NE(said, 0u) << m.report().dump();
    EXPECT_GT(said, over + 29) << "the scene must have held still a while";
    EXPECT_LT(said, c.press);
    EXPECT_EQ(evidence, c.evidence);
    EXPECT_EQ(paused_said, 0u) << "a pause is no loss";
    EXPECT_EQ(after_restart, 0u) << "the new run takes the loss back";
    EXPECT_EQ(console.peek(0x1A), 0) << "a new run began";
  }
}

// A score stored as the tile codes of its digits is read as the number they spell: the last
// digit's wrap from '9' to '0' is a point gained, not a fall, and the digits' first step from
// nothing to '0' when the level starts is no evidence against it.
TEST(MeaningMechanism, DigitTilesAreReadAsANumber) {
  Played p("mng_digits");
  ASSERT_TRUE(p.loaded()) << p.error();
  nes::Console& console = p.console();
  Meaning& m = p.m;
  const auto number = [&] {
    int n = 0;
    for (std::uint16_t a = 0x50; a <= 0x53; ++a) n = n * 10 + (console.peek(a) - 48);
    return n;
  };
  std::uint32_t gained = 0;
  for (std::uint64_t frame = 1; frame <= 900; ++frame) {
    ASSERT_TRUE(p.step());
    gained += m.score_gain_now;
  }
  ASSERT_GE(number(), 12) << "the coins carried into the tens";
  ASSERT_TRUE(m.score.learned) << m.report().dump();
  EXPECT_EQ(m.score.address, 0x53u);
  EXPECT_EQ(m.score.value, number());
  EXPECT_TRUE(m.cells[0x53].digits);
  EXPECT_EQ(m.cells[0x53].score.contradictions, 0)
      << "neither the level start nor the carry is held against it";
  EXPECT_GE(gained, 1u);
}

// Waves of three bullets hit the player at once (no single contact ever), and points come as a
// wave leaves the screen far from the player (nothing touched goes). The game shows both in its
// status bar, and the answers let the crowd's hits and the untouched points count.
TEST(MeaningMechanism, CrowdHitsAndPointsWithNothingVanishing) {
  Played p("mng_crowd");
  ASSERT_TRUE(p.loaded()) << p.error();
  nes::Console& console = p.console();
  Meaning& m = p.m;
  std::size_t most_touching = 0;
  for (std::uint64_t frame = 1; frame <= 900; ++frame) {
    ASSERT_TRUE(p.step());
    most_touching = std::max(most_touching, m.touching.size());
    ASSERT_FALSE(m.contact.set) << "frame " << frame << ": a bullet touched alone";
  }
  EXPECT_GE(most_touching, 2u) << "the bullets touch together";
  ASSERT_GE(console.peek(0x30), 4) << "waves passed";
  ASSERT_TRUE(m.health.learned) << m.report().dump();
  EXPECT_EQ(m.health.address, 0x40u);
  EXPECT_EQ(m.health.value, console.peek(0x40));
  ASSERT_TRUE(m.score.learned) << m.report().dump();
  EXPECT_EQ(m.score.address, 0x30u);
  EXPECT_EQ(m.score.value, console.peek(0x30));
}

// A piece that lands turns into background: its sprite vanishes on the tray as the stack byte in
// the middle of the screen steps up. The game shows its real points along the top edge, so a byte
// drawn as a compact cell in the middle is a playfield cell, never the score, however often it
// rises with a vanishing.
TEST(MeaningMechanism, APieceThatLandsScoresNothing) {
  Played p("mng_landing");
  ASSERT_TRUE(p.loaded()) << p.error();
  int landings = 0;
  std::size_t settled = 0;  // this game draws no background: nothing turns into it
  std::uint64_t wrong = 0;  // the first frame after the stack's answer that it was the score
  while (p.frame < 2000) {
    const int stack = p.console().peek(0x31);
    // Once the game was asked about the stack, its answer must keep it from the score: the
    // answer of a trial run in place is taken on the next frame and weighs from the one after.
    const std::uint64_t asked = p.m.cells.size() > 0x31 ? p.m.cells[0x31].asked : 0;
    const bool answered = asked != 0 && p.frame > asked;  // the frame to run is p.frame + 1
    ASSERT_TRUE(p.step());
    if (p.console().peek(0x31) != stack) ++landings;
    settled += p.observer.settled.size();
    if (answered && p.m.score.learned && p.m.score.address != 0x30u && !wrong) wrong = p.frame;
  }
  EXPECT_GE(landings, 10) << "pieces landed";
  EXPECT_EQ(settled, 0u) << "a sprite that went over the bare backdrop taken for background";
  EXPECT_EQ(wrong, 0u) << "the stack was taken for the score";
  ASSERT_TRUE(p.m.score.learned) << p.m.report().dump();
  EXPECT_EQ(p.m.score.address, 0x30u);
  EXPECT_EQ(p.m.score.value, 16) << "a point at frame 150 and every 120 frames after";
}

// Life drawn as a bar in the middle of the screen (no status bar along an edge), and a byte that
// steps down with it on the very same frames but that nothing draws or reads: copies in
// lock-step, of which the game answers for life with its picture and for the other with silence.
TEST(MeaningMechanism, OfLockStepCopiesTheOneTheGameDrawsIsLife) {
  Played p("mng_midbar");
  ASSERT_TRUE(p.loaded()) << p.error();
  while (p.frame < 900) ASSERT_TRUE(p.step());
  ASSERT_TRUE(p.m.health.learned) << p.m.report().dump();
  EXPECT_EQ(p.m.health.address, 0x40u) << "$3C steps with life, nothing draws it";
  EXPECT_EQ(p.m.health.value, 1);
}

// One bullet slot used again and again: each shot the shield takes vanishes and the same slot
// shows the next bullet at once, while a byte counting the shots steps on. That going is no
// pick-up the shot counter could be points for; the points come with time, shown in a bar.
TEST(MeaningMechanism, AReusedBulletSlotLetsNoStrayByteThrough) {
  Played p("mng_reshot");
  ASSERT_TRUE(p.loaded()) << p.error();
  std::uint64_t wrong = 0;  // the first frame another byte than the points was the score
  while (p.frame < 1200) {
    ASSERT_TRUE(p.step());
    if (p.m.score.learned && p.m.score.address != 0x30u && !wrong) wrong = p.frame;
  }
  EXPECT_GE(p.console().peek(0x31), 35) << "bullets spent on the shield";
  EXPECT_EQ(wrong, 0u) << "the shot counter was taken for the score";
  ASSERT_TRUE(p.m.score.learned) << p.m.report().dump();
  EXPECT_EQ(p.m.score.address, 0x30u);
  EXPECT_EQ(p.m.score.value, 11) << "a point every 100 of the game's frames (its first comes on the console's second)";
}

// Pieces that come to rest as background (the same block, the same colour, now drawn by the
// nametable where the sprite was) are no pick-ups: the row's cell written at that moment is
// never the score, not even in the frames before the game is asked about it, also when the
// background shows the block a frame late, and a block that changes along the bottom edge is
// still a playfield cell there.
TEST(MeaningMechanism, APieceThatComesToRestAsBackgroundScoresNothing) {
  struct Case {
    const char* rom;
    std::uint64_t late;  // frames the background shows the block after the sprite went
  };
  for (const auto& [rom, late] : {Case{"mng_settle", 0}, Case{"mng_settle_edge", 0}, Case{"mng_settle_late", 1}}) {
    SCOPED_TRACE(rom);
    Played p(rom);
    ASSERT_TRUE(p.loaded()) << p.error();
    int landings = 0, settled = 0;
    std::uint64_t wrong = 0;  // the first frame another byte than the points was taken for the score
    std::uint64_t landed = 0, asked = 0;  // the first landing, and the trial about the stack
    while (p.frame < 1200) {
      const int stack = p.console().peek(0x31);
      ASSERT_TRUE(p.step());
      if (p.console().peek(0x31) > stack && ++landings == 1) landed = p.frame;
      if (!asked && p.m.cells.size() > 0x31) asked = p.m.cells[0x31].asked;
      settled += static_cast<int>(p.observer.settled.size());
      if (p.m.score.learned && p.m.score.address != 0x30u && !wrong) wrong = p.frame;
    }
    EXPECT_GE(landings, 16) << "pieces came to rest";
    EXPECT_GE(settled, 14) << "pieces seen turning into background";
    // The game is asked about the cell on the frame its piece showed in the background (the byte
    // was written a frame before the sprite left the picture), whatever trials came just before.
    EXPECT_EQ(asked, landed + 1 + late) << "the stack was first asked about at frame " << asked;
    EXPECT_EQ(wrong, 0u) << "the stack or the column was taken for the score";
    ASSERT_TRUE(p.m.score.learned) << p.m.report().dump();
    EXPECT_EQ(p.m.score.address, 0x30u);
    EXPECT_EQ(p.m.score.value, 9) << "a point at frame 150 and every 120 frames after";
  }
}

// Points that come with time or distance and nothing vanishing, in a runner: they rise every few
// frames, too quickly for any value to hold, as a frame counter, a scroll or a song's tick does.
// The game answers for them: they show in the status bar, they stop when the run ends (the scene
// frozen until A) and a new run sets them back. A play clock that shows and stops too but goes on
// from where it stood in the next run, and a distance the game draws nowhere, are no score
// (mng_pace_clock); nor is a race's time that stops at a finish line nothing touches and that the
// next race sets back (mng_pace_finish), whose end is no loss. A is pressed every 200 frames; the
// runs end 80-100 frames in.
TEST(MeaningMechanism, PointsThatRiseWithTheRunAreTheScoreOfARun) {
  struct Case {
    const char* rom;
    bool scores;  // the distance $30 is the score the game shows
  };
  for (const Case c : {Case{"mng_pace", true}, Case{"mng_pace_clock", false}, Case{"mng_pace_finish", false}}) {
    SCOPED_TRACE(c.rom);
    Played p(c.rom);
    ASSERT_TRUE(p.loaded()) << p.error();
    std::uint64_t learned = 0, wrong = 0, runs_over = 0, losses = 0, loss_in_play = 0, gains = 0;
    bool was_over = false, was_loss = false;
    while (p.frame < 1200) {
      ASSERT_TRUE(p.step(p.frame % 200 < 3 ? nes::kButtonA : 0));
      const bool over = p.console().peek(0x1A) != 0;
      if (over && !was_over) ++runs_over;
      if (p.m.score.learned && p.m.score.address == 0x30u && !learned) learned = p.frame;
      if (p.m.score.learned && (p.m.score.address != 0x30u || !c.scores) && !wrong) wrong = p.frame;
      const bool loss = p.m.outcome == kLikelyLoss;
      if (loss && !was_loss) ++losses;
      if (loss && !over && !was_over) ++loss_in_play;  // the new run's first frame withdraws it
      was_loss = loss;
      was_over = over;
      if (p.m.score_gain_now != 0) ++gains;
    }
    EXPECT_GE(runs_over, 5u);
    EXPECT_EQ(wrong, 0u) << "frame " << wrong << ": score " << p.m.report()["score"].dump();
    EXPECT_EQ(loss_in_play, 0u) << "a loss while the run went on";
    if (!c.scores) {
      EXPECT_FALSE(p.m.score.learned) << p.m.report().dump();
      EXPECT_EQ(losses, 0u) << "no counter: no game over can be said";
      continue;
    }
    ASSERT_NE(learned, 0u) << p.m.report().dump();
    EXPECT_LT(learned, 200u) << "learned in the first run's freeze";
    EXPECT_GE(losses, 5u) << "each run's end, from the second on with the score known";
    EXPECT_GT(gains, 100u) << "points of distance counted as they come";
    ASSERT_TRUE(p.m.score.learned);
    EXPECT_EQ(p.m.score.value, p.console().peek(0x30));
  }
}

}  // namespace
}  // namespace meaning
