#pragma once
// mcp::call: one tool call of the function server, the search or one function of the table.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "base/result.hpp"
#include "mcp/launch.hpp"

namespace mcp {

/// Runs tool `tool` (functions.search or functions.execute) with its `arguments` (null
/// when the caller gave none) and returns the tool's value or its failure message. Live
/// functions block for up to about 4 s, a launch through the opener until it exits, the
/// proof while it runs; a direct launch returns at once. Safe to call from many threads.
base::Result<nlohmann::json> call(std::string_view tool, const nlohmann::json& arguments);

/// functions.execute with its arguments, launching players from `launcher`.
base::Result<nlohmann::json> execute(const nlohmann::json& arguments, const Launcher& launcher = {});

}  // namespace mcp
