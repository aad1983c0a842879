// Save slots: a loaded slot plays on exactly as the game did after it was saved; files from
// another cartridge or version, cut short or damaged are refused with their message and change
// nothing; and the keys, through the recording shell, act only while the Director's input does
// not have the keyboard.
#include "main/slots.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/sha.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "nes/console.hpp"
#include "remix/patch.hpp"
#include "support.hpp"

namespace {

using app::testing::demo_bytes;
using app::testing::demo_launch;
using app::testing::Harness;
using app::testing::TempHome;
using shell::Key;

std::uint64_t walk(int frame) {
  constexpr std::uint64_t kRight = std::uint64_t{1} << 8, kA = std::uint64_t{1} << 32;
  return (frame / 50) % 3 == 2 ? 1 : kRight | (frame % 25 < 6 ? kA : 0);
}

std::vector<std::uint8_t> picture(const lib::Machine& m) {
  const auto rgba = m.console().view().rgba;
  return {rgba.begin(), rgba.end()};
}

lib::Machine demo_machine() {
  auto m = lib::Machine::load_demo();
  EXPECT_TRUE(m.has_value());
  return std::move(*m);
}

std::vector<std::uint8_t> read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The checksum over everything before it made again, so that only the change made counts.
void reseal(std::vector<std::uint8_t>& file) {
  SHA256(file.data(), file.size() - SHA256_DIGEST_LENGTH, file.data() + file.size() - SHA256_DIGEST_LENGTH);
}

TEST(Slots, ALoadedSlotPlaysOnAsTheGameDidAfterItWasSaved) {
  TempHome home;
  const std::vector<std::uint8_t> image = demo_bytes();
  lib::Machine m = demo_machine();
  for (int f = 0; f < 200; ++f) ASSERT_TRUE(m.step(walk(f)).has_value());
  ASSERT_TRUE(app::save_slot(m, image, 3).has_value());
  const auto report = m.inspect();
  std::vector<std::vector<std::uint8_t>> first;
  for (int f = 200; f < 320; ++f) {
    ASSERT_TRUE(m.step(walk(f)).has_value());
    first.push_back(picture(m));
  }
  // Played on elsewhere, then loaded: the frame number and the next 120 frames are the same.
  for (int f = 0; f < 90; ++f) ASSERT_TRUE(m.step(0).has_value());
  ASSERT_TRUE(app::load_slot(m, image, 3).has_value());
  EXPECT_EQ(m.frame(), 200u);
  EXPECT_EQ(m.inspect()["frame"], report["frame"]);
  for (int f = 200; f < 320; ++f) {
    ASSERT_TRUE(m.step(walk(f)).has_value());
    ASSERT_EQ(picture(m), first[static_cast<std::size_t>(f - 200)]) << "frame " << f + 1;
  }

  // Where the file is, with nothing else beside it, and its picture is the frame made small.
  const std::string path = app::slot_path(image, 3);
  EXPECT_EQ(path, (home.root() / ".local/share/TandryGames/States" / app::digest_prefix(image) / "slot-3.state").string());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app::slot_folder(image)),
                          std::filesystem::directory_iterator{}),
            1);
  lib::Machine fresh = demo_machine();
  for (int f = 0; f < 200; ++f) ASSERT_TRUE(fresh.step(walk(f)).has_value());
  const auto small = app::slot_picture(image, read(path));
  ASSERT_TRUE(small.has_value());
  ASSERT_EQ(small->size(), 64u * 60 * 4);
  const auto big = picture(fresh);
  // The top-left pixel of the picture is the average of the frame's top-left 4 x 4 block.
  for (int c = 0; c < 4; ++c) {
    unsigned sum = 0;
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 4; ++x) sum += big[static_cast<std::size_t>((y * 256 + x) * 4 + c)];
    }
    EXPECT_EQ((*small)[static_cast<std::size_t>(c)], (sum + 8) / 16);
  }
}

