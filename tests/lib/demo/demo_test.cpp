// The demo cartridge on the emulation core: its image, its controls and its rules, checked
// through work RAM, sprite memory, the nametable and the picture after each frame.
#include "lib/demo/demo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/demo/demo_script.hpp"
#include "nes/console.hpp"

namespace {

namespace demo = lib::demo;
using demo::Step;

constexpr std::size_t kImageBytes = 16 + 32768 + 8192;
constexpr std::uint16_t kSpriteTable = 0x1000;

struct Box {
  int x, y, w, h;
};

bool overlap(const Box& a, const Box& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

// Grown by `margin` on every side, edges touching count.
bool near(const Box& a, const Box& b, int margin) {
  return a.x <= b.x + b.w + margin && b.x <= a.x + a.w + margin && a.y <= b.y + b.h + margin &&
         b.y <= a.y + a.h + margin;
}

struct Sprite {
  int x, y;  // screen position (OAM Y + 1)
  std::uint8_t tile, attributes;
  bool visible;
};

// One demo console and its frame count, with readers for what the tests look at.
class Demo {
 public:
  Demo() {
    auto loaded = nes::Console::load(lib::demo_image());
    EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error());
    if (loaded) console_.emplace(std::move(*loaded));
  }

  bool ok() const { return console_.has_value(); }

  void frame(std::uint8_t buttons) {
    console_->set_buttons(0, buttons);
    auto status = console_->run_frame();
    ASSERT_TRUE(status.has_value()) << status.error();
    ++frames_;
  }
  void hold(std::uint8_t buttons, int n) {
    for (int i = 0; i < n; ++i) frame(buttons);
  }
  // Plays a route, calling `each` after every frame.
  void play(const std::vector<Step>& route, const std::function<void()>& each = {}) {
    for (const Step& s : route) {
      for (int i = 0; i < s.frames; ++i) {
        frame(s.buttons);
        if (each) each();
      }
    }
  }

  std::uint64_t frames() const { return frames_; }
  nes::View view() const { return console_->view(); }
  nes::Console& console() { return *console_; }
  std::uint8_t ram(std::uint16_t addr) const { return view().ram[addr]; }
  int health() const { return ram(demo::kHealthAddr); }
  int score() const { return ram(demo::kScoreAddr) | (ram(demo::kScoreAddr + 1) << 8); }
  int boss_health() const { return ram(demo::kBossHealthAddr); }

  Sprite sprite(int slot) const {
    const auto oam = view().oam;
    const std::size_t i = static_cast<std::size_t>(slot) * 4;
    return {oam[i + 3], oam[i] + 1, oam[i + 1], oam[i + 2], oam[i] < 239};
  }
  std::array<std::uint8_t, nes::kOamBytes> oam() const {
    std::array<std::uint8_t, nes::kOamBytes> out{};
    std::ranges::copy(view().oam, out.begin());
    return out;
  }
  std::vector<std::uint8_t> picture() const { return {view().rgba.begin(), view().rgba.end()}; }
  std::vector<std::uint8_t> nametable() const {
    std::vector<std::uint8_t> out;
    for (std::uint16_t a = 0x2000; a < 0x2400; ++a) out.push_back(console_->ppu_peek(a));
    return out;
  }
  std::vector<std::uint8_t> palette() const { return {view().palette.begin(), view().palette.end()}; }

  // The bounding box of `count` visible slots from `first`; nothing when one is hidden.
  std::optional<Box> box(int first, int count) const {
    int x0 = 999, y0 = 999, x1 = -1, y1 = -1;
    for (int s = first; s < first + count; ++s) {
      const Sprite sp = sprite(s);
      if (!sp.visible) return std::nullopt;
      x0 = std::min(x0, sp.x);
      y0 = std::min(y0, sp.y);
      x1 = std::max(x1, sp.x + 8);
      y1 = std::max(y1, sp.y + 8);
    }
    return Box{x0, y0, x1 - x0, y1 - y0};
  }
  std::optional<Box> player() const { return box(demo::kPlayerSlot, 4); }
  std::optional<Box> boss() const { return box(demo::kBossSlot, demo::kBossParts); }
  std::optional<Box> beast(int i) const { return box(demo::kBeastSlot + 4 * i, 4); }

 private:
  std::optional<nes::Console> console_;
  std::uint64_t frames_ = 0;
};

std::vector<Step> joined(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- the image --------------------------------------------------------------------------

TEST(DemoImage, IsAnNromImageWith32KibPrgAnd8KibChr) {
  const auto image = lib::demo_image();
  ASSERT_EQ(image.size(), kImageBytes);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(image.data()), 4), std::string_view("NES\x1A", 4));
  EXPECT_EQ(image[4], 2) << "two 16 KiB PRG banks";
  EXPECT_EQ(image[5], 1) << "one 8 KiB CHR bank";
  EXPECT_EQ((image[7] & 0xF0) | (image[6] >> 4), 0) << "mapper 0";
  EXPECT_EQ(image[7] & 0x0C, 0) << "plain iNES header";

