#include "base/record.hpp"
#include "lib/recipe.hpp"

namespace lib {

// Member order is the array form's: voxel, rule, art, tile, picker.
base::Result<Recipe> read_recipe(const base::Node& node) {
  base::RecordReader r(node);
  Recipe recipe;
  r.read("voxel", recipe.voxel);
  r.read("rule", recipe.rule);
  r.read("art", recipe.art);
  r.read_optional("tile", recipe.tile);
  r.read("picker", recipe.picker);
  return r.finish(recipe);
}

base::Result<Recipe> read_recipe(std::string_view text) {
  return base::read_record_text(text, [](const base::Node& node) { return read_recipe(node); });
}

base::Result<Recipe> read_recipe_json(const nlohmann::json& value) {
  return read_recipe(base::Node(value));
}

}  // namespace lib
