// Observer on synthetic frames: sprite records, live slots, grouping, the player, ids, contacts
// and when probes run. The console probe itself is tested in probe_test.cpp.
#include "observe/observer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string_view>

#include "scene_fixture.hpp"

namespace observe {
namespace {

using testing::answering;
using testing::frame_of;
using testing::Oam;
using testing::Patterns;
using testing::ScriptedProber;

constexpr std::uint8_t kLeftRight = kAnswersLeft | kAnswersRight;
constexpr std::uint8_t kAllDirections = kAnswersDirection;

TEST(ObserverSprites, RecordsFollowOamBytes) {
  Oam oam;
  oam.bytes[0] = 237;  // Y
  oam.bytes[1] = 0x42;
  oam.bytes[2] = 0xE7;  // flip and priority bits are ignored, palette 3
  oam.bytes[3] = 200;
  oam.bytes[4] = 238;
  oam.bytes[8] = 239;
  const SpriteTable t = sprite_table(oam.bytes);
  EXPECT_EQ(t[0], (Sprite{.x = 200, .y = 238, .tile = 0x42, .palette = 3, .visible = true}));
  EXPECT_TRUE(t[1].visible) << "Y 238 is the last visible line";
  EXPECT_FALSE(t[2].visible) << "Y 239 and above hide the sprite";
  EXPECT_EQ(t[2].y, 240);
}

TEST(ObserverSprites, DirectionsReadAsNames) {
  const Directions d(kAnswersLeft | kAnswersUp | kAnswersB);
  std::vector<std::string_view> names(d.begin(), d.end());
  EXPECT_EQ(names, (std::vector<std::string_view>{"left", "up", "b"}));
  EXPECT_EQ(d.size(), 3u);
  EXPECT_TRUE(d.contains("up"));
  EXPECT_FALSE(d.contains("right"));
  EXPECT_FALSE(d.contains("select"));
  EXPECT_TRUE(Directions().empty());
}

TEST(ObserverSprites, EntityJsonHasExactlyItsPublicKeys) {
  Entity e;
  e.directions = Directions(kAnswersRight | kAnswersA);
  e.id = 7;
  e.role = kRolePlayer;
  e.parts = 4;
  e.palettes = 2;
  e.motion = {-3, 1};
  e.x = 10;
  e.y = 20;
  e.w = 16;
  e.h = 24;
  e.slots = 0xF;
  e.tiles[0] = 9;
  EXPECT_EQ(e.to_json().dump(),
            R"({"directions":["right","a"],"h":24,"id":7,"motion":[-3,1],"palettes":2,"parts":4,)"
            R"("role":"player","w":16,"x":10,"y":20})");
}

TEST(ObserverLive, InvisibleAndBlankSpritesBelongToNoEntity) {
  Patterns patterns;
  patterns.blank(5 * 16);           // tile 5 in the 8x8 table at 0x0000
  patterns.blank(0x1000 + 6 * 16);  // tile 6 in the table at 0x1000
  struct Case {
    int height;
    std::uint16_t table;
    std::uint8_t tile;
    int oam_y;
    bool live;
    std::string_view why;
  };
  const Case cases[] = {
      {8, 0x0000, 1, 100, true, "a drawn tile on a visible line"},
      {8, 0x0000, 1, 239, false, "OAM Y 239 hides it"},
      {8, 0x0000, 5, 100, false, "an all-zero pattern draws nothing"},
      {8, 0x1000, 5, 100, true, "tile 5 of the other table has pixels"},
      {8, 0x1000, 6, 100, false, "tile 6 of the table at 0x1000 is blank"},
      {16, 0x0000, 6, 100, true, "8x16 tile 6 uses tiles 6 and 7 at 0x0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Oam oam;
    oam.put(3, 50, c.oam_y + 1, c.tile);
    Observer o;
    ScriptedProber prober;
    o.update(frame_of(oam, patterns, c.height, c.table), 1, false, prober);
    EXPECT_EQ(o.entities.size(), c.live ? 1u : 0u);
  }

  // 8x16 odd tiles come from 0x1000: blank both halves of tiles 0x10/0x11 there.
  Patterns tall;
  tall.blank(0x1000 + 0x10 * 16).blank(0x1000 + 0x11 * 16);
  Oam oam;
  oam.put(0, 10, 10, 0x11).put(1, 40, 10, 0x10);
  Observer o;
  ScriptedProber prober;
  o.update(frame_of(oam, tall, 16), 1, false, prober);
  ASSERT_EQ(o.entities.size(), 1u) << "odd tile blank at 0x1000, even tile drawn from 0x0000";
  EXPECT_EQ(o.entities[0].slots, 0b10u);
}

TEST(ObserverLive, OtherSpriteHeightChangesNothing) {
  Oam oam;
  oam.put(0, 10, 10);
  Patterns patterns;
  Observer o;
  ScriptedProber prober;
  EXPECT_EQ(o.update(frame_of(oam, patterns, 12), 30, true, prober), std::nullopt);
  EXPECT_EQ(prober.calls, 0);
  EXPECT_TRUE(o.responsive.empty());
  EXPECT_TRUE(o.entities.empty());
  EXPECT_FALSE(o.previous.has_value());
  EXPECT_EQ(o.last_probe, 0u);
}

// Runs one observation of `oam` on `o` at `frame`, with responses from `probe` when it probes.
void see(Observer& o, const Oam& oam, std::uint64_t frame, int height = 8, bool force = false,
         std::optional<Responses> probe = std::nullopt) {
  Patterns patterns;
  ScriptedProber prober;
  if (probe) prober.script.push_back(*probe);
  ASSERT_EQ(o.update(frame_of(oam, patterns, height), frame, force, prober), std::nullopt);
}

TEST(ObserverGrouping, AdjacencyResponsesAndMovementDecide) {
  struct Case {
    int height;
    int bx, by;           // second sprite's position relative to the first
    std::uint8_t second;  // second sprite's response bits (the first answers Left and Right)
    int move_x;           // second sprite's extra movement between the frames
    std::size_t entities;
    std::string_view why;
  };
  const Case cases[] = {
      {8, 8, 0, kLeftRight, 0, 1, "side by side with equal bits and movement"},
      {8, 8, 1, kLeftRight, 0, 1, "side by side, one line lower"},
      {8, 8, 2, kLeftRight, 0, 2, "two lines apart is not side by side"},
      {8, 9, 0, kLeftRight, 0, 2, "a one-pixel gap separates"},
      {8, 8, 0, kAnswersLeft, 0, 2, "different response bits"},
      {8, 8, 0, kLeftRight, 1, 2, "different movement"},
      {8, 0, 8, kLeftRight, 0, 1, "8x8 stacked 8 lines apart"},
      {8, 1, 8, kLeftRight, 0, 1, "stacked with one pixel of shift"},
      {8, 2, 8, kLeftRight, 0, 2, "stacked with two pixels of shift"},
      {16, 0, 16, kLeftRight, 0, 1, "8x16 stacked 16 lines apart"},
      {16, 0, 8, kLeftRight, 0, 2, "8x16 stacked only 8 lines apart"},
      {16, 8, 0, kLeftRight, 0, 1, "8x16 side by side"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Observer o;
    Oam before;
    before.put(0, 40, 50).put(1, 40 + c.bx - c.move_x, 50 + c.by);
    Responses bits = answering({0}, kLeftRight);
    bits[1] = c.second;
    see(o, before, 20, c.height, false, bits);
    Oam after;
    after.put(0, 42, 50).put(1, 42 + c.bx, 50 + c.by);
    see(o, after, 21, c.height);
    ASSERT_EQ(o.entities.size(), c.entities);
    if (c.entities == 1) {
      const Entity& e = o.entities[0];
      EXPECT_EQ(e.parts, 2u);
      EXPECT_EQ(e.w, 8 + c.bx);
      EXPECT_EQ(e.h, c.height + c.by);
      EXPECT_EQ(e.motion, (std::pair<std::int16_t, std::int16_t>{2, 0}));
    }
  }
}

TEST(ObserverGrouping, BreadthFirstChainsAndBoxes) {
  // An L of four sprites found through its members, not only through the seed; a fifth slot
  // elsewhere makes its own entity. Tiles are listed in grouping order.
  Observer o;
  Oam oam;
  oam.put(0, 100, 100, 10, 1)
      .put(3, 100, 108, 11, 1)
      .put(5, 100, 116, 12, 2)
      .put(9, 108, 116, 13, 2)
      .put(7, 20, 20, 30);
  see(o, oam, 1);
  ASSERT_EQ(o.entities.size(), 2u);
  const Entity& l = o.entities[0];
  EXPECT_EQ(l.slots, (1u << 0) | (1u << 3) | (1u << 5) | (1u << 9));
  EXPECT_EQ(std::vector<std::uint8_t>(l.tile_list().begin(), l.tile_list().end()),
            (std::vector<std::uint8_t>{10, 11, 12, 13}));
  EXPECT_EQ(l.x, 100);
  EXPECT_EQ(l.y, 100);
  EXPECT_EQ(l.w, 16);
  EXPECT_EQ(l.h, 24);
  EXPECT_EQ(l.palettes, 2u);
  EXPECT_EQ(l.palette_mask, 0b110);
  EXPECT_EQ(o.entities[1].slots, 1u << 7);
  EXPECT_EQ(o.entities[0].id, 1u);
  EXPECT_EQ(o.entities[1].id, 2u);
}

TEST(ObserverPlayer, UniqueBestCandidateOnly) {
  struct Body {
    int width_sprites;
    std::uint8_t bits;
  };
  struct Case {
    std::vector<Body> bodies;
    int player;  // index of the body that is the player, or -1
    std::string_view why;
  };
  const Case cases[] = {
      {{{2, kAllDirections}, {1, kLeftRight}}, 0, "four directions beat two"},
      {{{2, kLeftRight}, {1, kAnswersUp | kAnswersDown}}, -1, "a tie at the top gives no player"},
      {{{1, kAnswersA | kAnswersB}}, -1, "A and B alone make no candidate"},
      {{{8, kAllDirections}}, 0, "64 pixels wide may be the player"},
      {{{9, kAllDirections}, {1, kAnswersLeft}}, 1, "65 pixels wide is never the player"},
      {{{1, kAnswersLeft | kAnswersA}, {1, kAnswersRight}}, -1, "A does not break a tie"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Observer o;
    Oam oam;
    Responses bits{};
    int slot = 0;
    std::vector<std::uint64_t> first_slot;
    for (std::size_t b = 0; b < c.bodies.size(); ++b) {
      first_slot.push_back(std::uint64_t{1} << slot);
      for (int k = 0; k < c.bodies[b].width_sprites; ++k) {
        oam.put(slot, 8 * k, 40 * static_cast<int>(b) + 10);
        bits[static_cast<std::size_t>(slot)] = c.bodies[b].bits;
        ++slot;
      }
    }
    see(o, oam, 18, 8, false, bits);
    ASSERT_EQ(o.entities.size(), c.bodies.size());
    const Entity* p = o.player();
    if (c.player < 0) {
      EXPECT_EQ(p, nullptr);
    } else {
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(p->slots & first_slot[static_cast<std::size_t>(c.player)]);
      EXPECT_EQ(p->role, "player");
    }
  }
}

TEST(ObserverPlayer, TallerThan80IsNeverThePlayer) {
  for (const auto& [sprites, player] : {std::pair{5, true}, std::pair{6, false}}) {
    Observer o;
    Oam oam;
    for (int k = 0; k < sprites; ++k) oam.put(k, 30, 10 + 16 * k);  // an 8x16 column
    Responses bits{};
    for (int k = 0; k < sprites; ++k) bits[static_cast<std::size_t>(k)] = kAllDirections;
    see(o, oam, 18, 16, false, bits);
    ASSERT_EQ(o.entities.size(), 1u);
    EXPECT_EQ(o.entities[0].h, 16 * sprites);
    EXPECT_EQ(o.player() != nullptr, player) << o.entities[0].h << " lines";
  }
}

TEST(ObserverProbeTiming, AutomaticProbesAreRationed) {
  Observer o;
  ScriptedProber prober;
  Patterns patterns;
  Oam empty;
  Oam one;
  one.put(0, 10, 10);
  const auto run = [&](const Oam& oam, std::uint64_t frame, bool force = false) {
    return o.update(frame_of(oam, patterns), frame, force, prober);
  };
  for (std::uint64_t f = 1; f < 18; ++f) run(one, f);
  EXPECT_EQ(prober.calls, 0) << "never before frame 18";
  EXPECT_EQ(o.responsive.size(), 64u);
  ASSERT_EQ(o.entities.size(), 1u);
  EXPECT_TRUE(o.entities[0].directions.empty());
  EXPECT_EQ(o.player(), nullptr);

  run(empty, 18);
  EXPECT_EQ(prober.calls, 0) << "nothing live, nothing to probe";
  run(one, 19);
  EXPECT_EQ(prober.calls, 1);
  EXPECT_EQ(o.last_probe, 19u);
  EXPECT_EQ(o.probes, 1u);
  for (std::uint64_t f = 20; f <= 138; ++f) run(one, f);
  EXPECT_EQ(prober.calls, 1) << "no player, but only 119 frames passed";
  run(one, 139);
  EXPECT_EQ(prober.calls, 2) << "more than 119 frames without a player";

  // Once a player is known, no automatic probe runs.
  prober.script.assign(3, Responses{});
  prober.script[2] = answering({0}, kAllDirections);
  run(one, 260);
  EXPECT_EQ(prober.calls, 3);
  ASSERT_NE(o.player(), nullptr);
  for (std::uint64_t f = 261; f < 600; ++f) run(one, f);
  EXPECT_EQ(prober.calls, 3);

  // A forced probe runs at once and repeats the frame: motion is zero.
  run(one, 600, true);
  EXPECT_EQ(prober.calls, 4);
  EXPECT_EQ(o.last_probe, 600u);
  EXPECT_EQ(o.probes, 4u);
}

TEST(ObserverProbeTiming, ForcedProbeRepeatsTheFrameWithZeroMotion) {
  Observer o;
  Oam a;
  a.put(0, 10, 10);
  see(o, a, 5);
  Oam b;
  b.put(0, 13, 10);
  see(o, b, 6);
  ASSERT_EQ(o.entities[0].motion, (std::pair<std::int16_t, std::int16_t>{3, 0}));
  see(o, b, 6, 8, true, answering({0}, kLeftRight));
  ASSERT_EQ(o.entities.size(), 1u);
  EXPECT_EQ(o.entities[0].motion, (std::pair<std::int16_t, std::int16_t>{0, 0}));
  EXPECT_EQ(o.entities[0].id, 1u);
  EXPECT_EQ(o.player(), &o.entities[0]);
}

TEST(ObserverProbeTiming, FailedProbeKeepsTheLastObservation) {
  Observer o;
  Oam a;
  a.put(0, 10, 10);
  see(o, a, 17);
  const std::vector<Entity> before = o.entities;
  ScriptedProber prober;
  prober.script.push_back(std::unexpected(std::string("CPU jammed")));
  Patterns patterns;
  Oam b;
  b.put(0, 30, 30).put(1, 80, 80);
  EXPECT_EQ(o.update(frame_of(b, patterns), 18, false, prober), std::optional<std::string>("CPU jammed"));
  EXPECT_EQ(o.last_probe, 18u);
  EXPECT_EQ(o.probes, 0u);
  EXPECT_EQ(o.entities, before);
  EXPECT_EQ(o.responsive, std::vector<std::uint8_t>(64, 0));

  // The caller stores the text; a later successful probe clears it.
  o.probe_error = "CPU jammed";
  prober.script.push_back(Responses{});
  EXPECT_EQ(o.update(frame_of(b, patterns), 19, true, prober), std::nullopt);
  EXPECT_FALSE(o.probe_error.has_value());
  EXPECT_EQ(o.probes, 1u);
  EXPECT_EQ(o.entities.size(), 2u);
}

TEST(ObserverIds, StableWhileMovingNewWhenFarOrChanged) {
  Observer o;
  Oam a;
  a.put(0, 10, 10, 1).put(1, 100, 100, 2);
  see(o, a, 1);
  ASSERT_EQ(o.entities.size(), 2u);
  EXPECT_EQ(o.entities[0].id, 1u);
  EXPECT_EQ(o.entities[1].id, 2u);

  Oam b;  // first moves 12 right and 8 down (distance 20), second jumps 21
  b.put(0, 22, 18, 1).put(1, 121, 100, 2);
  see(o, b, 2);
  ASSERT_EQ(o.entities.size(), 2u);
  EXPECT_EQ(o.entities[0].id, 1u);
  EXPECT_EQ(o.entities[0].motion, (std::pair<std::int16_t, std::int16_t>{12, 8}));
  EXPECT_EQ(o.entities[1].id, 3u) << "beyond 20 pixels a new id is handed out";
  EXPECT_EQ(o.entities[1].motion, (std::pair<std::int16_t, std::int16_t>{0, 0}));

  Oam c;  // same slot and palette, another tile: the same thing animating (cost + 10)
  c.put(0, 22, 18, 9).put(1, 121, 100, 2);
  see(o, c, 3);
  EXPECT_EQ(o.entities[0].id, 1u);
  Oam d;  // another tile in another slot: a different thing
  d.put(5, 22, 18, 7).put(1, 121, 100, 2);
  see(o, d, 4);
  EXPECT_EQ(o.entities[0].id, 3u);
  EXPECT_EQ(o.entities[1].id, 4u);
  EXPECT_EQ(o.last_id, 4u);

  Oam none;
  see(o, none, 5);
  see(o, a, 6);
  EXPECT_EQ(o.entities[0].id, 5u) << "ids are never reused";
}

TEST(ObserverIds, SameSlotsCostTenPixelsMore) {
  Observer o;
  Oam a;  // slot 0 shows tile 3; slot 1, not adjacent, shows tile 9 seven pixels away
  a.put(0, 50, 50, 3).put(1, 54, 53, 9);
  see(o, a, 1);
  ASSERT_EQ(o.entities.size(), 2u);
  Oam b;  // slot 0 now shows tile 9 where tile 3 was
  b.put(0, 50, 50, 9);
  see(o, b, 2);
  ASSERT_EQ(o.entities.size(), 1u);
  EXPECT_EQ(o.entities[0].id, 2u) << "equal tiles 7 away beat the same slot 0 away plus 10";
}

TEST(ObserverIds, EqualTilesWinOverSameSlotsAndTiesGoToTheFirst) {
  Observer o;
  Oam a;  // two identical-looking sprites 6 pixels apart
  a.put(0, 50, 50, 3).put(1, 62, 50, 3);
  see(o, a, 1);
  Oam b;  // one sprite between them, nearer the second, in the first's slot
  b.put(0, 58, 50, 3);
  see(o, b, 2);
  ASSERT_EQ(o.entities.size(), 1u);
  EXPECT_EQ(o.entities[0].id, 2u) << "cheapest candidate: equal tiles at distance 4";
  Oam c;
  c.put(0, 50, 50, 3).put(1, 66, 50, 3);  // both 8 away from the one at 58
  see(o, c, 3);
  ASSERT_EQ(o.entities.size(), 2u);
  EXPECT_EQ(o.entities[0].id, 2u) << "the first new entity takes the match";
  EXPECT_EQ(o.entities[1].id, 3u);
}

TEST(ObserverIds, MatchedEntitiesLeaveTheListByTheLastTakingTheirPlace) {
  // Three look-alikes in a row; the first is matched at once, and the last old entity moves
  // into its place. The second new entity then lies 10 pixels from both remaining ones, and the
  // tie goes to the one now first in the list: the old third (id 3), not the old second.
  Observer o;
  Oam a;
  a.put(0, 50, 50, 3).put(1, 70, 50, 3).put(2, 90, 50, 3);
  see(o, a, 1);
  ASSERT_EQ(o.entities.size(), 3u);
  Oam b;
  b.put(0, 50, 50, 3).put(1, 80, 50, 3);
  see(o, b, 2);
  ASSERT_EQ(o.entities.size(), 2u);
  EXPECT_EQ(o.entities[0].id, 1u);
  EXPECT_EQ(o.entities[1].id, 3u);
  EXPECT_EQ(o.entities[1].motion, (std::pair<std::int16_t, std::int16_t>{10, 0}))
      << "a matched entity keeps its own motion (slot 1 moved from 70 to 80)";
  EXPECT_EQ(o.last_id, 3u);
}

TEST(ObserverSlots, ResponsesFollowSpritesAcrossSlots) {
  // An 8x16 character and a still object whose OAM slots rotate every frame, as games cycling
  // sprite priority do. Bits and the id stay with the character, not with the slot.
  Observer o;
  Oam a;
  a.put(0, 40, 100, 0x20).put(1, 150, 100, 0x30);
  see(o, a, 18, 16, false, answering({0}, kAllDirections));
  ASSERT_NE(o.player(), nullptr);
  const std::uint64_t hero = o.player()->id;
  const std::uint64_t still = o.entities[1].id;
  for (std::uint64_t f = 19; f < 40; ++f) {
    SCOPED_TRACE(f);
    Oam next;
    const int x = 40 + 2 * static_cast<int>(f - 18);
    const int turn = static_cast<int>(f % 4);
    next.put(turn, x, 100, 0x20).put((turn + 1) % 4, 150, 100, 0x30);
    see(o, next, f, 16);
    ASSERT_EQ(o.entities.size(), 2u);
    const Entity* p = o.player();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id, hero);
    EXPECT_EQ(p->directions.bits(), kAllDirections);
    EXPECT_EQ(p->x, x);
    const Entity& other = p == &o.entities[0] ? o.entities[1] : o.entities[0];
    EXPECT_EQ(other.id, still);
    EXPECT_TRUE(other.directions.empty());
  }
}

TEST(ObserverSlots, CarryRulesPerSlot) {
  // Slot 0 answered; what slot 0 holds next decides what it keeps.
  struct Case {
    int x, y;
    std::uint8_t tile, palette;
    bool keeps;
    std::string_view why;
  };
  const Case cases[] = {
      {64, 50, 1, 0, true, "same tile within 14 pixels"},
      {64, 56, 1, 0, false, "same tile 20 pixels away, no other match"},
      {52, 50, 2, 0, true, "other tile, same palette within 5 pixels"},
      {55, 50, 2, 0, true, "other tile, exactly 5 pixels"},
      {53, 53, 2, 0, false, "other tile 6 pixels away"},
      {52, 50, 2, 1, false, "other tile and palette"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Observer o;
    Oam a;
    a.put(0, 50, 50, 1, 0);
    see(o, a, 18, 8, false, answering({0}, kLeftRight));
    Oam b;
    b.put(0, c.x, c.y, c.tile, c.palette);
    see(o, b, 19);
    EXPECT_EQ(o.responsive[0], c.keeps ? kLeftRight : 0);
  }

  // The closest match wins; equal distances go to the lower slot.
  Observer o;
  Oam a;
  a.put(3, 50, 50, 1).put(4, 60, 50, 1).put(5, 70, 50, 1);
  Responses bits{};
  bits[3] = kAnswersLeft;
  bits[4] = kAnswersRight;
  bits[5] = kAnswersUp;
  see(o, a, 18, 8, false, bits);
  Oam b;
  b.put(10, 55, 50, 1).put(11, 68, 50, 1);
  see(o, b, 19);
  EXPECT_EQ(o.responsive[10], kAnswersLeft) << "5 from slot 3 and from slot 4: the lower slot";
  EXPECT_EQ(o.responsive[11], kAnswersUp) << "2 from slot 5";

  // The search reaches 12 pixels and no further.
  for (const auto& [x, keeps] : {std::pair{62, true}, std::pair{63, false}}) {
    Observer far;
    Oam one;
    one.put(0, 50, 50, 1);
    see(far, one, 18, 8, false, answering({0}, kLeftRight));
    Oam moved;
    moved.put(1, x, 50, 1);
    see(far, moved, 19);
    EXPECT_EQ(far.responsive[1], keeps ? kLeftRight : 0) << x;
  }
}

TEST(ObserverContacts, EntriesAndVanishingWhileOverlapping) {
  Observer o;
  Oam start;
  start.put(0, 100, 100).put(1, 110, 100, 7);
  see(o, start, 18, 8, false, answering({0}, kAllDirections));
  const std::uint64_t object = o.entities[1].id;
  // The object slides in one pixel at a time: 100..107 touches the box edge-to-edge first.
  std::uint64_t f = 19;
  Oam touching_edge;
  touching_edge.put(0, 100, 100).put(1, 108, 100, 7);
  see(o, touching_edge, f++);
  EXPECT_TRUE(o.overlapping.empty()) << "sharing an edge is not overlapping";
  for (int i = 0; i < 10; ++i) {
    Oam in;
    in.put(0, 100, 100).put(1, 107 - (i % 3), 100, 7);
    see(o, in, f++);
    EXPECT_EQ(o.overlapping, std::vector<std::uint64_t>{object});
    EXPECT_EQ(o.entered, i == 0 ? std::vector<std::uint64_t>{object} : std::vector<std::uint64_t>{});
  }
  EXPECT_EQ(o.overlap_entries, 1u);
  EXPECT_EQ(o.missing_after_overlap, 0u);
  Oam gone;
  gone.put(0, 100, 100);
  see(o, gone, f++);
  EXPECT_TRUE(o.overlapping.empty());
  EXPECT_EQ(o.missing_after_overlap, 1u);
  see(o, gone, f++);
  EXPECT_EQ(o.missing_after_overlap, 1u);
  EXPECT_EQ(o.overlap_entries, 1u);
}

}  // namespace
}  // namespace observe

namespace observe {
namespace {

TEST(ObserverPlayer, ABlinkingPlayerTakesNoNewPieceOfAnotherColour) {
  // The player (two sprites in palette 0) blinks off for a frame while an enemy in palette 3
  // walks up beside it and changes its pose. When the player shows again, the enemy's new piece
  // touches it exactly and has no bits of its own: in another colour it is still the enemy.
  for (const int enemy_palette : {3, 0}) {
    SCOPED_TRACE(enemy_palette == 0 ? "same colours: the piece is taken as the player's" : "other colours");
    Observer o;
    Oam a;
    a.put(0, 100, 100, 0x20)
        .put(1, 108, 100, 0x21)
        .put(2, 60, 100, 0x30, static_cast<std::uint8_t>(enemy_palette));
    see(o, a, 18, 8, false, answering({0, 1}, kAllDirections));
    ASSERT_NE(o.player(), nullptr);
    for (std::uint64_t f = 19; f < 40; ++f) {
      Oam next;
      next.put(0, 100, 100, 0x20).put(1, 108, 100, 0x21);
      next.put(2, 60 + static_cast<int>(f - 18), 100, 0x30, static_cast<std::uint8_t>(enemy_palette));
      see(o, next, f, 8);
    }
    Oam hidden;  // the player blinks off; the enemy is one pixel short of touching it
    hidden.put(2, 91, 100, 0x30, static_cast<std::uint8_t>(enemy_palette));
    see(o, hidden, 40, 8);
    Oam back;  // the player shows again; the enemy steps up beside it in a new pose, drawn from
               // another slot (the game cycles its sprites through OAM)
    back.put(0, 100, 100, 0x20)
        .put(1, 108, 100, 0x21)
        .put(5, 92, 100, 0x31, static_cast<std::uint8_t>(enemy_palette));
    see(o, back, 41, 8);
    const Entity* p = o.player();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->x, enemy_palette == 0 ? 92 : 100);
    EXPECT_EQ(p->w, enemy_palette == 0 ? 24 : 16);
  }
}

}  // namespace
}  // namespace observe