  Demo d;
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d.console().chr().size() / 16, 512u) << "512 tiles";
  const auto chr = d.console().chr();
  EXPECT_TRUE(std::any_of(chr.begin(), chr.begin() + 16, [](std::uint8_t b) { return b != 0; }))
      << "tile 0 has pixels";
}

TEST(DemoImage, RunsAlikeTwiceAndOnACopy) {
  Demo a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  const auto route = joined(demo::route_collect_gems(), demo::route_defeat_boss());
  std::optional<nes::Console> copy;
  a.play(route, [&] {
    if (a.frames() == 300) copy.emplace(a.console());
  });
  b.play(route);
  EXPECT_TRUE(std::ranges::equal(a.view().ram, b.view().ram));
  EXPECT_TRUE(std::ranges::equal(a.view().oam, b.view().oam));
  EXPECT_EQ(a.picture(), b.picture());

  // The copy taken at frame 300 replays the rest of the route to the same end.
  ASSERT_TRUE(copy.has_value());
  std::uint64_t n = 0;
  for (const Step& s : route) {
    for (int i = 0; i < s.frames; ++i, ++n) {
      if (n < 300) continue;
      copy->set_buttons(0, s.buttons);
      ASSERT_TRUE(copy->run_frame().has_value());
    }
  }
  EXPECT_TRUE(std::ranges::equal(copy->view().ram, a.view().ram));
  EXPECT_TRUE(std::ranges::equal(copy->view().oam, a.view().oam));
}

// --- controls ---------------------------------------------------------------------------

struct MoveCase {
  std::uint8_t button;
  int dx, dy;
  std::string_view why;
};

constexpr MoveCase kMoves[] = {
    {demo::kLeft, -2, 0, "Left walks left"},
    {demo::kRight, 2, 0, "Right walks right"},
    {demo::kUp, 0, -2, "Up walks up"},
    {demo::kDown, 0, 2, "Down walks down"},
    {demo::kB | demo::kRight, 1, 0, "B halves the pace"},
};

TEST(DemoControls, EachDirectionMovesSpriteZeroAtOnceAndTheBlockStaysWhole) {
  for (const MoveCase& c : kMoves) {
    SCOPED_TRACE(c.why);
    Demo d;
    ASSERT_TRUE(d.ok());
    d.hold(demo::kNone, 30);
    const Sprite start = d.sprite(0);
    EXPECT_EQ(start.x, demo::kPlayerStartX);
    EXPECT_EQ(start.y, demo::kPlayerStartY);
    // The pad is read in the frame it is held; the sprite copy shows it one frame later.
    for (int k = 1; k <= 7; ++k) {
      d.frame(c.button);
      const Sprite s = d.sprite(0);
      EXPECT_EQ(s.x - start.x, c.dx * (k - 1)) << "frame " << k;
      EXPECT_EQ(s.y - start.y, c.dy * (k - 1)) << "frame " << k;
      for (int part = 1; part < 4; ++part) {
        const Sprite p = d.sprite(part);
        EXPECT_EQ(p.x, s.x + 8 * (part & 1)) << "part " << part;
        EXPECT_EQ(p.y, s.y + 8 * (part >> 1)) << "part " << part;
      }
    }
  }
}

TEST(DemoControls, StandsStillWhenNoButtonIsHeld) {
  Demo d;
  ASSERT_TRUE(d.ok());
  d.hold(demo::kNone, 30);
  const auto standing = d.oam();
  d.hold(demo::kRight, 12);
  d.hold(demo::kDown, 5);
  d.hold(demo::kNone, 2);  // the last step reaches the sprites
  const auto stopped = d.oam();
  for (int slot = 0; slot < 4; ++slot) {
    EXPECT_EQ(stopped[slot * 4 + 1], standing[slot * 4 + 1]) << "standing pose again, slot " << slot;
  }
  for (int i = 0; i < 60; ++i) {
    d.frame(demo::kNone);
    ASSERT_EQ(d.oam(), stopped) << "idle frame " << i;
  }
}

