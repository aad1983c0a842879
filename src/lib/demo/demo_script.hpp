#pragma once
// Scripted controller routes through the demo cartridge, for tests of the machine, the
// observer, meaning and the remix. Each route starts at power-on (or where another route
// ends, as stated) and is fully deterministic; frame numbers below count run frames from
// power-on, as Machine::frame does.
#include <cstdint>
#include <span>
#include <vector>

#include "nes/constants.hpp"

namespace lib::demo {

/// Hold `buttons` (nes::kButton* bits, controller 1) for `frames` frames.
struct Step {
  std::uint16_t frames;
  std::uint8_t buttons;
  bool operator==(const Step&) const = default;
};

inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kUp = nes::kButtonUp;
inline constexpr std::uint8_t kDown = nes::kButtonDown;
inline constexpr std::uint8_t kLeft = nes::kButtonLeft;
inline constexpr std::uint8_t kRight = nes::kButtonRight;
inline constexpr std::uint8_t kA = nes::kButtonA;
inline constexpr std::uint8_t kB = nes::kButtonB;

/// The same buttons as Machine::step's controller word (one byte per button: Left, Right,
/// Up, Down, A, B, Start, Select from byte 0).
constexpr std::uint64_t controller_word(std::uint8_t buttons) {
  constexpr std::uint8_t order[8] = {nes::kButtonLeft,  nes::kButtonRight, nes::kButtonUp,
                                     nes::kButtonDown,  nes::kButtonA,     nes::kButtonB,
                                     nes::kButtonStart, nes::kButtonSelect};
  std::uint64_t word = 0;
  for (int i = 0; i < 8; ++i) {
    if (buttons & order[i]) word |= std::uint64_t{1} << (8 * i);
  }
  return word;
}

/// Total frames of a route.
inline std::uint64_t route_frames(std::span<const Step> route) {
  std::uint64_t n = 0;
  for (const Step& s : route) n += s.frames;
  return n;
}

/// From power-on: 29 idle frames, then up to the middle gem (touched on screen at frame 75;
/// gone with score 100 at 76), right and down to the right gem (200 at 164), left to the
/// left gem (300 at 249, the boss appears on that frame). No damage: health stays 5. Ends
/// at frame 250, the wizard at (40, 170) while the boss is still arriving. Each gem is
/// shown overlapping the wizard for a frame before it goes, and nothing else touches the
/// wizard meanwhile, so the score is learned after the second gem.
inline std::vector<Step> route_collect_gems() {
  return {{29, kNone}, {46, kUp}, {44, kRight}, {47, kDown}, {84, kLeft}};
}

/// Continues route_collect_gems: walks into the left-right beast (health 4 at frame 326),
/// stands in the boss's path (health 3 at 394), backs off to (100, 100) and taps A every 14
/// frames, twelve times. The boss takes hits at 441, 453 and 467 (boss health 3, 2, 1) and
/// the last at 593: boss health 0, score 800, boss and beasts gone on that frame. Ends idle
/// at frame 703, more than 60 quiet frames later, which is enough for "likely_win".
inline std::vector<Step> route_defeat_boss() {
  std::vector<Step> r = {{21, kUp}, {54, kRight}, {32, kUp}, {36, kNone}, {18, kDown}, {24, kLeft}};
  for (int shot = 0; shot < 12; ++shot) {
    r.push_back({1, kA});
    r.push_back({13, kNone});
  }
  r.push_back({100, kNone});
  return r;
}

/// From power-on: 30 idle frames, one shot to wake the beasts, up into the left-right
/// beast's lane and then walking along with it at half speed (B held) so it keeps touching:
/// health 4, 3, 2, 1, 0 at frames 132, 192, 252, 312 and 372 (60 frames of safety after each
/// hit). The wizard is gone from frame 372 on. Ends idle at frame 499, more than 45 frames
/// without a player and 60 after the last damage, which is enough for "likely_loss".
inline std::vector<Step> route_lose_all() {
  return {{30, kNone}, {1, kA}, {20, kUp}, {80, kNone}, {98, kB | kRight}, {150, kB | kLeft}, {120, kNone}};
}

}  // namespace lib::demo
