#pragma once
// live::call: the client end of the live bridge, one connection per call.
#include <nlohmann/json.hpp>
#include <string_view>

#include "live/wire.hpp"

namespace live {

/// Runs live function `name` ("live.list", "live.inspect", "live.probe", "live.apply",
/// "live.reset") with `inputs`. "live.list" takes an empty object and returns
/// {"windows":[...]} of the windows that accept connections; the others send one
/// request line to the window named in `inputs` and return its Ok value, or its Err
/// message unchanged. Blocks for at most one connection, one write and reads of
/// 4 seconds each.
Reply call(std::string_view name, const nlohmann::json& inputs);

}  // namespace live