struct PoseCase {
  std::uint8_t button;
  std::string_view why;
};

constexpr PoseCase kPoses[] = {
    {demo::kA, "A shows the aiming pose"},
    {demo::kB, "B shows the guarding pose"},
};

TEST(DemoControls, AAndBChangeEveryTileOfThePlayerWhileHeld) {
  std::set<std::array<std::uint8_t, 4>> poses;
  for (const PoseCase& c : kPoses) {
    SCOPED_TRACE(c.why);
    Demo d;
    ASSERT_TRUE(d.ok());
    d.hold(demo::kNone, 30);
    std::array<std::uint8_t, 4> idle{}, held{};
    for (int s = 0; s < 4; ++s) idle[s] = d.sprite(s).tile;
    d.hold(c.button, 7);
    for (int s = 0; s < 4; ++s) {
      held[s] = d.sprite(s).tile;
      EXPECT_NE(held[s], idle[s]) << "slot " << s;
      EXPECT_EQ(d.sprite(s).x, d.sprite(0).x + 8 * (s & 1)) << "the block does not move";
    }
    poses.insert(idle);
    poses.insert(held);
    d.hold(demo::kNone, 2);
    for (int s = 0; s < 4; ++s) EXPECT_EQ(d.sprite(s).tile, idle[s]) << "released, slot " << s;
  }
  EXPECT_EQ(poses.size(), 3u) << "standing, aiming and guarding differ";
}

TEST(DemoControls, APressFiresOneShotUpwardsThatNeverTouchesThePlayer) {
  Demo d;
  ASSERT_TRUE(d.ok());
  d.hold(demo::kNone, 30);
  EXPECT_FALSE(d.sprite(demo::kShotSlot).visible);
  d.frame(demo::kA);
  d.frame(demo::kA);
  const Sprite first = d.sprite(demo::kShotSlot);
  ASSERT_TRUE(first.visible);
  const Box player = *d.player();
  EXPECT_EQ(first.x, player.x + 4);
  EXPECT_FALSE(near({first.x, first.y, 8, 8}, player, 3)) << "starts more than 3 px clear";
  int last_y = first.y;
  int frames_seen = 1;
  for (int i = 0; i < 20; ++i) {
    d.frame(demo::kA);  // still held: no second shot
    const Sprite s = d.sprite(demo::kShotSlot);
    if (!s.visible) break;
    EXPECT_EQ(s.y, last_y - 8);
    EXPECT_FALSE(near({s.x, s.y, 8, 8}, *d.player(), 3));
    last_y = s.y;
    ++frames_seen;
  }
  EXPECT_FALSE(d.sprite(demo::kShotSlot).visible) << "the shot leaves at the top";
  EXPECT_GT(frames_seen, 10);
  // Held A fires nothing more; a fresh press does.
  d.hold(demo::kA, 5);
  EXPECT_FALSE(d.sprite(demo::kShotSlot).visible);
  d.frame(demo::kNone);
  d.frame(demo::kA);
  d.frame(demo::kNone);
  EXPECT_TRUE(d.sprite(demo::kShotSlot).visible);
}

// --- the picture ------------------------------------------------------------------------

TEST(DemoPicture, TileZeroIsOnTheBackgroundAfter56Frames) {
  Demo d;
  ASSERT_TRUE(d.ok());
  d.hold(demo::kNone, 56);
  const auto names = d.nametable();
  const auto zeros = std::count(names.begin(), names.begin() + 960, 0);
  EXPECT_GE(zeros, 26 * 32) << "the play field is floor tile 0";

  const auto before = d.picture();
  const auto chr = d.console().chr();
  const std::vector<std::uint8_t> original(chr.begin(), chr.begin() + 16);
  constexpr std::uint8_t kHeart[16] = {0x66, 0xFF, 0xC1, 0x81, 0x42, 0x24, 0x18, 0x00,
                                       0x00, 0x66, 0x7E, 0x7E, 0x3C, 0x18, 0x00, 0x00};
  std::copy(std::begin(kHeart), std::end(kHeart), chr.begin());
  d.hold(demo::kNone, 3);
  EXPECT_NE(d.picture(), before) << "replacing tile 0 shows";
  std::copy(original.begin(), original.end(), chr.begin());
  d.hold(demo::kNone, 3);
  EXPECT_EQ(d.picture(), before) << "restoring tile 0 gives the same picture";
}

