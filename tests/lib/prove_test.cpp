// The headless proof end to end, and the demo machine it runs on.
#include "lib/prove.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "lib/machine.hpp"
#include "lib/pattern.hpp"
#include "lib/rules.hpp"
#include "nes/console.hpp"
#include "lib/demo/demo.hpp"
#include "rom_file.hpp"

namespace {

// The empty span is passed explicitly because prove() without an argument runs on the demo
// instead.
TEST(Prove, FailsLikeAnEmptyImageWithoutACartridge) {
  auto result = lib::prove(std::span<const std::uint8_t>{});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Choose an iNES cartridge under 8 MiB");
}

TEST(Prove, ACartridgeThatDoesNotMoveFailsWithEveryMeasure) {
  // Rendering stays off and nothing moves: sprite 0 keeps its place.
  std::vector<std::uint8_t> image(16 + 16384 + 8192, 0);
  // One 16 KiB PRG bank and one 8 KiB CHR bank, matching the size of the vector. The remaining
  // header bytes stay zero, which selects mapper 0.
  std::memcpy(image.data(), "NES\x1A\x01\x01", 6);
  // With mapper 0 a single PRG bank also appears at $C000, so the first byte after the 16-byte
  // header is the jump's own target and the program loops on it forever.
  image[16] = 0x4C;  // JMP $C000
  image[17] = 0x00;
  image[18] = 0xC0;
  // The CPU reads its start address from $FFFC and $FFFD, which are the fourth and third bytes
  // from the end of the PRG bank, low byte first.
  image[16 + 16384 - 4] = 0x00;  // reset vector
  image[16 + 16384 - 3] = 0xC0;
  auto result = lib::prove(image);
  ASSERT_FALSE(result.has_value());
  const std::string& message = result.error();
  // The sprite and face counts are left open; only the positions, the changed pixels and the
  // restored flag are fixed by this image.
  EXPECT_TRUE(message.starts_with("Proof failed x=0/0/0, sprites=")) << message;
  EXPECT_NE(message.find(", changed=0, restored=true, faces="), std::string::npos) << message;
}

// The fixture cartridge with its first PRG byte set to `fault` (see roms/prove.s).
std::vector<std::uint8_t> prove_rom(std::uint8_t fault) {
  std::vector<std::uint8_t> image = test_support::read_rom(LIB_PROVE_ROM);
  // Offset 16 is the first byte after the iNES header. The size check prevents a write past the
  // end when the file is too short to have a PRG byte.
  if (image.size() > 16) image[16] = fault;
  return image;
}

TEST(Prove, TheFixtureWithoutAFaultPasses) {
  auto result = lib::prove(prove_rom(0));
  ASSERT_TRUE(result.has_value()) << result.error();
  const nlohmann::json& j = *result;
  EXPECT_EQ(j["cartridge"], "Local NES");
  EXPECT_EQ(j["frame"], 59);
  EXPECT_EQ(j["tile"], 0);
  EXPECT_EQ(j["restored"], true);
  // One pixel a frame: 12 frames of Right, then 8 of Right that the flipped rule turns into Left.
  // The game copies its sprite buffer at the start of the next frame, so sprite memory shows
  // 11 steps right, then the 12th and 7 steps back.
  const int x0 = j["x"][0].get<int>();
  // With x0 = 100 the three positions are 100, 111 and 105: the last is the 12th step right, 112,
  // less 7 steps back.
  EXPECT_EQ(j["x"], nlohmann::json::array({x0, x0 + 11, x0 + 12 - 7}));
  EXPECT_EQ(j["sprite_pixels"], 64) << "the 8 x 8 block in front of the background";
  EXPECT_GT(j["changed_pixels"].get<int>(), 0);
  EXPECT_GT(j["voxel_faces"].get<int>(), 0);
}

// Each fault value makes the fixture miss a different check, while the message still lists every
// measure. The patterns fix the values that matter to a case and accept any number for the others.
TEST(Prove, EachFailingCheckShowsInTheMessage) {
  struct Case {
    std::uint8_t fault;
    std::regex message;
    const char* why;
  };
  const Case cases[] = {
      {1,
       std::regex(R"(Proof failed x=(\d+)/(\d+)/(\d+), sprites=64, changed=\d+, restored=true, faces=\d+)"),
       "Left walks right too, so x2 is not below x1"},
      {2, std::regex(R"(Proof failed x=\d+/\d+/\d+, sprites=\d+, changed=\d+, restored=false, faces=\d+)"),
       "the picture never returns"},
      {3, std::regex(R"(Proof failed x=\d+/\d+/\d+, sprites=64, changed=0, restored=true, faces=\d+)"),
       "tile 0 is not on screen"},
      {4, std::regex(R"(Proof failed x=\d+/\d+/\d+, sprites=0, changed=\d+, restored=true, faces=\d+)"),
       "no visible sprite pixels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    auto result = lib::prove(prove_rom(c.fault));
    ASSERT_FALSE(result.has_value());
    std::smatch found;
    // regex_match must cover the whole message, so extra text at either end fails too. The
    // captures point into the string held by result, which lives until the end of this pass.
    EXPECT_TRUE(std::regex_match(result.error(), found, c.message)) << result.error();
    // Only the first pattern has capture groups: the whole match plus three numbers makes 4. A
    // failed match leaves found empty, so the conversions below are skipped.
    if (c.fault == 1 && found.size() == 4) {
      EXPECT_LT(std::stoi(found[1]), std::stoi(found[2]));
      EXPECT_GT(std::stoi(found[3]), std::stoi(found[2]));
    }
  }
}

TEST(Prove, ACompleteRunOnTheDemo) {
  auto result = lib::prove();
  ASSERT_TRUE(result.has_value()) << result.error();
  const nlohmann::json& j = *result;
  EXPECT_EQ(j["frame"], 59);
  EXPECT_EQ(j["cartridge"], "Pellomar");
  EXPECT_EQ(j["restored"], true);
  EXPECT_EQ(j["tile"], 0);
  EXPECT_EQ(j["mapper"], 0);
  EXPECT_GT(j["changed_pixels"].get<int>(), 0);
  EXPECT_GT(j["sprite_pixels"].get<int>(), 0);
  EXPECT_GT(j["voxel_faces"].get<int>(), 0);
  ASSERT_EQ(j["x"].size(), 3u);
  // Right raises x and the flipped rule then lowers it, so the middle position must be the
  // largest. Exact distances are left to the fixture.
  EXPECT_LT(j["x"][0].get<int>(), j["x"][1].get<int>());
  EXPECT_LT(j["x"][2].get<int>(), j["x"][1].get<int>());
  // Members in ascending order, compact.
  const std::string text = j.dump();
  const char* keys[] = {"cartridge",     "changed_pixels", "frame",       "mapper", "restored",
                        "sprite_pixels", "tile",           "voxel_faces", "x"};
  // The opening brace is at 0, so even the first key is found at 1 or later and passes the strict
  // comparison.
  std::size_t at = 0;
  for (const char* key : keys) {
    // The quotes and the colon are part of the search, so a short key such as x cannot match
    // inside a longer key or a value.
    const std::size_t found = text.find(std::string("\"") + key + "\":");
    ASSERT_NE(found, std::string::npos) << key;
    EXPECT_GT(found, at) << key;
    at = found;
  }
  EXPECT_EQ(j.size(), 9u);
  // This works because the demo's name has no space; the fixture's "Local NES" would put one in
  // the text.
  EXPECT_EQ(text.find(' '), std::string::npos);
}

TEST(DemoMachine, IsTheOnlyDemoAndReplacesAndRestoresTile0) {
  auto m = lib::Machine::load_demo();
  ASSERT_TRUE(m.has_value()) << m.error();
  EXPECT_TRUE(m->demo());
  // 8 KiB of CHR at 16 bytes a tile gives 512.
  EXPECT_EQ(m->tiles(), 512u);
  EXPECT_EQ(m->recipe(), lib::Recipe{});
  for (int i = 0; i < 56; ++i) ASSERT_TRUE(m->step(0).has_value());
  const auto shown = m->pixels();
  // The reference picture is put in its own vector, so later frames cannot alter it.
  const std::vector<std::uint8_t> before(shown.begin(), shown.end());

  ASSERT_TRUE(m->replace(0, lib::kArtHeart).has_value());
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(m->step(0).has_value());
  const auto changed = m->pixels();
  // This form of std::equal takes its length from the first range, so before must hold at least as
  // many pixels as changed.
  EXPECT_FALSE(std::equal(changed.begin(), changed.end(), before.begin())) << "tile 0 is on screen";

  ASSERT_TRUE(m->replace(0, lib::kArtOriginal).has_value());
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(m->step(0).has_value());
  const auto restored = m->pixels();
  // This compares frame 60 with frame 56, so it also relies on the demo's picture standing still
  // while no button is held.
  EXPECT_TRUE(std::equal(restored.begin(), restored.end(), before.begin()));
  // Equal pictures cover only the tiles on screen; comparing the CHR covers the others as well.
  EXPECT_TRUE(std::equal(m->chr().begin(), m->chr().end(), m->console().chr().begin()));

  auto plain = lib::Machine::load(lib::demo_image(), {});
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_FALSE(plain->demo()) << "only load_demo makes a demo machine";
}

// Right is bit 8 of the controller word, so 1 << 8.
constexpr std::uint64_t kRight = 256;

// Walks the demo's player right under rule 2 until the relay has chosen its targets.
void walk_until_targets(lib::Machine& demo) {
  // The loop gives up at frame 120, and a failed ASSERT leaves only this helper, not the test.
  // Callers therefore check for three targets themselves.
  demo.set_rule(lib::kRuleRelay);
  while (demo.relay().targets.size() != 3 && demo.frame() < 120) ASSERT_TRUE(demo.step(kRight).has_value());
}

TEST(DemoMachine, GemRelayRunsUnderRule2OnlyOnTheDemo) {
  auto demo = lib::Machine::load_demo();
  // The rule is already in the recipe here, so the way of loading is what separates this machine
  // from the demo.
  auto plain = lib::Machine::load(lib::demo_image(), {.rule = lib::kRuleRelay});
  ASSERT_TRUE(demo.has_value()) << demo.error();
  ASSERT_TRUE(plain.has_value()) << plain.error();
  demo->set_rule(lib::kRuleRelay);

  for (int i = 0; i < 9; ++i) ASSERT_TRUE(demo->step(kRight).has_value());
  EXPECT_EQ(demo->relay(), lib::Relay{}) << "nothing before frame 10";

  walk_until_targets(*demo);
  ASSERT_EQ(demo->relay().targets.size(), 3u);
  // Targets are kept as observer ids, so each must match an entity on screen that is not the
  // player.
  for (std::uint64_t id : demo->relay().targets) {
    bool object = false;
    for (const observe::Entity& e : demo->observer().entities)
      object = object || (e.id == id && !e.is_player());
    EXPECT_TRUE(object) << "target " << id << " is an object on screen";
  }
  const std::uint16_t running = demo->relay().count;
  EXPECT_GT(running, 0) << "the player is moving, so the clock runs";
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(demo->step(0).has_value());
  // The clock gains one per frame, here over five frames with no button held.
  EXPECT_EQ(demo->relay().count, running + 5) << "once started it runs without moves";

  // 200 frames go well past the 120 in which the demo must have chosen its targets.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(plain->step(kRight).has_value());
  EXPECT_EQ(plain->relay(), lib::Relay{}) << "the same cartridge loaded from bytes is not the demo";
  EXPECT_FALSE(plain->demo());
}

// The relay starts on frame 10 at the earliest: with the player found by an early probe
// and three objects on screen, frame 9 leaves it untouched and frame 10 starts it.
TEST(DemoMachine, GemRelayStartsOnFrame10) {
  auto demo = lib::Machine::load_demo();
  ASSERT_TRUE(demo.has_value()) << demo.error();
  demo->set_rule(lib::kRuleRelay);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(demo->step(kRight).has_value());
  // Forces a probe on frame 8 instead of waiting for the automatic one. With the player already
  // known, an untouched relay on frame 9 can only be due to the frame number.
  ASSERT_EQ(demo->observer().update(demo->console(), demo->frame(), true), std::nullopt);
  ASSERT_NE(demo->observer().player(), nullptr) << "the probe finds the wizard";
  ASSERT_TRUE(demo->step(kRight).has_value());
  ASSERT_EQ(demo->frame(), 9u);
  ASSERT_NE(demo->observer().player(), nullptr);
  EXPECT_EQ(demo->relay(), lib::Relay{}) << "nothing on frame 9";
  ASSERT_TRUE(demo->step(kRight).has_value());
  EXPECT_EQ(demo->relay().targets.size(), 3u) << "frame 10 chooses the targets";
  // Choosing the targets and the first tick happen in the same step, so the count is already 1 and
  // not 0.
  EXPECT_EQ(demo->relay().count, 1) << "and, the player moving, starts the clock";
}

// Pellomar keeps a touched gem in the picture that first shows the overlap, so the
// observer sees the touch before the gem goes.
TEST(DemoMachine, GemRelayCountsATouchedGem) {
  auto demo = lib::Machine::load_demo();
  ASSERT_TRUE(demo.has_value()) << demo.error();
  walk_until_targets(*demo);
  ASSERT_EQ(demo->relay().targets.size(), 3u);
  const observe::Entity* player = demo->observer().player();
  ASSERT_NE(player, nullptr);
  int ahead = -1;  // the target to the right of the player, on its rows
  for (std::size_t i = 0; i < 3; ++i) {
    for (const observe::Entity& e : demo->observer().entities) {
      // The rows must overlap, with the lower edge excluded. For a player at y 168 and 16 high, an
      // object at y 176 passes since 176 < 184, while one at y 184 does not.
      if (e.id == demo->relay().targets[i] && e.x > player->x && e.y < player->y + player->h &&
          player->y < e.y + e.h) {
        ahead = static_cast<int>(i);
      }
    }
  }
  // This must stop the test when nothing was found, because shifting by -1 below would be
  // undefined.
  ASSERT_GE(ahead, 0) << "a target lies to the right of the player";
  while (demo->relay().collected == 0 && demo->frame() < 200) ASSERT_TRUE(demo->step(kRight).has_value());
  // Collected is a bit mask indexed by the target's place in the list: taking target 2 alone gives
  // 4. If the walk ends at frame 200 without a touch, it is still 0 and fails here.
  EXPECT_EQ(demo->relay().collected, 1u << ahead);
  EXPECT_TRUE(demo->relay().status().starts_with("Collect all three    1 / 3    ")) << demo->relay().status();
}

}  // namespace
