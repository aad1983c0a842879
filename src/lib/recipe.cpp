#include "lib/recipe.hpp"

#include <nlohmann/json.hpp>

namespace lib {

namespace {
constexpr std::uint8_t kLastRuleNumber = 7;
constexpr std::uint8_t kLastArtNumber = 3;
}  // namespace

base::Status Recipe::validate() const {
  if (rule > kLastRuleNumber || art > kLastArtNumber || (tile && *tile > kLastTile)) {
    return std::unexpected(std::string("Invalid rule, art or CHR tile"));
  }
  return {};
}

nlohmann::json to_json(const Recipe& recipe) {
  return nlohmann::json{
      {"art", recipe.art},     {"picker", recipe.picker},
      {"rule", recipe.rule},   {"tile", recipe.tile ? nlohmann::json(*recipe.tile) : nlohmann::json(nullptr)},
      {"voxel", recipe.voxel},
  };
}

}  // namespace lib