TEST(DemoPicture, NothingButThePlayerChangesBeforeTheFirstShotOrGem) {
  Demo d;
  ASSERT_TRUE(d.ok());
  d.hold(demo::kNone, 5);
  const auto oam0 = d.oam();
  const auto names0 = d.nametable();
  const auto palette0 = d.palette();
  // The proof's moves, then a long wait.
  const std::vector<Step> route = {{25, demo::kNone}, {12, demo::kRight}, {8, demo::kLeft},
                                   {3, demo::kUp},    {3, demo::kDown},   {300, demo::kNone}};
  std::vector<std::uint8_t> still;
  std::vector<std::uint64_t> sprites_moved, names_changed, palette_changed, picture_changed;
  d.play(route, [&] {
    const auto oam = d.oam();
    if (!std::equal(oam.begin() + 16, oam.end(), oam0.begin() + 16)) sprites_moved.push_back(d.frames());
    if (d.nametable() != names0) names_changed.push_back(d.frames());
    if (d.palette() != palette0) palette_changed.push_back(d.frames());
    if (d.frames() == 70) still = d.picture();
    if (d.frames() > 70 && d.picture() != still) picture_changed.push_back(d.frames());
  });
  EXPECT_TRUE(sprites_moved.empty()) << "first at frame " << sprites_moved.front();
  EXPECT_TRUE(names_changed.empty()) << "first at frame " << names_changed.front();
  EXPECT_TRUE(palette_changed.empty()) << "first at frame " << palette_changed.front();
  EXPECT_TRUE(picture_changed.empty()) << "first at frame " << picture_changed.front();
  EXPECT_EQ(d.score(), 0);
  EXPECT_EQ(d.health(), demo::kStartHealth);
}

TEST(DemoPicture, TwentyFramesOfAnyMoveReachNoGemAndNoBeast) {
  for (const MoveCase& c : kMoves) {
    SCOPED_TRACE(c.why);
    Demo d;
    ASSERT_TRUE(d.ok());
    d.hold(demo::kNone, 18);
    d.hold(c.button, 28);
    EXPECT_EQ(d.score(), 0);
    EXPECT_EQ(d.health(), demo::kStartHealth);
    for (int g = 0; g < 3; ++g) EXPECT_TRUE(d.sprite(demo::kGemSlot + g).visible);
    for (int g = 0; g < 3; ++g) {
      EXPECT_FALSE(near(*d.player(), {demo::kGemX[g], demo::kGemY[g], 8, 8}, 3)) << "gem " << g;
    }
    for (int b = 0; b < 2; ++b) EXPECT_FALSE(near(*d.player(), *d.beast(b), 3)) << "beast " << b;
  }
}

TEST(DemoPicture, HiddenSpritesSitBelowTheScreenAndShownOnesHavePixels) {
  const std::vector<std::vector<Step>> routes = {
      joined(demo::route_collect_gems(), demo::route_defeat_boss()), demo::route_lose_all()};
  for (const auto& route : routes) {
    Demo d;
    ASSERT_TRUE(d.ok());
    const auto chr = d.console().chr();
    std::string problem;  // the first one found
    d.play(route, [&] {
      if (!problem.empty()) return;
      const auto at = " at frame " + std::to_string(d.frames());
      if (d.view().sprite_height != 8 || d.view().sprite_table != kSpriteTable) problem = "sprite setup" + at;
      for (int slot = 0; slot < 64 && problem.empty(); ++slot) {
        const Sprite s = d.sprite(slot);
        const auto which = "slot " + std::to_string(slot) + at;
        if (!s.visible) {
          if (d.view().oam[static_cast<std::size_t>(slot) * 4] != demo::kHiddenY)
            problem = "hidden elsewhere, " + which;
          continue;
        }
        const auto* pattern = &chr[kSpriteTable + s.tile * 16u];
        if (std::all_of(pattern, pattern + 16, [](std::uint8_t b) { return b == 0; }))
          problem = "blank tile, " + which;
        if (s.attributes & 0x20) problem = "behind the background, " + which;
      }
    });
    EXPECT_EQ(problem, "");
  }
}

