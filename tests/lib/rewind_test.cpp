// Rewind: frames played backwards are the frames that were played, play from a rewound frame
// repeats the recording, memory stays inside its budget on a busy cartridge, and the observer
// and meaning take a rewind as a jump.
#include "lib/rewind.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <vector>

#include "lib/machine.hpp"
#include "nes/console.hpp"
#include "nes/state.hpp"
#include "rom_file.hpp"

namespace {

using Picture = std::vector<std::uint8_t>;

// Right for a while, then jumps and turns, so the demo scrolls, moves and collects.
std::uint64_t pad(int frame) {
  constexpr std::uint64_t kRight = std::uint64_t{1} << 8, kLeft = 1, kA = std::uint64_t{1} << 32;
  switch ((frame / 40) % 4) {
    case 0:
      return kRight;
    case 1:
      return kRight | (frame % 20 < 5 ? kA : 0);
    case 2:
      return frame % 30 < 10 ? kLeft : 0;
    default:
      return kRight | kA;
  }
}

Picture picture(const nes::Console& c) {
  const auto indices = c.view().indices;
  return {indices.begin(), indices.end()};
}

lib::Machine demo() {
  auto m = lib::Machine::load_demo();
  EXPECT_TRUE(m.has_value());
  return std::move(*m);
}

TEST(Rewind, FiveSecondsBackShowsThePlayedFramesAndPlayOnRepeatsThem) {
  lib::Machine m = demo();
  m.keep_history(true);
  std::vector<Picture> shown;  // shown[f]: the picture after frame f + 1
  for (int f = 0; f < 600; ++f) {
    ASSERT_TRUE(m.step(pad(f)).has_value());
    shown.push_back(picture(m.console()));
  }
  const auto report_at_600 = m.inspect();

  for (int back = 1; back <= 300; ++back) {
    const auto stepped = m.step_back();
    ASSERT_TRUE(stepped.has_value());
    ASSERT_TRUE(*stepped);
    ASSERT_EQ(m.frame(), 600u - static_cast<unsigned>(back));
    ASSERT_EQ(picture(m.console()), shown[static_cast<std::size_t>(599 - back)]) << back << " frames back";
  }
  for (int f = 300; f < 600; ++f) {
    ASSERT_TRUE(m.step(pad(f)).has_value());
    ASSERT_EQ(picture(m.console()), shown[static_cast<std::size_t>(f)]) << "frame " << f + 1;
  }
  EXPECT_EQ(m.frame(), 600u);
  EXPECT_EQ(m.inspect()["frame"], report_at_600["frame"]);
}

TEST(Rewind, GoesBackNoFurtherThanTheFramesKept) {
  lib::Machine m = demo();
  EXPECT_FALSE(*m.step_back());  // history off: nothing kept
  m.keep_history(true);
  for (int f = 0; f < 5; ++f) ASSERT_TRUE(m.step(pad(f)).has_value());
  // Five states; showing a frame needs the one before it, so three steps back.
  ASSERT_EQ(m.history()->frames(), 3u);
  for (int back = 0; back < 3; ++back) EXPECT_TRUE(*m.step_back());
  EXPECT_FALSE(*m.step_back());
  EXPECT_EQ(m.frame(), 2u);
  m.keep_history(false);
  EXPECT_EQ(m.history(), nullptr);
}

// A rewound frame is no play: nothing the observer or meaning knew of the abandoned frames is
// left to count as a contact, a pick-up or counter evidence.
TEST(Rewind, TheObserverAndMeaningTakeItAsAJump) {
  lib::Machine m = demo();
  m.keep_history(true);
  for (int f = 0; f < 400; ++f) ASSERT_TRUE(m.step(pad(f)).has_value());
  ASSERT_FALSE(m.observer().entities.empty());
  ASSERT_TRUE(*m.step_back());
  EXPECT_TRUE(m.observer().entities.empty());
  EXPECT_FALSE(m.observer().previous.has_value());
  EXPECT_EQ(m.observer().overlap_entries, 0u);
  EXPECT_FALSE(m.meaning().contact.set);
  EXPECT_FALSE(m.meaning().vanish.set);
  EXPECT_TRUE(m.meaning().snapshot.empty());
  EXPECT_TRUE(m.meaning().touching.empty());
  // Play on: the first frame after the jump is a first look again.
  ASSERT_TRUE(m.step(pad(400)).has_value());
  EXPECT_EQ(m.meaning().snapshot.size(), nes::kWorkRamBytes);
  EXPECT_FALSE(m.meaning().vanish.set);
}

lib::Machine busy() {
  auto m = lib::Machine::load(test_support::read_rom(BUSY_ROM), lib::Recipe{});
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error());
  return std::move(*m);
}

TEST(Rewind, TenSecondsOfABusyCartridgeStayInsideTheBudget) {
  lib::Machine m = busy();
  m.keep_history(true);
  for (int f = 0; f < 900; ++f) {
    ASSERT_TRUE(m.step(pad(f)).has_value());
    ASSERT_LE(m.history()->held_bytes(), lib::Rewind::kBudgetBytes);
  }
  EXPECT_EQ(m.history()->frames(), lib::Rewind::kFrames);
  EXPECT_LE(m.history()->used_bytes(), lib::Rewind::kBudgetBytes);
}

// With a budget far too small for 10 seconds the oldest frames go, memory never grows past it,
// and what is kept still plays back exactly.
// Budgets in steps of 2 KiB, so the ring wraps with differences of many sizes at its front
// and its end (a difference written at the front once overwrote newer ones still listed).
TEST(Rewind, ABudgetTooSmallKeepsFewerFramesAndStaysExact) {
  for (std::size_t extra = 24 * 1024; extra <= 60 * 1024; extra += 2 * 1024) {
    SCOPED_TRACE(extra);
    lib::Machine source = busy();
    nes::Console console = source.console();
    const std::size_t budget = 4 * nes::state_size(console, nes::Picture::Without) + extra;
    lib::Rewind rewind(budget);
    std::vector<Picture> shown;
    for (int f = 0; f < 600; ++f) {
      // Every button pattern: the busy ROM follows them.
      const auto buttons = static_cast<std::uint8_t>(f * 37);
      console.set_buttons(0, buttons);
      ASSERT_TRUE(console.run_frame().has_value());
      rewind.capture(console, buttons);
      shown.push_back(picture(console));
      ASSERT_LE(rewind.held_bytes(), budget);
    }
    const std::size_t kept = rewind.frames();
    EXPECT_GT(kept, 10u);
    EXPECT_LT(kept, lib::Rewind::kFrames);
    for (std::size_t back = 1; back <= kept; ++back) {
      ASSERT_TRUE(*rewind.step_back(console));
      ASSERT_EQ(picture(console), shown[599 - back]) << back << " frames back";
    }
    EXPECT_FALSE(*rewind.step_back(console));
  }
}

}  // namespace
