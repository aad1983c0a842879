#pragma once
// The function server's two tools and the fixed table of functions behind them: the tool
// descriptions with their input schemas, every function's text, and the search by words.
#include <array>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>

#include "base/result.hpp"

namespace mcp {

/// The two tool names, exactly as agents call them.
inline constexpr std::string_view kSearchTool = "functions.search";
inline constexpr std::string_view kExecuteTool = "functions.execute";

/// A search query is at most this many bytes of UTF-8.
inline constexpr std::size_t kQueryLimit = 160;

/// How a function runs: through a window's live bridge, by launching a new player, or as
/// the headless proof in the calling process.
enum class Kind : std::uint8_t { Live, Play, Proof };

/// The ten functions, in their fixed order (the search's tie-break).
enum class FnId : std::uint8_t {
  LiveList,
  LiveInspect,
  LiveProbe,
  LiveApply,
  LiveReset,
  NesPlay,
  VoxelPlay,
  ScamperPlay,
  ReplacementPlay,
  NesProve,
};

/// Every input any function takes, in one table; a function's row lists the ones it takes.
enum class InputId : std::uint8_t { Window, Generation, Patch, Picker, Voxel, Rule, Art, Tile };

struct Input {
  InputId id;
  std::string_view name;
  // The caller's scope (which window, which machine generation) rather than a choice of the
  // function's own: a turn of the Director fills these in itself.
  bool scope;
};

/// One input of one function and whether that function needs it.
struct Takes {
  InputId input;
  bool required;
};

struct Function {
  FnId id;
  std::string_view fn_id;  // its name, as agents call it
  Kind kind;
  std::string_view description;
  std::span<const Takes> inputs;  // the inputs it accepts
};

/// All inputs, each at its InputId.
std::span<const Input> inputs();
/// The row of `id`.
const Input& input(InputId id);
/// Whether function `fn` accepts the input `name`.
bool takes(FnId fn, std::string_view name);
/// The JSON schema of the input `id` (as it appears under the execute tool's inputs).
nlohmann::json input_schema(InputId id);

/// The ten functions in their fixed order (the search's tie-break), each at its FnId.
std::span<const Function> functions();
/// The function named `fn_id`, or nothing.
const Function* function_named(std::string_view fn_id);
/// The row of `id`.
const Function& function(FnId id);
/// Whether `id` is served by a window (the four live functions besides live.list).
constexpr bool addresses_window(FnId id) {
  return id == FnId::LiveInspect || id == FnId::LiveProbe || id == FnId::LiveApply || id == FnId::LiveReset;
}

/// The two tool descriptions ({name, description, inputSchema}), functions.search first.
nlohmann::json tool_list();

/// The search of functions.search given the tool's `arguments`: {results, rule, art, tile}
/// with the matching functions best first. Fails with "Expected arguments object" or
/// "Expected query".
base::Result<nlohmann::json> search(const nlohmann::json& arguments);

/// The legend sent with every search result: {art, rule, tile}.
const nlohmann::json& legend();

}  // namespace mcp