// --- the game ---------------------------------------------------------------------------

TEST(DemoGame, BeastsWaitForTheFirstShot) {
  Demo d;
  ASSERT_TRUE(d.ok());
  d.hold(demo::kNone, 200);
  const Box a = *d.beast(0), b = *d.beast(1);
  d.frame(demo::kA);
  int first_move = -1;
  for (int i = 1; i <= 40 && first_move < 0; ++i) {
    d.frame(demo::kNone);
    if (d.beast(0)->x != a.x || d.beast(1)->y != b.y) first_move = i;
  }
  EXPECT_GE(first_move, 20) << "a short wait before the beasts set off";
  EXPECT_LE(first_move, 30);
  d.hold(demo::kNone, 10);
  EXPECT_GT(d.beast(0)->x, a.x) << "beast A patrols left-right";
  EXPECT_EQ(d.beast(0)->y, a.y);
  EXPECT_GT(d.beast(1)->y, b.y) << "beast B patrols up-down";
  EXPECT_EQ(d.beast(1)->x, b.x);
}

TEST(DemoGame, AGemVanishesInTheFrameTheScoreRises) {
  Demo d;
  ASSERT_TRUE(d.ok());
  auto gems_shown = [&] {
    std::array<bool, 3> shown{};
    for (int g = 0; g < 3; ++g) shown[g] = d.sprite(demo::kGemSlot + g).visible;
    return shown;
  };
  std::array<bool, 3> shown = gems_shown();
  int score = 0;
  std::vector<std::uint64_t> events;
  std::optional<Box> player_before;
  d.play(demo::route_collect_gems(), [&] {
    const auto now = gems_shown();
    if (d.score() != score) {
      EXPECT_EQ(d.score() - score, demo::kGemPoints);
      int vanished = 0;
      for (int g = 0; g < 3; ++g) {
        if (shown[g] && !now[g]) {
          ++vanished;
          EXPECT_TRUE(player_before && overlap(*player_before, {demo::kGemX[g], demo::kGemY[g], 8, 8}))
              << "gem " << g << " was shown overlapping the player in the frame before";
        }
      }
      EXPECT_EQ(vanished, 1) << "frame " << d.frames();
      events.push_back(d.frames());
    } else {
      EXPECT_EQ(now, shown) << "a gem goes only with its points, frame " << d.frames();
    }
    score = d.score();
    shown = now;
    player_before = d.player();
  });
  EXPECT_EQ(events, (std::vector<std::uint64_t>{76, 164, 249}));
  EXPECT_EQ(d.score(), 3 * demo::kGemPoints);
  EXPECT_EQ(d.health(), demo::kStartHealth);
}

TEST(DemoGame, TheBossArrivesWithTheThirdGemAsOne32By32Block) {
  Demo d;
  ASSERT_TRUE(d.ok());
  std::uint64_t arrived = 0;
  d.play(demo::route_collect_gems(), [&] {
    if (!arrived && d.boss()) arrived = d.frames();
  });
  EXPECT_EQ(arrived, 249u) << "with the third gem's points";
  const auto first = *d.boss();
  EXPECT_EQ(first.w, 32);
  EXPECT_EQ(first.h, 32);
  for (int part = 0; part < demo::kBossParts; ++part) {
    const Sprite s = d.sprite(demo::kBossSlot + part);
    EXPECT_EQ(s.x, first.x + 8 * (part % 4));
    EXPECT_EQ(s.y, first.y + 8 * (part / 4));
  }
  // It moves as one block, on its own, and left alone it does not follow the pad.
  Demo e;
  ASSERT_TRUE(e.ok());
  e.play(demo::route_collect_gems());
  d.hold(demo::kLeft, 7);
  e.hold(demo::kRight, 7);
  EXPECT_NE(d.boss()->x, first.x);
  EXPECT_EQ(d.boss()->x, e.boss()->x);
  EXPECT_EQ(d.boss()->y, e.boss()->y);
}

