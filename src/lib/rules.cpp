/*
 * Rewrites one frame's controller input according to a numbered rule, and keeps score for the
 * relay game. A state word unpacks into Buttons, apply_rule returns an altered copy, and
 * controller_bits turns such a copy into the core's byte. These functions keep nothing between
 * calls, so the turbo rhythm comes from the frame number passed in. Only Relay carries state: tick
 * advances it and status reads it.
 */
#include "lib/rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <utility>

#include "nes/constants.hpp"

namespace lib {

namespace {

constexpr std::array<std::string_view, 8> kLabels{
    "Original",    "S / Swap A + B", "C / Turbo + slow", "A / Practice speed",
    "M / Turbo A", "P / One hand",   "E / No diagonals", "R / Flip left-right",
};
constexpr std::string_view kDemoRelayLabel = "C / Gem relay";
constexpr std::string_view kRelayName = "C / Relay or turbo";
constexpr double kSlowSpeed = 0.55;
constexpr std::uint64_t kTurboPeriod = 6;  // three frames on, three off: ten presses a second

// Boxes are compared in 16-bit signed arithmetic, as the observer stores them.
std::int16_t add16(std::int16_t a, std::int16_t b) {
  // The sum is made in int and then wraps in the cast: 32760 + 16 gives -32760.
  return static_cast<std::int16_t>(a + b);
}

// The comparisons are strict, so boxes that merely share an edge do not touch: x 10 with w 8 ends
// at 18 and misses a box starting at 18.
bool overlaps(const Body& p, const Body& e) {
  return p.x < add16(e.x, e.w) && e.x < add16(p.x, p.w) && p.y < add16(e.y, e.h) && e.y < add16(p.y, p.h);
}

}  // namespace

Buttons unpack(std::uint64_t state) {
  auto byte = [state](int n) { return ((state >> (8 * n)) & 0xFF) != 0; };
  return {.left = byte(0),
          .right = byte(1),
          .up = byte(2),
          .down = byte(3),
          .a = byte(4),
          .b = byte(5),
          .start = byte(6),
          .select = byte(7)};
}

std::uint64_t pack(const Buttons& b) {
  const std::array<bool, 8> bytes{b.left, b.right, b.up, b.down, b.a, b.b, b.start, b.select};
  std::uint64_t state = 0;
  // The cast comes before the shift because a bool promotes to int, too narrow for the shifts of
  // 32 to 56.
  for (std::size_t n = 0; n < bytes.size(); ++n) state |= static_cast<std::uint64_t>(bytes[n]) << (8 * n);
  return state;
}

std::uint8_t controller_bits(const Buttons& b) {
  std::uint8_t bits = 0;
  if (b.left) bits |= nes::kButtonLeft;
  if (b.right) bits |= nes::kButtonRight;
  if (b.up) bits |= nes::kButtonUp;
  if (b.down) bits |= nes::kButtonDown;
  if (b.a) bits |= nes::kButtonA;
  if (b.b) bits |= nes::kButtonB;
  if (b.select) bits |= nes::kButtonSelect;
  if (b.start) bits |= nes::kButtonStart;
  return bits;
}

Buttons apply_rule(std::uint8_t rule, Buttons b, std::uint64_t frame) {
  if (rule == kRuleSwap) std::swap(b.a, b.b);
  // The phase follows the frame number, not the press: A held from frame 4 first gets through at
  // frame 6.
  if (rule == kRuleRelay || rule == kRuleTurbo) b.a = b.a && frame % kTurboPeriod < kTurboPeriod / 2;
  if (rule == kRuleOneHand) {
    // Up and Down must be read here before they are cleared below.
    b.a = b.up || b.a;
    b.b = b.down || b.b;
    b.up = b.down = false;
  }
  if (rule == kRuleNoDiagonals && (b.left || b.right)) b.up = b.down = false;
  if (rule == kRuleFlip) std::swap(b.left, b.right);
  return b;
}

std::string_view rule_label(std::uint8_t rule, bool demo) {
  if (rule == kRuleRelay && demo) return kDemoRelayLabel;
  return rule <= kLastRule ? kLabels[rule] : std::string_view{};
}

std::string_view rule_name(std::uint8_t rule) {
  if (rule == kRuleRelay) return kRelayName;
  return rule <= kLastRule ? kLabels[rule] : std::string_view{};
}

double rule_speed(std::uint8_t rule, bool demo) {
  if (rule == kRulePractice || (rule == kRuleRelay && !demo)) return kSlowSpeed;
  return 1.0;
}

void Relay::tick(std::span<const Body> entities, bool moving) {
  if (count >= kLimit || collected == kAllCollected) return;
  const auto player = std::ranges::find_if(entities, [](const Body& e) { return e.player; });
  if (player == entities.end()) return;
  if (targets.size() != 3) {
    targets.clear();
    for (const Body& e : entities) {
      if (!e.player && targets.size() < 3) targets.push_back(e.id);
    }
    // With fewer than three candidates the clock stays still, and the next tick chooses afresh.
    if (targets.size() != 3) return;
  }
  // The clock starts with the first move.
  if (count == 0 && !moving) return;
  // Counting precedes the touch test, so a last gem touched on frame 1200 still wins.
  ++count;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    for (auto e = entities.begin(); e != entities.end(); ++e) {
      if (e != player && e->id == targets[i] && overlaps(*player, *e)) {
        // Targets 0, 1 and 2 set bits 1, 2 and 4, which add up to kAllCollected; touching one
        // again changes nothing.
        collected = static_cast<std::uint8_t>(collected | (1u << i));
      }
    }
  }
}

std::string Relay::status() const {
  char buffer[96];
  return std::string(status(buffer));
}

std::string_view Relay::status(std::span<char> out) const {
  if (count >= kLimit && collected != kAllCollected) return "Time up    /    Restart to retry";
  const auto written =
      collected == kAllCollected
          ? fmt::format_to_n(out.data(), out.size(), "Relay clear!    {:.1f}s    /    Restart to retry",
                             count / 60.0)
          : fmt::format_to_n(out.data(), out.size(), "Collect all three    {} / 3    {:.1f}s",
                             std::popcount(collected), (kLimit - count) / 60.0);
  // format_to_n reports the untruncated length, hence the min.
  return {out.data(), std::min(written.size, out.size())};
}

}  // namespace lib
