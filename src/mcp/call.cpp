#include <nlohmann/json.hpp>

#include "mcp/call.hpp"

#include <string>

#include "lib/pattern.hpp"
#include "lib/prove.hpp"
#include "lib/recipe.hpp"
#include "lib/rules.hpp"
#include "live/client.hpp"
#include "mcp/catalogue.hpp"

namespace mcp {

namespace {

using nlohmann::json;

// The generated demo's CHR ROM is 8 KiB: tiles 0 to 511.
constexpr std::uint64_t kDemoTiles = 512;

using base::fail;

base::Result<json> execute_checked(const json& arguments, const Launcher& launcher) {
  for (const auto& [name, value] : arguments.items()) {
    if (name != "fn_id" && name != "inputs") return fail("Unexpected argument");
  }
  const auto named = arguments.find("fn_id");
  if (named == arguments.end() || !named->is_string()) return fail("Expected fn_id");
  const std::string& fn_id = named->get_ref<const std::string&>();
  static const json kEmpty = json::object();
  const json* inputs = &kEmpty;
  if (const auto given = arguments.find("inputs"); given != arguments.end()) {
    if (!given->is_object()) return fail("Expected inputs object");
    inputs = &*given;
  }
  // Every name with the live prefix is the live client's to judge, known or not.
  if (fn_id.starts_with("live.")) return live::call(fn_id, *inputs);
  const Function* fn = function_named(fn_id);

  auto recipe = lib::read_recipe_json(*inputs);
  if (!recipe) return std::unexpected(recipe.error());
  if (!fn) return fail("Unknown fn_id");
  switch (fn->id) {
    case FnId::NesProve:
      if (!inputs->empty()) return fail("Proof uses only the generated demo");
      return lib::prove();
    case FnId::VoxelPlay:
      recipe->voxel = true;
      break;
    case FnId::ScamperPlay:
      if (!inputs->contains("rule")) recipe->rule = lib::kRuleFlip;  // the reversed controls
      break;
    case FnId::ReplacementPlay:
      if (!inputs->contains("art")) recipe->art = lib::kArtHeart;
      break;
    default:
      break;  // nes.play: the recipe as given
  }
  if (auto valid = recipe->validate(); !valid) return std::unexpected(valid.error());
  // Without the picker the new player plays the demo, so its tile must be one of the demo's.
  if (recipe->tile && !recipe->picker && *recipe->tile >= kDemoTiles) return fail("Pellomar has 512 tiles");
  return launch(*recipe, launcher);
}

}  // namespace

base::Result<nlohmann::json> execute(const nlohmann::json& arguments, const Launcher& launcher) {
  if (!arguments.is_object()) return fail("Expected arguments object");
  // The JSON library reports misuse by throwing; here that becomes the caller's message.
  try {
    return execute_checked(arguments, launcher);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

base::Result<nlohmann::json> call(std::string_view tool, const nlohmann::json& arguments) {
  if (!arguments.is_object()) return fail("Expected arguments object");
  if (tool == kSearchTool) {
    try {
      return search(arguments);
    } catch (const json::exception& e) {
      return fail(e.what());
    }
  }
  return execute(arguments);
}

}  // namespace mcp