TEST(DemoGame, ContactCostsOneHealthThenSixtySafeFramesAndZeroRemovesThePlayer) {
  Demo d;
  ASSERT_TRUE(d.ok());
  int health = demo::kStartHealth;  // set up during frame 1
  std::vector<std::uint64_t> hits;
  std::optional<Box> player_before;
  std::optional<Box> beast_before;
  d.play(demo::route_lose_all(), [&] {
    if (d.health() != health) {
      EXPECT_EQ(health - d.health(), 1);
      EXPECT_TRUE(player_before && beast_before && overlap(*player_before, *beast_before))
          << "frame " << d.frames();
      hits.push_back(d.frames());
      if (d.health() == 0) {
        EXPECT_FALSE(d.player().has_value()) << "gone in the same frame";
      }
    }
    if (d.health() == 0) {
      EXPECT_FALSE(d.player().has_value());
    }
    health = d.health();
    player_before = d.player();
    beast_before = d.beast(0);
  });
  EXPECT_EQ(hits, (std::vector<std::uint64_t>{132, 192, 252, 312, 372}));
  for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_GE(hits[i] - hits[i - 1], 60u);
  // Removed for good: the pad no longer moves anything of the player.
  const auto x = d.ram(0x07);
  d.hold(demo::kRight, 10);
  EXPECT_FALSE(d.player().has_value());
  EXPECT_EQ(d.ram(0x07), x);
}

TEST(DemoGame, TheBossTakesFourShotHitsThenGoesWithItsBonus) {
  Demo d;
  ASSERT_TRUE(d.ok());
  d.play(demo::route_collect_gems());
  int boss_health = d.boss_health();
  int health = d.health();
  int score = d.score();
  std::vector<std::uint64_t> hits, hurts;
  bool shot_before = false;
  std::optional<Box> player_before, boss_before;
  std::uint64_t last_near = 0;  // last frame the wizard was within 3 px of a foe
  d.play(demo::route_defeat_boss(), [&] {
    const bool shot = d.sprite(demo::kShotSlot).visible;
    if (const auto p = d.player()) {
      for (const auto& foe : {d.beast(0), d.beast(1), d.boss()}) {
        if (foe && near(*p, *foe, 3)) last_near = d.frames();
      }
    }
    if (d.boss_health() != boss_health) {
      EXPECT_EQ(boss_health - d.boss_health(), 1);
      EXPECT_TRUE(shot_before && !shot) << "the shot goes in the same frame, " << d.frames();
      EXPECT_GE(d.frames() - last_near, 6u) << "a hit never comes with a touch";
      hits.push_back(d.frames());
      if (d.boss_health() == 0) {
        EXPECT_FALSE(d.boss().has_value()) << "the boss goes in the same frame";
        EXPECT_FALSE(d.beast(0).has_value());
        EXPECT_FALSE(d.beast(1).has_value());
        EXPECT_EQ(d.score() - score, demo::kBossPoints);
      } else {
        EXPECT_TRUE(d.boss().has_value());
        EXPECT_EQ(d.score(), score);
      }
    }
    if (d.health() != health) {
      hurts.push_back(d.frames());
      if (hurts.size() == 2) {
        EXPECT_TRUE(player_before && boss_before && overlap(*player_before, *boss_before))
            << "the boss hurts on contact";
      }
    }
    boss_health = d.boss_health();
    health = d.health();
    score = d.score();
    shot_before = shot;
    player_before = d.player();
    boss_before = d.boss();
  });
  EXPECT_EQ(hits, (std::vector<std::uint64_t>{441, 453, 467, 593}));
  for (std::size_t i = 1; i < hits.size(); ++i) EXPECT_GE(hits[i] - hits[i - 1], 12u);
  EXPECT_EQ(hurts, (std::vector<std::uint64_t>{326, 394}));
  EXPECT_EQ(d.score(), 3 * demo::kGemPoints + demo::kBossPoints);
  EXPECT_EQ(d.health(), demo::kStartHealth - 2);
  EXPECT_TRUE(d.player().has_value());
  EXPECT_EQ(d.frames(), 703u);
}

// Steers the wizard one frame towards (x, y), with `extra` buttons added.
std::uint8_t towards(const Demo& d, int x, int y, std::uint8_t extra = 0) {
  const int px = d.ram(demo::kPlayerXAddr), py = d.ram(demo::kPlayerYAddr);
  std::uint8_t b = extra;
  if (px < x - 1) b |= demo::kRight;
  if (px > x + 1) b |= demo::kLeft;
  if (py < y - 1) b |= demo::kDown;
  if (py > y + 1) b |= demo::kUp;
  return b;
}

