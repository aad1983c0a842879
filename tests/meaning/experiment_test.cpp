// The lab on a fixture whose truth is in its source (roms/mng_status.s): a life counter drawn in
// a status bar, a byte that steps with it and that nothing draws, and the bar's copy of the life
// last drawn. What the game answers about each, and what Meaning learns from the answers.
#include "meaning/experiment.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "alloc_count.hpp"
#include "meaning/meaning.hpp"
#include "nes/console.hpp"
#include "rom_file.hpp"

namespace meaning {
namespace {

constexpr std::uint16_t kTempo = 0x3C;
constexpr std::uint16_t kLife = 0x40;
constexpr std::uint16_t kOld = 0x41;

nes::Console load(const std::string& name) {
  auto console = nes::Console::load(test_support::read_rom(std::string(MEANING_ROMS) + "/" + name + ".nes"));
  if (!console) throw std::runtime_error(name + ": " + console.error());
  return std::move(*console);
}

// The live console after `frames` frames, and a trial asking about the three bytes.
struct Asked {
  nes::Console console;
  Trial trial;
  explicit Asked(int frames, const std::string& rom = "mng_status") : console(load(rom)) {
    for (int f = 0; f < frames; ++f) EXPECT_TRUE(console.run_frame());
    trial.start = std::make_unique<nes::Console>(console);
    trial.start->release_picture();
    for (std::uint16_t address : {kLife, kTempo, kOld}) {
      trial.questions[trial.count++] = Question{.cell = address, .address = address, .zero = true};
    }
  }
};

TEST(MeaningLab, TheGameAnswersWhatEachByteIs) {
  Asked asked(120);  // after the first touch: life 4
  ASSERT_EQ(asked.console.peek(kLife), 4);
  Bench bench;
  run_trial(asked.trial, bench);
  struct Case {
    std::size_t question;
    bool shown, derived, silent, fate;
    std::string_view why;
  };
  const Case cases[] = {
      {0, true, false, false, true, "life: one block more or less in the bar, and the player goes at 0"},
      {1, false, false, true, false, "tempo: kept, but nothing ever shows it"},
      {2, false, true, true, false, "the bar's copy: written back from life at once, and never drawn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Answer& a = asked.trial.answers[c.question];
    EXPECT_EQ(a.cell, asked.trial.questions[c.question].cell);
    EXPECT_EQ(a.shown, c.shown);
    EXPECT_EQ(a.derived, c.derived);
    EXPECT_EQ(a.silent, c.silent);
    EXPECT_EQ(a.fate, c.fate);
    EXPECT_FALSE(a.spread);
  }
  // The block that comes and goes is the fifth of the bar: x 48-55 on line 17.
  const Area box = asked.trial.answers[0].box;
  EXPECT_EQ(box.x, 48);
  EXPECT_EQ(box.y, 17);
  EXPECT_EQ(box.w, 8);
  EXPECT_EQ(box.h, 8);
  EXPECT_GT(asked.trial.cpu_seconds, 0.0);
  // The live console was only copied.
  EXPECT_EQ(asked.console.peek(kLife), 4);
}

// Life at its floor (the game never takes the last one) with a touch coming within the horizon:
// the step up is taken back by the hit in the changed copy while the unchanged one stays at 1, so
// both end alike. That is a hit, not the game writing the byte back: life is no copy.
TEST(MeaningLab, AHitWithinTheHorizonIsNoWritingBack) {
  Asked asked(900);
  ASSERT_EQ(asked.console.peek(kLife), 1);
  Bench bench;
  run_trial(asked.trial, bench);
  const Answer& life = asked.trial.answers[0];
  EXPECT_FALSE(life.derived);
  EXPECT_FALSE(life.spread);
  EXPECT_TRUE(asked.trial.answers[2].derived) << "the bar's copy is still written back";
}

// The same bar in the middle of the screen: a compact box there is no status bar (a playfield
// cell or a piece would look alike), so life is not taken as shown; it is not refuted either.
TEST(MeaningLab, ABoxAwayFromTheEdgesIsNotAStatusBar) {
  Asked asked(120, "mng_midbar");
  ASSERT_EQ(asked.console.peek(kLife), 4);
  Bench bench;
  run_trial(asked.trial, bench);
  const Answer& life = asked.trial.answers[0];
  EXPECT_FALSE(life.shown);
  EXPECT_FALSE(life.derived);
  EXPECT_FALSE(life.spread);
  EXPECT_FALSE(life.silent);
  EXPECT_TRUE(asked.trial.answers[2].derived) << "the bar's copy is still written back";
}

// Life and a clock drawn side by side, each ending the game at zero (roms/mng_thorns.s): the game
// answers alike for both, except that the clock, left alone, falls by itself. Where the player
// stands in lava that burns it again and again (roms/mng_lava.s), the life falls left alone too,
// but a walk out of the lava either way spares those falls; the clock's are spared by no walk.
TEST(MeaningLab, AClockFallsByItselfALifeHoldsStill) {
  struct Case {
    const char* rom;
    int frames;       // run this long (Right held from frame 30 to 49 where `walks`), then ask
    bool walks;
    int life, clock;  // their values then
  };
  for (const Case& c : {Case{"mng_thorns", 120, false, 6, 7}, Case{"mng_lava", 70, true, 5, 8}}) {
    SCOPED_TRACE(c.rom);
    nes::Console console = load(c.rom);
    for (int f = 1; f <= c.frames; ++f) {
      console.set_buttons(0, c.walks && f >= 30 && f < 50 ? nes::kButtonRight : 0);
      ASSERT_TRUE(console.run_frame());
    }
    ASSERT_EQ(console.peek(0x40), c.life);
    ASSERT_EQ(console.peek(0x44), c.clock);
    Trial trial;
    trial.start = std::make_unique<nes::Console>(console);
    trial.start->release_picture();
    for (std::uint16_t address : {std::uint16_t{0x40}, std::uint16_t{0x44}}) {
      trial.questions[trial.count++] = Question{.cell = address, .address = address, .zero = true, .clock = true};
    }
    Bench bench;
    run_trial(trial, bench);
    for (std::size_t q = 0; q < 2; ++q) {
      SCOPED_TRACE(q == 0 ? "life" : "clock");
      EXPECT_TRUE(trial.answers[q].shown);
      EXPECT_TRUE(trial.answers[q].fate) << "at zero the player is no longer drawn";
      EXPECT_EQ(trial.answers[q].ticks, q == 1);
    }
    if (std::string_view(c.rom) != "mng_thorns") continue;
    // Asked without the clock question, nothing is said about it.
    trial.questions[1].clock = false;
    run_trial(trial, bench);
    EXPECT_FALSE(trial.answers[1].ticks);
  }
}

// Whether a frozen run ended (roms/mng_runner.s): a pause and a game over both wait with nothing
// moving, but only after the game over does a press start a new run that takes the points back;
// a game still in play is not waiting at all.
TEST(MeaningLab, AGameOverWaitsForANewRunAPauseGoesOn) {
  struct Case {
    int paused_at;  // Start pressed on this frame (0: never)
    bool waits, restarts;
    std::string_view why;
  };
  const Case cases[] = {
      {0, true, true, "the rock ended the run: A starts a new one with no points"},
      {300, true, false, "paused: Start goes on with the same points"},
      {-1, false, false, "in play: things move"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    nes::Console console = load("mng_runner");
    const int frames = c.paused_at < 0 ? 300 : c.paused_at > 0 ? c.paused_at + 40 : 480;
    for (int f = 1; f <= frames; ++f) {
      console.set_buttons(0, f == c.paused_at ? nes::kButtonStart : 0);
      ASSERT_TRUE(console.run_frame());
    }
    ASSERT_GE(console.peek(0x30), 2) << "points were taken";
    ASSERT_EQ(console.peek(0x1A), c.paused_at == 0 ? 1 : 0);
    ASSERT_EQ(console.peek(0x1B), c.paused_at > 0 ? 1 : 0);
    Trial trial;
    trial.start = std::make_unique<nes::Console>(console);
    trial.ending = Ending{.asked = true, .address = 0x30};
    Bench bench;
    run_trial(trial, bench);
    EXPECT_EQ(trial.ending.waits, c.waits);
    EXPECT_EQ(trial.ending.restarts, c.restarts);
    EXPECT_EQ(console.peek(0x30), trial.start->peek(0x30)) << "the live game and the start are untouched";
  }
}

// A waiting screen that blinks a prompt (roms/mng_blink.s, roms/mng_blink_pause.s) still waits:
// the picture only cycles between two looks in one small box. A level where one small thing
// creeps along (roms/mng_creep.s) is not waiting: the snail's look is new at every step.
TEST(MeaningLab, AWaitingScreenMayBlinkAPrompt) {
  struct Case {
    const char* rom;
    int frames;     // run this long, then ask
    int paused_at;  // Start pressed on this frame (0: never)
    Ending ending;
    bool waits, restarts;
    std::string_view why;
  };
  const Case cases[] = {
      {"mng_blink", 500, 0, Ending{.asked = true, .address = 0x40, .life = true}, true, true,
       "the game over blinks \"press start\"; Start refills the life"},
      {"mng_blink", 516, 0, Ending{.asked = true, .address = 0x40, .life = true}, true, true,
       "asked with the prompt in its other look"},
      {"mng_blink_pause", 480, 0, Ending{.asked = true, .address = 0x30}, true, true,
       "the run is over, the prompt blinks; A starts a new run with no points"},
      {"mng_blink_pause", 340, 300, Ending{.asked = true, .address = 0x30}, true, false,
       "paused, \"pause\" blinks; Start goes on with the same points"},
      {"mng_creep", 300, 0, Ending{.asked = true, .address = 0x30}, false, false,
       "a snail creeps in a level: nothing waits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    nes::Console console = load(c.rom);
    for (int f = 1; f <= c.frames; ++f) {
      console.set_buttons(0, f == c.paused_at ? nes::kButtonStart : 0);
      ASSERT_TRUE(console.run_frame());
    }
    if (std::string_view(c.rom) != "mng_creep") {
      ASSERT_EQ(console.peek(0x1A), c.paused_at == 0 ? 1 : 0);
    }
    Trial trial;
    trial.start = std::make_unique<nes::Console>(console);
    trial.ending = c.ending;
    Bench bench;
    run_trial(trial, bench);
    EXPECT_EQ(trial.ending.waits, c.waits);
    EXPECT_EQ(trial.ending.restarts, c.restarts);
  }
}

TEST(MeaningLab, TheWorkerGivesTheSameAnswersAsARunInPlace) {
  Asked asked(120);
  Bench bench;
  run_trial(asked.trial, bench);

  Lab lab(LabRun::Worker);
  Trial* trial = lab.start(asked.console);
  ASSERT_NE(trial, nullptr);
  trial->count = asked.trial.count;
  trial->questions = asked.trial.questions;
  lab.submit();
  EXPECT_FALSE(lab.idle());
  EXPECT_EQ(lab.start(asked.console), nullptr) << "one trial at a time";
  const Trial* back = nullptr;
  for (int waited = 0; waited < 1000 && !back; ++waited) {
    back = lab.take();
    if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_NE(back, nullptr) << "no answer within 10 s";
  EXPECT_EQ(lab.take(), nullptr) << "an answer is taken once";
  EXPECT_TRUE(lab.idle());
  EXPECT_EQ(lab.trials(), 1u);
  for (std::size_t q = 0; q < asked.trial.count; ++q) EXPECT_EQ(back->answers[q], asked.trial.answers[q]);
}

// A lab made with the console's copies ready runs its trials, in place or on its worker, without
// allocating, and the live console playing on beside a trial converts its pictures in place:
// trials come during play.
TEST(MeaningLab, TrialsAllocateNothing) {
  if (!alloc_count::available()) GTEST_SKIP() << "AddressSanitizer owns the allocation functions";
  for (LabRun run : {LabRun::Inline, LabRun::Worker}) {
    Asked asked(120);
    Lab lab(run, &asked.console);
    const std::uint64_t before = alloc_count::total();
    for (int round = 0; round < 3; ++round) {
      Trial* trial = lab.start(asked.console);
      ASSERT_NE(trial, nullptr);
      trial->questions = asked.trial.questions;
      trial->count = asked.trial.count;
      lab.submit();
      ASSERT_TRUE(asked.console.run_frame());  // the live game plays on, picture and all
      const Trial* back = nullptr;
      for (int waited = 0; waited < 1000 && !back; ++waited) {
        back = lab.take();
        if (!back) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_NE(back, nullptr);
      EXPECT_TRUE(back->answers[0].shown);
    }
    EXPECT_EQ(alloc_count::total() - before, 0u) << (run == LabRun::Inline ? "inline" : "worker");
  }
}

// A restart (a jump in the game's time) forgets what was learned and answered but keeps the lab,
// so no thread is made and no copy allocated in the middle of play.
TEST(MeaningLab, ARestartKeepsTheLabAndForgetsTheRest) {
  nes::Console console = load("mng_status");
  observe::Observer observer;
  Meaning m;
  m.lab_run = LabRun::Inline;
  m.start_lab(&console);
  const Lab* lab = m.lab();
  for (std::uint64_t frame = 1; frame <= 300; ++frame) {
    ASSERT_TRUE(console.run_frame());
    observer.update(console, frame, false);
    m.update(frame, console, observer, false);
  }
  ASSERT_TRUE(m.health.learned);
  ASSERT_GT(lab->trials(), 0u);
  m.restart();
  EXPECT_EQ(m.lab(), lab);
  EXPECT_EQ(m.lab_run, LabRun::Inline);
  EXPECT_FALSE(m.health.learned);
  EXPECT_TRUE(m.snapshot.empty());
  EXPECT_TRUE(m.cells.empty());
}

// Without asking, hits alone cannot tell life from the byte stepping with it (the lower address
// of two copies is taken) or from the bar's copy a frame behind; asking the game can.
TEST(MeaningLab, AnsweredBytesOutrankCorrelations) {
  nes::Console console = load("mng_status");
  observe::Observer observer;
  Meaning asking, guessing;
  asking.lab_run = LabRun::Inline;
  for (std::uint64_t frame = 1; frame <= 900; ++frame) {
    ASSERT_TRUE(console.run_frame());
    observer.update(console, frame, false);
    asking.update(frame, console, observer, false);
    guessing.update(frame, console.view().ram, observer, false);
    if (asking.health.learned) {
      EXPECT_EQ(asking.health.address, kLife) << "frame " << frame;
    }
  }
  ASSERT_TRUE(asking.health.learned) << asking.report().dump();
  EXPECT_EQ(asking.health.value, console.peek(kLife));
  EXPECT_NE(asking.cells[kLife].answer & kAnswerShown, 0);
  EXPECT_NE(asking.cells[kOld].answer & kAnswerRefuted, 0);
  EXPECT_NE(asking.cells[kTempo].answer & kAnswerRefuted, 0) << "silent twice in a game that shows its life";
  EXPECT_FALSE(guessing.health.learned && guessing.health.address == kLife) << guessing.report().dump();
}

}  // namespace
}  // namespace meaning
