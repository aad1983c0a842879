// Arbitrary text into the Recipe reader. A recipe that reads must survive validation and
// read back from its own JSON as the same recipe: a drift is a finding like a crash.
#include <cstdlib>

#include "json_fuzz.hpp"
#include "lib/recipe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto recipe = lib::read_recipe(fuzz::text(data, size));
  if (!recipe) return 0;
  (void)recipe->validate();
  auto back = lib::read_recipe_json(lib::to_json(*recipe));
  if (!back || *back != *recipe) std::abort();
  return 0;
}
