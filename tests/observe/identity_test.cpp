// Who the player is when something looks like it: a look-alike that answers the same buttons
// takes over only once a probe confirms it, look-alikes that cross keep their ids, and sprites
// that draw nothing (sprite rendering off, or only the backdrop's colour) are absent.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "observe/observer.hpp"
#include "scene_fixture.hpp"

namespace observe {
namespace {

using testing::frame_of;
using testing::Oam;
using testing::Patterns;
using testing::ScriptedProber;

constexpr std::uint8_t kFalling = kAnswersLeft | kAnswersRight | kAnswersDown;
constexpr std::uint8_t kSideways = kAnswersLeft | kAnswersRight;

// A 16x16 block of tiles 1-4 from `slot` on.
Oam& block(Oam& oam, int slot, int x, int y, std::uint8_t palette = 0) {
  return oam.put(slot, x, y, 1, palette)
      .put(slot + 1, x + 8, y, 2, palette)
      .put(slot + 2, x, y + 8, 3, palette)
      .put(slot + 3, x + 8, y + 8, 4, palette);
}

Responses bits_for(std::initializer_list<std::pair<int, std::uint8_t>> blocks) {
  Responses r{};
  for (const auto& [slot, bits] : blocks) {
    for (int k = 0; k < 4; ++k) r[static_cast<std::size_t>(slot + k)] = bits;
  }
  return r;
}

struct Scene {
  Observer o;
  ScriptedProber prober;
  Patterns patterns;
  void see(const Oam& oam, std::uint64_t frame, const Shown& shown = {}) {
    ASSERT_EQ(o.update(frame_of(oam, patterns), shown, frame, false, prober), std::nullopt);
  }
};

// A falling piece (slots 0-3) and its landing ghost (slots 4-7, the same tiles and colours) at
// the floor: the first probe tells them apart by Down. The piece falls from row 100 until frame
// `landed`, when it starts again at row 40, far from where it was (its sprites lose their bits),
// while the ghost stays where it is with the bits it had.
TEST(ObserverIdentity, ALookAlikeTakesOverOnlyOnceAProbeConfirmsIt) {
  struct Case {
    std::uint64_t landed;
    Responses confirming;  // what the probe after the landing answers
    int player_y;          // -1: no player on the landing frame
    int probes;            // after the landing frame
    std::string_view why;
  };
  const Case cases[] = {
      {40, bits_for({{0, kFalling}, {4, kSideways}}), 40, 2, "the probe finds the new piece, which answers Down"},
      {40, bits_for({{4, kSideways}}), 180, 2, "the probe finds only the ghost answering: then it is the player"},
      {22, bits_for({{0, kFalling}, {4, kSideways}}), -1, 1,
       "four frames after the last probe none runs, and the ghost does not take over meanwhile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Scene s;
    s.prober.script = {bits_for({{0, kFalling}, {4, kSideways}}), c.confirming};
    std::uint64_t player_id = 0;
    for (std::uint64_t f = 18; f < c.landed; ++f) {
      Oam oam;
      block(block(oam, 0, 100, 100 + static_cast<int>(f - 18)), 4, 100, 180);
      s.see(oam, f);
      ASSERT_NE(s.o.player(), nullptr) << "frame " << f;
      ASSERT_EQ(s.o.player()->y, 100 + static_cast<int>(f - 18));
      player_id = s.o.player()->id;
    }
    Oam oam;
    block(block(oam, 0, 100, 40), 4, 100, 180);
    s.see(oam, c.landed);
    EXPECT_EQ(s.prober.calls, c.probes);
    const Entity* p = s.o.player();
    if (c.player_y < 0) {
      EXPECT_EQ(p, nullptr);
      continue;
    }
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->y, c.player_y);
    if (c.player_y == 40) {
      EXPECT_EQ(p->id, player_id) << "the piece after the landing keeps the player's id";
    }
  }
}

TEST(ObserverIdentity, TheGhostWaitsForTheNextProbe) {
  // The landing four frames after the first probe: no player until eight frames have passed
  // since it, then a probe, and the piece is the player again.
  Scene s;
  s.prober.script = {bits_for({{0, kFalling}, {4, kSideways}}), bits_for({{0, kFalling}, {4, kSideways}})};
  for (std::uint64_t f = 18; f < 22; ++f) {
    Oam oam;
    block(block(oam, 0, 100, 100 + static_cast<int>(f - 18)), 4, 100, 180);
    s.see(oam, f);
  }
  for (std::uint64_t f = 22; f < 30; ++f) {
    Oam oam;
    block(block(oam, 0, 100, 40 + static_cast<int>(f - 22)), 4, 100, 180);
    s.see(oam, f);
    const Entity* p = s.o.player();
    if (f < 26) {
      EXPECT_EQ(p, nullptr) << "frame " << f;
      EXPECT_EQ(s.prober.calls, 1) << "frame " << f;
    } else {
      ASSERT_NE(p, nullptr) << "frame " << f;
      EXPECT_EQ(p->y, 40 + static_cast<int>(f - 22)) << "frame " << f;
      EXPECT_EQ(s.prober.calls, 2) << "frame " << f;
    }
  }
}

TEST(ObserverIdentity, LookAlikesThatCrossKeepTheirIds) {
  // Two blocks of the same tiles: one falls four lines a frame past the other, which stands
  // still. Nearest corners alone would hand the falling one the still one's id as it passes.
  Scene s;
  std::uint64_t falling = 0, still = 0;
  for (std::uint64_t f = 1; f < 12; ++f) {
    Oam oam;
    block(block(oam, 0, 60, 80 + 4 * static_cast<int>(f - 1)), 4, 60, 106);
    s.see(oam, f);
    ASSERT_EQ(s.o.entities.size(), 2u);
    const Entity& a = s.o.entities[0];
    const Entity& b = s.o.entities[1];
    ASSERT_EQ(a.slots, 0x0Fu);
    if (f == 1) {
      falling = a.id;
      still = b.id;
    }
    EXPECT_EQ(a.id, falling) << "frame " << f << ", falling block at line " << a.y;
    EXPECT_EQ(b.id, still) << "frame " << f;
  }
}

TEST(ObserverIdentity, OfTwoNewLookAlikesTheOneWherePlayerWasNeedsAProbe) {
  // The player (tiles 1-4) answers all directions; a totem in palette 3 stands by. On frame 30
  // the player changes shape (tiles 9-10) and may have a second one of that shape far away,
  // both without bits. With only the one where the player was, it goes on as the player at once.
  struct Case {
    bool second;
    Responses confirming;
    int player_x;
    int probes;
    std::string_view why;
  };
  const Case cases[] = {
      {false, Responses{}, 100, 1, "one look-alike where the player was: followed without a probe"},
      {true, Responses{}, 100, 2, "two: a probe first; nothing answers, so the one where it was"},
      {true, bits_for({{8, kAnswersDirection}}), 20, 2, "two: the probe finds the far one answering"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Scene s;
    s.prober.script = {bits_for({{0, kAnswersDirection}}), c.confirming};
    for (std::uint64_t f = 18; f < 30; ++f) {
      Oam oam;
      block(oam, 0, 100, 100);
      oam.put(20, 200, 200, 14, 3);
      s.see(oam, f);
      ASSERT_NE(s.o.player(), nullptr);
    }
    // The new shape, a crouch of two sprites, from other slots, so that neither its bits nor
    // the id rules carry the player over to it.
    Oam oam;
    oam.put(12, 100, 108, 9).put(13, 108, 108, 10);
    if (c.second) oam.put(8, 20, 20, 9).put(9, 28, 20, 10);
    oam.put(20, 200, 200, 14, 3);
    s.see(oam, 30);
    EXPECT_EQ(s.prober.calls, c.probes);
    const Entity* p = s.o.player();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->x, c.player_x);
  }
}

TEST(ObserverIdentity, APlayerFoundAgainInANewcomerTakesItsIdBack) {
  // The player (slots 0-3) answers all directions beside a block (slots 4-7) that answers
  // nothing. On frame 30 the player jumps far (its sprites lose their bits): it is lost, and
  // the early probe four frames later finds it again, or finds the block answering instead.
  struct Case {
    Responses found;
    int player_x;
    bool old_id;
    std::string_view why;
  };
  const Case cases[] = {
      {bits_for({{0, kAnswersDirection}}), 200, true, "the player, in an entity that showed while it was away"},
      {bits_for({{4, kAnswersDirection}}), 40, false, "the block, which was there before: its own id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Scene s;
    s.prober.script = {bits_for({{0, kAnswersDirection}}), c.found};
    Oam before;
    block(block(before, 0, 100, 100), 4, 40, 40, 1);
    for (std::uint64_t f = 18; f < 30; ++f) s.see(before, f);
    ASSERT_NE(s.o.player(), nullptr);
    const std::uint64_t id = s.o.player()->id;
    const std::uint64_t block_id = s.o.entities[1].id;
    Oam after;
    block(block(after, 0, 200, 100), 4, 40, 40, 1);
    for (std::uint64_t f = 30; f < 34; ++f) {
      s.see(after, f);
      EXPECT_EQ(s.o.player(), nullptr) << "frame " << f;
    }
    s.see(after, 34);
    EXPECT_EQ(s.prober.calls, 2);
    const Entity* p = s.o.player();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->x, c.player_x);
    EXPECT_EQ(p->id, c.old_id ? id : block_id);
  }
}

TEST(ObserverShown, SpritesThatDrawNothingAreAbsent) {
  // The test patterns draw pixel value 3 only (both planes 0x81). Backdrop black ($0F).
  struct Case {
    bool sprites_on;
    std::array<std::uint8_t, 3> colours;  // sprite palette 0, values 1-3
    bool palette_known;
    bool drawn;
    std::string_view why;
  };
  const Case cases[] = {
      {true, {0x16, 0x27, 0x30}, true, true, "a colour of its own"},
      {false, {0x16, 0x27, 0x30}, true, false, "sprite rendering off"},
      {true, {0x0F, 0x0F, 0x0F}, true, false, "every colour the backdrop's"},
      {true, {0x16, 0x27, 0x1D}, true, false, "the only value it draws is a black ($1D)"},
      {true, {0x0F, 0x0F, 0x2E}, true, false, "$2E is black too"},
      {true, {0x0F, 0x0F, 0x2D}, true, true, "$2D is grey"},
      {true, {0x30, 0x30, 0x0D}, true, false, "$0D is black"},
      {true, {0x0F, 0x0F, 0x0F}, false, true, "colours not known: pixels are enough"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::array<std::uint8_t, nes::kPaletteBytes> palette;
    palette.fill(0x0F);
    palette[0x11] = c.colours[0];
    palette[0x12] = c.colours[1];
    palette[0x13] = c.colours[2];
    const Shown shown{.sprites = c.sprites_on,
                      .palette = c.palette_known ? std::span<const std::uint8_t>(palette)
                                                 : std::span<const std::uint8_t>(),
                      .picture = {}};
    Scene s;
    Oam oam;
    block(oam, 0, 50, 50);
    s.see(oam, 5, shown);
    EXPECT_EQ(s.o.entities.size(), c.drawn ? 1u : 0u);
  }
}

TEST(ObserverShown, APlayerHiddenByTheMaskIsGoneAndComesBackWithItsId) {
  Scene s;
  s.prober.script = {bits_for({{0, kAnswersDirection}})};
  Oam oam;
  block(oam, 0, 80, 80);
  s.see(oam, 18);
  ASSERT_NE(s.o.player(), nullptr);
  const std::uint64_t id = s.o.player()->id;
  for (std::uint64_t f = 19; f < 30; ++f) {
    s.see(oam, f, Shown{.sprites = false, .palette = {}, .picture = {}});
    EXPECT_EQ(s.o.player(), nullptr) << "frame " << f;
    EXPECT_TRUE(s.o.entities.empty()) << "frame " << f;
  }
  s.see(oam, 30);
  ASSERT_NE(s.o.player(), nullptr);
  EXPECT_EQ(s.o.player()->id, id);
  EXPECT_EQ(s.prober.calls, 1);
}

}  // namespace
}  // namespace observe