TEST(Slots, RefusedFilesSayWhyAndChangeNothing) {
  TempHome home;
  const std::vector<std::uint8_t> image = demo_bytes();
  lib::Machine saved = demo_machine();
  for (int f = 0; f < 60; ++f) ASSERT_TRUE(saved.step(walk(f)).has_value());
  const std::vector<std::uint8_t> good = app::slot_file(saved, image);

  const std::vector<std::uint8_t> other_image = app::testing::spin_cartridge(1);
  auto other = lib::Machine::load(other_image, lib::Recipe{});
  ASSERT_TRUE(other.has_value());
  ASSERT_TRUE(other->step(0).has_value());

  struct Case {
    const char* why;
    std::vector<std::uint8_t> file;
    std::string message;
  };
  std::vector<Case> cases;
  cases.push_back({"another cartridge's slot", app::slot_file(*other, other_image), "Slot 4 is from another cartridge"});
  cases.push_back({"another format", good, "Slot 4 was saved by another version of the player"});
  cases.back().file[8] = 2;
  reseal(cases.back().file);
  cases.push_back({"another core layout", good, "Slot 4 was saved by another version of the player"});
  cases.back().file[12] ^= 0x40;
  reseal(cases.back().file);
  cases.push_back({"cut in the middle", {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)},
                   "Slot 4 is cut short"});
  cases.push_back({"cut by one byte", {good.begin(), good.end() - 1}, "Slot 4 is cut short"});
  cases.push_back({"cut inside the header", {good.begin(), good.begin() + 30}, "Slot 4 is cut short"});
  cases.push_back({"a byte of the state changed", good, "Slot 4 is damaged"});
  cases.back().file[good.size() - 100] ^= 0x01;
  cases.push_back({"a byte of the picture changed", good, "Slot 4 is damaged"});
  cases.back().file[200] ^= 0x80;
  cases.push_back({"the frame changed", good, "Slot 4 is damaged"});
  cases.back().file[48] ^= 0x01;
  cases.push_back({"a byte too many", good, "Slot 4 is damaged"});
  cases.back().file.push_back(0);
  cases.push_back({"not a slot file", std::vector<std::uint8_t>(good.size(), 'x'), "Slot 4 is damaged"});

  lib::Machine target = demo_machine();
  for (int f = 0; f < 25; ++f) ASSERT_TRUE(target.step(walk(f)).has_value());
  const std::vector<std::uint8_t> before = target.save_state();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    write(app::slot_path(image, 4), c.file);
    const auto loaded = app::load_slot(target, image, 4);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), c.message);
    EXPECT_EQ(target.frame(), 25u);
    EXPECT_EQ(target.save_state(), before);
  }
  std::filesystem::remove(app::slot_path(image, 4));
  const auto empty = app::load_slot(target, image, 4);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "Slot 4 is empty");

  // The good file, where the others were, loads.
  write(app::slot_path(image, 4), good);
  ASSERT_TRUE(app::load_slot(target, image, 4).has_value());
  EXPECT_EQ(target.frame(), 60u);
}

struct DemoHarness : Harness {
  DemoHarness() : Harness(demo_launch()) {
    steps(2);
    EXPECT_TRUE(player->on_game_screen());
  }
  std::string message() const { return player->message(); }
};

TEST(SlotKeys, SaveStepAndLoadThroughTheKeys) {
  TempHome home;
  DemoHarness h;
  h.rec.tap(Key::F7);
  h.step();
  EXPECT_EQ(h.message(), "Slot 1 is empty");
  h.rec.tap(Key::F6);
  h.step();
  EXPECT_EQ(h.player->slot(), 9) << "before 1 comes 9";
  h.rec.tap(Key::F8);
  h.rec.tap(Key::F8);
  h.step();
  EXPECT_EQ(h.player->slot(), 1) << "after 9 comes 1; two taps in one frame are one press";
  h.rec.tap(Key::F8);
  h.rec.tap(Key::F8);
  h.step();
  EXPECT_EQ(h.player->slot(), 2);
  EXPECT_EQ(h.message(), "Slot 2");
  h.rec.tap(Key::F8);
  h.step();
  h.rec.tap(Key::F5);
  h.step();
  EXPECT_EQ(h.message(), "Saved slot 3");
  const std::uint64_t saved_at = h.machine().frame();
  EXPECT_TRUE(std::filesystem::exists(app::slot_path(h.player->rom(), 3)));
  h.steps(20);
  h.rec.tap(Key::F7);
  h.step();
  EXPECT_EQ(h.message(), "Loaded slot 3");
  // The keys act before the frame runs: both times the frame after the saved one followed.
  EXPECT_EQ(h.machine().frame(), saved_at);
}

TEST(SlotKeys, LoadingEndsARemixAndDropsTheWaitingProposal) {
  TempHome home;
  DemoHarness h;
  h.rec.tap(Key::F5);
  h.steps(30);
  ASSERT_TRUE(h.machine().apply(remix::Patch{.target = remix::Target::Objects, .voxel = true}).has_value());
  h.player->director().proposal = director::Proposal::reset(h.machine().generation());
  h.step();
  ASSERT_TRUE(h.player->director().proposal.has_value());
  ASSERT_TRUE(h.machine().recipe().voxel);
  h.rec.tap(Key::F7);
  h.step();
  EXPECT_EQ(h.message(), "Loaded slot 1");
  EXPECT_EQ(h.machine().remix(), remix::Remix{});
  EXPECT_FALSE(h.machine().recipe().voxel) << "ended as 0 ends it";
  EXPECT_FALSE(h.player->director().proposal.has_value());
}

TEST(SlotKeys, NothingWhileTheDirectorInputHasTheKeyboard) {
  TempHome home;
  DemoHarness h;
  h.player->director().open = true;
  h.player->director().focused = true;
  h.rec.tap(Key::F5);
  h.rec.tap(Key::F8);
  h.rec.key_down(Key::Backspace);
  h.steps(40);
  EXPECT_FALSE(std::filesystem::exists(app::slot_folder(h.player->rom())));
  EXPECT_EQ(h.player->slot(), 1);
  const std::uint64_t frame = h.machine().frame();
  h.step();
  EXPECT_EQ(h.machine().frame(), frame + 1) << "Backspace held in the input: the game plays forwards";

  // The input lets go of the keyboard, the Director still open: Backspace rewinds.
  h.player->director().focused = false;
  h.steps(10);
  EXPECT_EQ(h.machine().frame(), frame - 9);
  EXPECT_EQ(h.message(), "Rewinding");
  h.rec.key_up(Key::Backspace);
  h.steps(5);
  EXPECT_EQ(h.machine().frame(), frame - 4);
}

}  // namespace
