#pragma once
// Input rules: how the player's controller reaches the game, frame by frame, and the
// gem relay, the small collecting game rule 2 runs on the demo cartridge.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lib {

inline constexpr std::uint8_t kRuleOriginal = 0;
inline constexpr std::uint8_t kRuleSwap = 1;
inline constexpr std::uint8_t kRuleRelay = 2;
inline constexpr std::uint8_t kRulePractice = 3;
inline constexpr std::uint8_t kRuleTurbo = 4;
inline constexpr std::uint8_t kRuleOneHand = 5;
inline constexpr std::uint8_t kRuleNoDiagonals = 6;
inline constexpr std::uint8_t kRuleFlip = 7;
inline constexpr std::uint8_t kLastRule = kRuleFlip;

/// The eight controller values of one frame.
struct Buttons {
  bool left = false, right = false, up = false, down = false;
  bool a = false, b = false, start = false, select = false;
  bool operator==(const Buttons&) const = default;
};

/// Controller state word: one byte per button, byte 0 Left, then Right, Up, Down, A, B,
/// Start, Select; a non-zero byte is a pressed button.
Buttons unpack(std::uint64_t state);
std::uint64_t pack(const Buttons& buttons);

/// The buttons as the core's controller byte (nes::kButton* bits).
std::uint8_t controller_bits(const Buttons& buttons);

/// Applies rule 0 to 7 to one frame's buttons; `frame` (before the step) drives the turbo rhythm.
Buttons apply_rule(std::uint8_t rule, Buttons buttons, std::uint64_t frame);

/// The label the player screen shows; rule 2 reads differently on the demo cartridge.
std::string_view rule_label(std::uint8_t rule, bool demo);

/// The rule's name outside the player screen (function server, Director).
std::string_view rule_name(std::uint8_t rule);

/// Game speed factor of the rule: 0.55 for rules 2 and 3, except rule 2 on the demo.
double rule_speed(std::uint8_t rule, bool demo);

/// What the relay needs of one observed entity.
struct Body {
  std::uint64_t id = 0;
  bool player = false;
  std::int16_t x = 0, y = 0, w = 0, h = 0;
};

/// The gem relay: three objects to touch within 1200 frames.
struct Relay {
  static constexpr std::uint16_t kLimit = 1200;
  static constexpr std::uint8_t kAllCollected = 7;

  std::vector<std::uint64_t> targets{};  // empty until chosen
  std::uint16_t count = 0;               // frames running
  std::uint8_t collected = 0;            // bit i: target i touched

  /// One frame of the relay over the entities in the observer's order; `moving` is any
  /// direction held as the player pressed it.
  void tick(std::span<const Body> entities, bool moving);

  /// The status line text.
  std::string status() const;
  /// The same text written into `out` (cut at its end); the view points into `out`. Never allocates.
  std::string_view status(std::span<char> out) const;

  void reset() { *this = Relay{}; }
  bool operator==(const Relay&) const = default;
};

}  // namespace lib
