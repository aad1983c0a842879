#pragma once
// Recipe: how a cartridge is shown and played when it loads, and afterwards the
// machine's live settings. Read from and written to JSON.
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "base/result.hpp"

namespace base {
class Node;
}

namespace lib {

struct Recipe {
  std::optional<std::uint64_t> tile{};  // CHR ROM tile to replace with `art`; none: tile 0, no replacement
  bool voxel = false;                   // start in the voxel view
  bool picker = false;                  // open the file picker on the start screen
  std::uint8_t rule = 0;                // input rule 0 to 7
  std::uint8_t art = 0;                 // 0 Original, 1 Spark, 2 Heart, 3 Leaf

  static constexpr std::uint64_t kLastTile = 0x7FFFF;  // last tile of an 8 MiB CHR ROM

  /// Fails with "Invalid rule, art or CHR tile" when rule > 7, art > 3 or tile > 524287.
  base::Status validate() const;

  bool operator==(const Recipe&) const = default;
};

/// Decodes a recipe from JSON text: an object of the five members or the array
/// [voxel, rule, art, tile, picker]; fails with the record reader's message. Does not validate.
base::Result<Recipe> read_recipe(std::string_view text);

/// The same from an already parsed JSON value (messages then carry no position).
base::Result<Recipe> read_recipe_json(const nlohmann::json& value);

/// The same from a node of a parsed document, with positions in the messages.
base::Result<Recipe> read_recipe(const base::Node& node);

/// The five members, `tile` null when absent.
nlohmann::json to_json(const Recipe& recipe);

}  // namespace lib
