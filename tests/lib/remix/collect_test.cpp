// Collect challenges end to end through lib::Machine: the fixture cartridge roms/gems.s (three
// gems that stay on screen for a few frames once touched) and the demo cartridge.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/machine.hpp"
#include "pilot.hpp"
#include "remix/patch.hpp"
#include "rom_file.hpp"

namespace {

using remix_test::Pilot;

// Takes the name without its ending: "gems" becomes LIB_ROMS/gems.nes.
std::vector<std::uint8_t> image(const std::string& name) {
  return test_support::read_rom(std::string(LIB_ROMS) + "/" + name + ".nes");
}

// The stops follow the order of the remix's object list, which lets the hits be compared with that
// list directly at the end.
TEST(FixtureCollect, ThreeGemsCountOneByOneAndClear) {
  const std::vector<std::uint8_t> rom = image("gems");
  auto loaded = lib::Machine::load(rom, lib::Recipe{});
  ASSERT_TRUE(loaded) << loaded.error();
  lib::Machine& m = *loaded;
  Pilot pilot{m};
  // The player has to be found before the patch goes in, since a collect goal is refused without a
  // detected player and at least one object.
  ASSERT_TRUE(pilot.find_player());
  ASSERT_EQ(m.apply(*remix::read_patch(R"({"goal":"collect","seconds":30})")), base::Status{});
  ASSERT_EQ(m.remix().objects.size(), 3u);
  EXPECT_EQ(m.remix().hud(), "COLLECT   0/3   30.0s   Move to start");

  // Taken as a copy before any gem is touched, so the final comparison does not depend on what the
  // remix does with its own list.
  const std::vector<std::uint64_t> gems = m.remix().objects;
  // x and y are where the player is sent, and hits is the total that must be reached there.
  // Matching the exact total catches a gem counted again during the frames it stays on screen
  // after the touch.
  struct Stop {
    int x, y;
    std::size_t hits;
  } stops[] = {{44, 124, 1}, {204, 124, 2}, {124, 44, 3}};
  std::vector<std::string> huds;
  for (const Stop& s : stops) {
    ASSERT_TRUE(pilot.go(s.x, s.y, 400, [&] { return m.remix().hits.size() == s.hits; }))
        << s.x << "," << s.y;
    // The line is saved at each stop because its count and time change as play goes on.
    huds.push_back(m.remix().hud());
  }
  EXPECT_EQ(m.remix().hits, gems) << "each gem once, in the order touched";
  EXPECT_EQ(m.remix().result, "clear");
  ASSERT_EQ(huds.size(), 3u);
  EXPECT_TRUE(huds[0].starts_with("COLLECT   1/3   ")) << huds[0];
  // The remaining time depends on the path walked, so only the text on either side of it is
  // checked. Nothing follows the time until there is a result.
  EXPECT_TRUE(huds[0].ends_with("s   ")) << huds[0];
  EXPECT_TRUE(huds[1].starts_with("COLLECT   2/3   ")) << huds[1];
  EXPECT_TRUE(huds[2].starts_with("COLLECT   3/3   ")) << huds[2];
  EXPECT_TRUE(huds[2].ends_with("s   clear")) << huds[2];
  const std::uint32_t elapsed = m.remix().elapsed_frames;
  // Thirty more frames of movement would show up in the elapsed count if the clock still ran.
  for (int i = 0; i < 30; ++i) ASSERT_TRUE(pilot.step(remix_test::kDown));
  EXPECT_EQ(m.remix().elapsed_frames, elapsed) << "a finished challenge keeps its result and time";
  EXPECT_EQ(m.inspect()["remix"]["result"], "clear");
}

// On Pellomar a collect challenge over every object takes the three gems and both beasts;
// the beasts wake with the first gem, so the player chases them.
TEST(DemoCollect, GemsAndBeastsCountOneByOneAndClear) {
  auto loaded = lib::Machine::load_demo();
  ASSERT_TRUE(loaded) << loaded.error();
  lib::Machine& m = *loaded;
  Pilot pilot{m};
  ASSERT_TRUE(pilot.find_player());
  ASSERT_EQ(m.apply(*remix::read_patch(R"({"goal":"collect","seconds":60,"art":2})")), base::Status{});
  const nlohmann::json shown = m.inspect()["remix"];
  EXPECT_EQ(shown["goal"], "collect");
  EXPECT_EQ(shown["art"], 2);
  EXPECT_EQ(shown["custom_motif"], false);
  EXPECT_EQ(shown["objects"], nlohmann::json(m.remix().objects));
  std::vector<std::uint64_t> gems, beasts;
  // Width tells the two kinds apart: gems are 8 pixels wide, and whatever else is not the player
  // counts as a beast. The asserts on 3 and 2 below confirm the split before it is relied on.
  for (const observe::Entity& e : m.observer().entities) {
    if (e.is_player()) continue;
    (e.w == 8 ? gems : beasts).push_back(e.id);
  }
  ASSERT_EQ(gems.size(), 3u);
  ASSERT_EQ(beasts.size(), 2u);
  EXPECT_EQ(m.remix().objects.size(), 5u);
  EXPECT_EQ(m.remix().hud(), "COLLECT   0/5   60.0s   Move to start");

  std::vector<std::string> huds;
  std::size_t counted = 0;
  // Each target is the middle of a gem, its top left corner plus 4: the gem at 120, 72 gives 124,
  // 76.
  for (auto [x, y] : {std::pair{124, 76}, {220, 180}, {44, 188}}) {
    ++counted;
    ASSERT_TRUE(pilot.go(x, y, 300, [&] { return m.remix().hits.size() == counted; })) << m.remix().hud();
    huds.push_back(m.remix().hud());
  }
  for (std::uint64_t id : beasts) {
    ++counted;
    // The beasts move, so the target is worked out anew on each frame and the beast is looked up
    // by id rather than kept as a pointer across steps. If 600 frames are not enough the loop just
    // ends, and the count in the saved HUD line fails below.
    for (int i = 0; i < 600 && m.remix().hits.size() < counted; ++i) {
      const observe::Entity* beast = nullptr;
      for (const observe::Entity& e : m.observer().entities) {
        if (e.id == id) beast = &e;
      }
      ASSERT_NE(beast, nullptr) << "beast " << id << " left the screen";
      // Adding 8 aims at the middle of a 16 x 16 beast instead of its corner.
      ASSERT_TRUE(pilot.step(pilot.toward(beast->x + 8, beast->y + 8)));
    }
    huds.push_back(m.remix().hud());
  }
  EXPECT_EQ(m.remix().result, "clear");
  std::vector<std::uint64_t> expected = gems;
  // Both lists are sorted because the gems were gathered in entity order but touched in the order
  // of the route; only membership matters here.
  std::ranges::sort(expected);
  std::vector<std::uint64_t> touched_gems(m.remix().hits.begin(), m.remix().hits.begin() + 3);
  std::ranges::sort(touched_gems);
  EXPECT_EQ(touched_gems, expected) << "the gems first, each once";
  ASSERT_EQ(huds.size(), 5u);
  for (std::size_t i = 0; i < huds.size(); ++i) {
    // The line saved at index 0 must read 1/5 and the one at index 4 must read 5/5, so no touch
    // was counted twice or skipped.
    EXPECT_TRUE(huds[i].starts_with("COLLECT   " + std::to_string(i + 1) + "/5   ")) << huds[i];
  }
  EXPECT_TRUE(huds[1].ends_with("s   ")) << huds[1];
  EXPECT_TRUE(huds[4].ends_with("s   clear")) << huds[4];
}

}  // namespace
