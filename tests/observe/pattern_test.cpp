// The observer on the pattern fixtures (roms/pattern_base.inc): games that blink, cycle their
// sprites through OAM, change the player's shape, wrap the screen, stop for a text box, draw
// the player in two parts or let it only jump. Each keeps its player's top-left corner at RAM
// $10/$11, which is the truth the observer is held to.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "nes/console.hpp"
#include "observe/observer.hpp"

namespace observe {
namespace {

nes::Console load(const std::string& name) {
  std::ifstream in(std::string(SCENE_ROMS) + "/" + name + ".nes", std::ios::binary);
  const std::vector<std::uint8_t> image((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
  auto console = nes::Console::load(image);
  if (!console) throw std::runtime_error(name + ": " + console.error());
  return std::move(*console);
}

// Buttons held on frame f (counted from 0, the frame about to run).
using Script = std::function<std::uint8_t(int)>;

// Holds `buttons` for `on` frames out of every `period`, from frame `from` on.
Script every(std::uint8_t buttons, int from, int period, int on) {
  return [=](int f) -> std::uint8_t { return f >= from && (f - from) % period < on ? buttons : 0; };
}
Script both(Script a, Script b) {
  return [=](int f) -> std::uint8_t { return a(f) | b(f); };
}

struct Watch {
  int drawn = 0;                // frames the player's sprites were on screen, after the first probe
  int found = 0;                // ... with a player entity where the player is
  int wrong = 0;                // ... with a player entity somewhere else
  std::set<std::uint64_t> ids;  // ids the player had
  std::uint64_t probes = 0;
};

// Runs a fixture and compares the observer's player with the truth on every frame the player
// is drawn: a visible sprite inside the player's box (w x h at the truth position).
Watch watch(const std::string& rom, const Script& script, int frames, int w, int h) {
  nes::Console c = load(rom);
  Observer o;
  Watch result;
  int px = 0, py = 0;
  for (int f = 0; f < frames; ++f) {
    c.set_buttons(0, script(f));
    EXPECT_TRUE(c.run_frame());
    o.update(c, static_cast<std::uint64_t>(f + 1), false);
    // The picture shows where the game put the player on the frame before.
    const int was_x = px, was_y = py;
    px = c.view().ram[0x10];
    py = c.view().ram[0x11] + 1;  // a sprite shows one line below its OAM Y
    if (f + 1 < 18) continue;
    const auto oam = c.view().oam;
    bool drawn = false;
    for (std::size_t s = 0; s < 64; ++s) {
      const int y = oam[s * 4] + 1;
      const int x = oam[s * 4 + 3];
      const int dx = static_cast<std::uint8_t>(x - was_x);  // the screen wraps
      if (oam[s * 4] < 239 && dx < w && y >= was_y && y < was_y + h) drawn = true;
    }
    if (!drawn) continue;
    ++result.drawn;
    const Entity* p = o.player();
    if (!p) continue;
    // A point inside the player's top-left sprite lies in the player's box.
    const int cx = static_cast<std::uint8_t>(was_x + 4 - p->x), cy = was_y + 4;
    const bool there = cx < p->w && cy >= p->y && cy < p->y + p->h;
    ++(there ? result.found : result.wrong);
    result.ids.insert(p->id);
  }
  result.probes = o.probes;
  return result;
}

TEST(ObserverPatterns, ThePlayerIsKeptWhereRealGamesLoseIt) {
  struct Case {
    const char* rom;
    Script script;
    int frames;
    int w, h;
    std::uint64_t most_probes;
    std::string_view why;
  };
  constexpr std::uint8_t kRight = nes::kButtonRight, kLeft = nes::kButtonLeft, kA = nes::kButtonA,
                         kDown = nes::kButtonDown;
  const Case cases[] = {
      {"flicker", both(both(every(kRight, 30, 160, 60), every(kLeft, 110, 160, 60)), every(kA, 100, 150, 1)),
       700, 16, 16, 3, "sprites change slots every frame, the player blinks and curls into a ball"},
      {"wrap", every(kRight, 20, 1, 1), 700, 16, 16, 2,
       "x runs on from 255 to 0; a text box hides everything, then the game stays frozen"},
      {"split", both(every(kRight, 30, 160, 80), every(kLeft, 110, 160, 80)), 600, 16, 32, 1,
       "head and legs drawn apart, the legs 8 or 16 lines tall"},
      {"spikes", both(every(kRight, 30, 200, 100), every(kLeft, 130, 200, 100)), 700, 16, 16, 1,
       "it blinks on every second frame for half a second after each hit"},
      {"jumper", every(kA, 30, 60, 1), 400, 16, 16, 1, "a runner that can only jump"},
      {"obs_ghost", both(both(every(kRight, 30, 150, 40), every(kLeft, 100, 190, 60)), every(kDown, 400, 300, 30)),
       900, 16, 16, 8, "a falling piece and its landing ghost: the same tiles and colours, and both answer Left and Right"},
      {"obs_hud_blank", both(every(kRight, 30, 160, 60), every(kLeft, 110, 160, 60)), 600, 16, 16, 1,
       "rendering is switched off low on the screen every frame, on again at the top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const Watch w = watch(c.rom, c.script, c.frames, c.w, c.h);
    ASSERT_GT(w.drawn, c.frames / 2) << c.rom;
    EXPECT_EQ(w.wrong, 0) << c.rom;
    EXPECT_GE(w.found * 100, w.drawn * 99)
        << c.rom << ": found on " << w.found << " of " << w.drawn << " frames";
    EXPECT_EQ(w.ids.size(), 1u) << c.rom << ": the player keeps one id";
    EXPECT_LE(w.probes, c.most_probes) << c.rom;
  }
}

TEST(ObserverPatterns, AGameOverScreenWithSpritesLeftInMemoryHasNoPlayer) {
  // The game ends (its flag $1A set) on a screen that keeps copying the last sprites to sprite
  // memory at visible places, but none draws: rendering is off, or every colour is the backdrop's.
  for (const char* rom : {"obs_stale", "obs_fade"}) {
    SCOPED_TRACE(rom);
    nes::Console c = load(rom);
    Observer o;
    int playing = 0, found = 0, over = 0, present_when_over = 0;
    for (int f = 0; f < 900; ++f) {
      EXPECT_TRUE(c.run_frame());
      o.update(c, static_cast<std::uint64_t>(f + 1), false);
      if (f + 1 < 18) continue;
      const bool ended = c.view().ram[0x1A] != 0;
      bool drawn_in_memory = false;
      for (std::size_t s = 0; s < 64; ++s) drawn_in_memory = drawn_in_memory || c.view().oam[s * 4] < 239;
      ASSERT_TRUE(drawn_in_memory) << "frame " << f + 1 << ": the fixture keeps its sprites in memory";
      if (!ended) {
        ++playing;
        if (o.player()) ++found;
      } else if (++over > 2) {
        // The frame the flag is set still shows the sprites, and so do the top lines of the next
        // picture: the game switches them off while that one is being drawn.
        if (o.player() || !o.entities.empty()) ++present_when_over;
      }
    }
    EXPECT_GT(over, 200) << "the game ends around frame 600";
    EXPECT_EQ(found, playing);
    EXPECT_EQ(present_when_over, 0);
  }
}

}  // namespace
}  // namespace observe
