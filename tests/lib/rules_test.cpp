#include "lib/rules.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "nes/constants.hpp"

namespace {

using lib::Buttons;

TEST(Rules, ControllerWordPacksOneButtonPerByte) {
  EXPECT_EQ(lib::unpack(256), (Buttons{.right = true}));
  EXPECT_EQ(lib::unpack(1), (Buttons{.left = true}));
  EXPECT_EQ(lib::unpack(0xFF00000000000000ull), (Buttons{.select = true}));
  EXPECT_EQ(lib::unpack(0x0000000200000000ull), (Buttons{.a = true})) << "any non-zero byte is pressed";
  const Buttons all{true, true, true, true, true, true, true, true};
  EXPECT_EQ(lib::pack(all), 0x0101010101010101ull);
  EXPECT_EQ(lib::unpack(lib::pack(Buttons{.up = true, .b = true, .start = true})),
            (Buttons{.up = true, .b = true, .start = true}));
  EXPECT_EQ(lib::controller_bits(all), 0xFF);
  EXPECT_EQ(lib::controller_bits(Buttons{.a = true, .start = true}), nes::kButtonA | nes::kButtonStart);
  EXPECT_EQ(lib::controller_bits(Buttons{.left = true, .down = true}), nes::kButtonLeft | nes::kButtonDown);
}

TEST(Rules, EachRuleTransformsTheFrame) {
  struct Case {
    std::uint8_t rule;
    Buttons in;
    std::uint64_t frame;
    Buttons out;
    const char* why;
  };
  const Case cases[] = {
      {0, {.left = true, .a = true}, 4, {.left = true, .a = true}, "original changes nothing"},
      {1, {.a = true}, 0, {.b = true}, "swap: A becomes B"},
      {1, {.b = true, .start = true}, 0, {.a = true, .start = true}, "swap: B becomes A, Start kept"},
      {2, {.a = true}, 2, {.a = true}, "turbo: frame 2 lets A through"},
      {2, {.a = true}, 3, {}, "turbo: frame 3 holds A back"},
      {3, {.up = true, .a = true}, 5, {.up = true, .a = true}, "practice speed changes nothing"},
      {4, {.a = true, .b = true}, 10, {.b = true}, "turbo A leaves B alone"},
      {5, {.up = true}, 0, {.a = true}, "one hand: Up becomes A"},
      {5, {.left = true, .down = true}, 0, {.left = true, .b = true}, "one hand: Down becomes B"},
      {5, {.up = true, .down = true, .a = true}, 0, {.a = true, .b = true}, "one hand: both released"},
      {6, {.left = true, .up = true}, 0, {.left = true}, "no diagonals: Left drops Up"},
      {6, {.right = true, .down = true}, 0, {.right = true}, "no diagonals: Right drops Down"},
      {6, {.up = true}, 0, {.up = true}, "no diagonals: Up alone stays"},
      {7, {.left = true}, 0, {.right = true}, "flip: Left becomes Right"},
      {7, {.right = true, .select = true}, 0, {.left = true, .select = true}, "flip: Right becomes Left"},
      {7, {.left = true, .right = true}, 0, {.left = true, .right = true}, "flip: both stay both"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(lib::apply_rule(c.rule, c.in, c.frame), c.out);
  }
}

TEST(Rules, TurboLetsAThroughThreeFramesInSix) {
  for (std::uint8_t rule : {lib::kRuleRelay, lib::kRuleTurbo}) {
    std::vector<std::uint64_t> through;
    for (std::uint64_t frame = 0; frame < 14; ++frame) {
      if (lib::apply_rule(rule, Buttons{.a = true}, frame).a) through.push_back(frame);
    }
    EXPECT_EQ(through, (std::vector<std::uint64_t>{0, 1, 2, 6, 7, 8, 12, 13})) << "rule " << int{rule};
  }
}

TEST(Rules, ADoubleExchangeCancels) {
  // The remix's contact reversal exchanges Left and Right before the rule; rule 7 exchanges them again.
  Buttons held{.left = true};
  std::swap(held.left, held.right);
  EXPECT_EQ(lib::apply_rule(lib::kRuleFlip, held, 0), (Buttons{.left = true}));
}

TEST(Rules, LabelsNamesAndSpeeds) {
  struct Case {
    std::uint8_t rule;
    std::string_view label, demo_label, name;
    double speed, demo_speed;
  };
  const Case cases[] = {
      {0, "Original", "Original", "Original", 1, 1},
      {1, "S / Swap A + B", "S / Swap A + B", "S / Swap A + B", 1, 1},
      {2, "C / Turbo + slow", "C / Gem relay", "C / Relay or turbo", 0.55, 1},
      {3, "A / Practice speed", "A / Practice speed", "A / Practice speed", 0.55, 0.55},
      {4, "M / Turbo A", "M / Turbo A", "M / Turbo A", 1, 1},
      {5, "P / One hand", "P / One hand", "P / One hand", 1, 1},
      {6, "E / No diagonals", "E / No diagonals", "E / No diagonals", 1, 1},
      {7, "R / Flip left-right", "R / Flip left-right", "R / Flip left-right", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(lib::rule_label(c.rule, false), c.label);
    EXPECT_EQ(lib::rule_label(c.rule, true), c.demo_label);
    EXPECT_EQ(lib::rule_name(c.rule), c.name);
    EXPECT_EQ(lib::rule_speed(c.rule, false), c.speed);
    EXPECT_EQ(lib::rule_speed(c.rule, true), c.demo_speed);
  }
}

lib::Body player_at(std::int16_t x, std::int16_t y) {
  return {.id = 1, .player = true, .x = x, .y = y, .w = 16, .h = 16};
}
lib::Body object(std::uint64_t id, std::int16_t x, std::int16_t y) {
  return {.id = id, .x = x, .y = y, .w = 8, .h = 8};
}

TEST(Relay, WaitsForThreeObjectsAndTheFirstMove) {
  lib::Relay relay;
  std::vector<lib::Body> scene{player_at(0, 0), object(5, 100, 100), object(6, 120, 100)};
  relay.tick(scene, true);
  EXPECT_EQ(relay.targets, (std::vector<std::uint64_t>{5, 6})) << "two objects: no relay yet";
  EXPECT_EQ(relay.count, 0);

  scene.push_back(object(7, 140, 100));
  scene.push_back(object(8, 160, 100));
  relay.tick(scene, false);
  EXPECT_EQ(relay.targets, (std::vector<std::uint64_t>{5, 6, 7})) << "chosen on the frame the third appears";
  EXPECT_EQ(relay.count, 0) << "the clock waits for a move";

  relay.tick(scene, true);
  EXPECT_EQ(relay.count, 1);
  relay.tick(scene, false);
  EXPECT_EQ(relay.count, 2) << "once running it counts without moves";

  lib::Relay no_player;
  no_player.tick(std::vector<lib::Body>{object(5, 0, 0), object(6, 0, 0), object(7, 0, 0)}, true);
  EXPECT_TRUE(no_player.targets.empty());
}

TEST(Relay, TouchesSetTheirTargetsBit) {
  lib::Relay relay;
  std::vector<lib::Body> scene{player_at(50, 50), object(5, 0, 0), object(6, 200, 0), object(7, 58, 58)};
  relay.tick(scene, true);
  EXPECT_EQ(relay.collected, 4) << "touching the third target first sets the bit of value 4";
  EXPECT_EQ(relay.status(), "Collect all three    1 / 3    20.0s");

  // Touching edges do not count: the object ends exactly where the player begins.
  scene[1] = object(5, 42, 50);
  relay.tick(scene, true);
  EXPECT_EQ(relay.collected, 4);
  scene[1] = object(5, 43, 50);
  relay.tick(scene, true);
  EXPECT_EQ(relay.collected, 5);

  // A target that has become the player does not touch itself.
  scene[0].id = 6;
  relay.tick(scene, true);
  EXPECT_EQ(relay.collected, 5);
}

TEST(Relay, BoxesCompareIn16BitArithmetic) {
  lib::Relay relay;
  // x + w wraps to a negative value, so this object cannot overlap anything to its left.
  std::vector<lib::Body> scene{
      player_at(0, 0), {.id = 5, .x = 32767, .y = 0, .w = 10, .h = 8}, object(6, 4, 4), object(7, 300, 300)};
  relay.tick(scene, true);
  EXPECT_EQ(relay.collected, 2);
}

TEST(Relay, StatusTextsAndTheEnds) {
  struct Case {
    std::uint16_t count;
    std::uint8_t collected;
    std::string_view text;
  };
  const Case cases[] = {
      {600, 7, "Relay clear!    10.0s    /    Restart to retry"},
      {1200, 3, "Time up    /    Restart to retry"},
      {0, 0, "Collect all three    0 / 3    20.0s"},
      {1, 3, "Collect all three    2 / 3    20.0s"},
      {7, 1, "Collect all three    1 / 3    19.9s"},
      {1199, 6, "Collect all three    2 / 3    0.0s"},
  };
  for (const Case& c : cases) {
    lib::Relay relay;
    relay.count = c.count;
    relay.collected = c.collected;
    EXPECT_EQ(relay.status(), c.text);
  }

  // Cleared and timed-out relays stay as they are.
  const std::vector<lib::Body> scene{player_at(0, 0), object(5, 0, 0), object(6, 0, 0), object(7, 0, 0)};
  lib::Relay timed_out{.targets = {5, 6, 7}, .count = 1200, .collected = 0};
  timed_out.tick(scene, true);
  EXPECT_EQ(timed_out.collected, 0);
  EXPECT_EQ(timed_out.count, 1200);
  lib::Relay cleared{.targets = {5, 6, 7}, .count = 600, .collected = 7};
  cleared.tick(scene, true);
  EXPECT_EQ(cleared.count, 600);
  cleared.reset();
  EXPECT_EQ(cleared, lib::Relay{});
}

}  // namespace
