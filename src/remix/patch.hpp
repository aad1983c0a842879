#pragma once
// remix::Patch: the one request through which anything outside the running game asks for a
// gameplay remix or a sprite redraw, with its JSON form. A Patch always describes the whole
// remix; members left out take their defaults.
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace base {
class Node;
}

namespace remix {

/// Which entities the remix is about.
enum class Target : std::uint8_t { Player = 0, Objects = 1, Enemies = 2, Boss = 3, Entity = 4 };
/// The challenge.
enum class Goal : std::uint8_t { Off = 0, Collect = 1, Avoid = 2, Score = 3, Flawless = 4, Victory = 5 };

inline constexpr std::array<std::string_view, 5> kTargetNames = {"player", "objects", "enemies", "boss",
                                                                 "entity"};
inline constexpr std::array<std::string_view, 6> kGoalNames = {"off",   "collect",  "avoid",
                                                               "score", "flawless", "victory"};

/// "player" ... "entity".
std::string_view name(Target target);
/// "off" ... "victory".
std::string_view name(Goal goal);

inline constexpr std::size_t kMotifRows = 8;
/// Members of the array form, at most.
inline constexpr std::size_t kPatchMembers = 11;

/// The remix request. Values that fit the types but break the rules are refused by Remix::create.
struct Patch {
  Target target = Target::Player;
  std::optional<std::uint64_t> entity{};            // one entity id; only with target entity
  std::uint8_t art = 0;                             // 0 none, 1 Spark, 2 Heart, 3 Leaf
  std::optional<std::vector<std::string>> motif{};  // eight rows of eight digits "0" to "3"
  std::uint16_t reverse_frames = 0;                 // Left/Right swapped after a contact; 0 off
  Goal goal = Goal::Off;
  std::optional<std::uint16_t> points{};    // only with goal score
  std::optional<std::uint8_t> assist_hp{};  // slow the game at or below this health
  std::optional<std::uint16_t> seconds{};   // time limit; none: 20 seconds
  std::uint8_t rule = 0;                    // input rule to switch to
  bool voxel = false;                       // 3D voxel view

  /// Whether the painter has anything to draw (a built-in art or a custom motif).
  bool paints() const { return art != 0 || motif.has_value(); }
  bool operator==(const Patch&) const = default;
};

/// Reads a Patch from an object or its array form (members in declaration order, at most
/// eleven). Fails with the record reader's message naming the member and its position.
base::Result<Patch> read_patch(const base::Node& node);
/// The same for a Patch held in member `name` of an enclosing record.
base::Result<Patch> read_patch(const base::Node& node, std::string name);
/// The same from JSON text (repeated members and trailing text are refused too).
base::Result<Patch> read_patch(std::string_view text);
/// The same from a parsed value (messages then carry no position).
base::Result<Patch> read_patch_json(const nlohmann::json& value);

/// All eleven members in ascending key order, target and goal by name. An absent optional is
/// written as null, so that the forwarded Patch reads back as the same request.
nlohmann::json to_json(const Patch& patch);

}  // namespace remix
