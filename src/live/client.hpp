#pragma once
// live::call: the client end of the live bridge, one connection per call.
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "live/wire.hpp"

namespace live {

/// Runs live function `name` ("live.list", "live.inspect", "live.probe", "live.apply",
/// "live.reset") with `inputs`. "live.list" takes an empty object and returns
/// {"windows":[...]} of the windows that have a listener (each knocked on for at most
/// 0.1 s); the others send one request line to the window named in `inputs` and return
/// its Ok value, or its Err message unchanged. A request line over kLineLimit bytes is
/// refused before connecting. Blocks for at most 4 seconds in all.
Reply call(std::string_view name, const nlohmann::json& inputs);

}  // namespace live
