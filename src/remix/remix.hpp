#pragma once
// remix::Remix: a validated Patch at work. It swaps Left and Right for a while after the
// player touches a targeted object, counts touches, points, damage and time, decides the
// challenge's outcome and writes the heads-up line. It never writes to the game's memory:
// it reads the observer's and Meaning's conclusions, and the Machine applies the swap.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "meaning/meaning.hpp"
#include "observe/entity.hpp"
#include "observe/observer.hpp"
#include "remix/patch.hpp"

namespace remix {

inline constexpr std::string_view kClear = "clear";
inline constexpr std::string_view kHit = "hit";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kLost = "lost";
inline constexpr std::string_view kTrackingLost = "tracking lost";

inline constexpr std::uint32_t kFramesPerSecond = 60;
inline constexpr std::uint32_t kDefaultLimitFrames = 1200;  // 20 seconds
inline constexpr std::uint16_t kMaxReverseFrames = 600;
inline constexpr std::uint8_t kMaxAssistHp = 128;
inline constexpr std::uint16_t kMaxSeconds = 300;

/// The running remix. A default-constructed one is idle: goal off, nothing painted.
struct Remix {
  Patch patch{};
  std::vector<std::uint64_t> objects{};  // chosen when the Patch was applied; never updated
  std::vector<std::uint64_t> hits{};     // objects touched (collect, avoid), each once, in order
  std::optional<std::string> result{};   // "clear", "hit", "timeout", "lost" or "tracking lost"
  std::uint32_t elapsed_frames = 0;      // frames counted since the first input
  std::uint32_t points_gained = 0;
  std::uint16_t reverse_left = 0;  // frames for which Left and Right stay swapped

  /// Validates `patch` against the current scene and builds a Remix, or returns the first
  /// refusal message. Changes nothing.
  static base::Result<Remix> create(const Patch& patch, const observe::Observer& observer,
                              const meaning::Meaning& meaning);

  /// Whether `entity` is one of the entities `patch` targets.
  static bool matches(const Patch& patch, const observe::Entity& entity, const meaning::Meaning& meaning);
  bool matches(const observe::Entity& entity, const meaning::Meaning& meaning) const {
    return matches(patch, entity, meaning);
  }

  /// One emulated frame, after Meaning's update; `input_held` is any of Left, Right, Up, Down,
  /// A or B held after the input rule.
  void tick(const observe::Observer& observer, const meaning::Meaning& meaning, bool input_held);

  /// The heads-up line the player screen shows while the goal is not off.
  std::string hud() const;
  /// The same text written into `out` (cut at its end); the view points into `out`. Never allocates.
  std::string_view hud(std::span<char> out) const;

  /// Frames the challenge may run: seconds x 60, or 1200 without seconds.
  std::uint32_t limit() const;
  /// Left and Right are exchanged this frame.
  bool reversing() const { return reverse_left > 0; }
  /// Sprites are painted (a built-in art or a custom motif).
  bool paints() const { return patch.paints(); }
  /// Health is learned, assist_hp is set and health lies in 1 to assist_hp.
  bool assist_active(const meaning::Meaning& meaning) const;

  /// The "remix" object of the inspection report (the motif itself is not shown).
  nlohmann::json report(const meaning::Meaning& meaning) const;

  bool operator==(const Remix&) const = default;
};

}  // namespace remix