TEST(DemoGame, ShotsDoNoHarmWhileTheWizardIsWithinReachOfAFoe) {
  Demo d;
  ASSERT_TRUE(d.ok());
  d.play(demo::route_collect_gems());
  d.hold(demo::kNone, 70);  // the boss has arrived
  const int health = d.health();
  for (int i = 0; i < 600 && d.health() == health; ++i) {
    d.frame(towards(d, d.ram(demo::kBossXAddr) + 8, d.ram(demo::kBossYAddr) + 16));
  }
  ASSERT_EQ(d.health(), health - 1) << "the boss touched the wizard";
  // Safe for a while, the wizard stays on the boss and fires point-blank.
  int shots_seen = 0;
  for (int i = 0; i < 45; ++i) {
    d.frame(
        towards(d, d.ram(demo::kBossXAddr) + 8, d.ram(demo::kBossYAddr) + 16, i % 15 == 0 ? demo::kA : 0));
    if (d.sprite(demo::kShotSlot).visible) ++shots_seen;
    ASSERT_TRUE(near(*d.player(), *d.boss(), 3)) << "frame " << d.frames();
  }
  EXPECT_GT(shots_seen, 0);
  EXPECT_EQ(d.boss_health(), demo::kStartBossHealth) << "no hit while touching";
  EXPECT_EQ(d.health(), health - 1) << "still safe";
  // Clear of every foe (below the boss, above the left-right beast's lane), a shot hurts.
  for (int i = 0; i < 60; ++i) {
    d.frame(towards(d, std::min(d.ram(demo::kBossXAddr) + 8, 140), d.ram(demo::kBossYAddr) + 40));
  }
  for (const auto& foe : {d.beast(0), d.beast(1), d.boss()}) ASSERT_FALSE(near(*d.player(), *foe, 3));
  d.frame(demo::kA);
  for (int i = 0; i < 20 && d.boss_health() == demo::kStartBossHealth; ++i) d.frame(demo::kNone);
  EXPECT_EQ(d.boss_health(), demo::kStartBossHealth - 1);
}

// Health, score and boss health must each stand alone: no other byte outside the stack page
// changes on exactly the frames one of them changes.
TEST(DemoGame, CountersChangeOnlyOnTheirOwnEventsAndNoOtherByteShadowsThem) {
  const std::vector<std::vector<Step>> routes = {
      joined(demo::route_collect_gems(), demo::route_defeat_boss()), demo::route_lose_all()};
  for (const auto& route : routes) {
    Demo d;
    ASSERT_TRUE(d.ok());
    std::vector<std::uint8_t> before(d.view().ram.begin(), d.view().ram.end());
    std::map<std::uint16_t, std::vector<std::uint64_t>> changes;
    std::vector<std::uint64_t> score_changes;
    int score = d.score();
    d.play(route, [&] {
      const auto ram = d.view().ram;
      const bool power_on = d.frames() == 1;  // everything is set up in the first frame
      for (std::uint16_t a = 0; a < nes::kWorkRamBytes && !power_on; ++a) {
        if (a >= 0x100 && a < 0x200) continue;
        if (ram[a] != before[a]) changes[a].push_back(d.frames());
      }
      if (d.score() != score && !power_on) score_changes.push_back(d.frames());
      score = d.score();
      before.assign(ram.begin(), ram.end());
    });
    const std::map<std::string_view, std::vector<std::uint64_t>> counters = {
        {"health", changes[demo::kHealthAddr]},
        {"score", score_changes},
        {"boss health", changes[demo::kBossHealthAddr]},
    };
    for (const auto& [name, frames] : counters) {
      if (frames.empty()) continue;
      for (const auto& [addr, seen] : changes) {
        if (addr == demo::kHealthAddr || addr == demo::kBossHealthAddr || addr == demo::kScoreAddr ||
            addr == demo::kScoreAddr + 1)
          continue;
        EXPECT_NE(seen, frames) << name << " is shadowed by $" << std::hex << addr;
      }
    }
    EXPECT_LE(changes[demo::kHealthAddr].size(), 5u);
    EXPECT_LE(score_changes.size(), 4u);
    EXPECT_LE(changes[demo::kBossHealthAddr].size(), 4u);
  }
}

}  // namespace
