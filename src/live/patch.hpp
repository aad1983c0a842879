#pragma once
// The patch a live request carries: the remix area's own Patch record, read with the
// record reader (so a bad patch fails with the member it names) and forwarded in its
// written form, all eleven members.
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "remix/patch.hpp"

namespace live {

using Patch = remix::Patch;

/// Reads the Patch held in member `name` of a request.
inline base::Result<Patch> read_patch(const base::Node& node, std::string name) {
  return remix::read_patch(node, std::move(name));
}
/// The Patch as forwarded on the wire.
nlohmann::json write_patch(const Patch& patch);

}  // namespace live
