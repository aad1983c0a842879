#pragma once
// The patch a live request carries. The remix area owns the Patch record and its
// reader; while that area is absent from the build, a patch travels as the JSON
// object or array the caller gave, and no machine can apply it.
#include <nlohmann/json.hpp>
#include <string>

#include "lib/common/record.hpp"

#if TANDRY_HAVE_REMIX
#include "remix/patch.hpp"
#endif

namespace live {

#if TANDRY_HAVE_REMIX
using Patch = remix::Patch;

/// Reads the Patch held in member `name` of a request.
inline nes::Result<Patch> read_patch(const lib::Node& node, std::string name) {
  return remix::read_patch(node, std::move(name));
}
/// The Patch as forwarded on the wire.
inline nlohmann::json write_patch(const Patch& patch) {
  return remix::to_json(patch);
}
#else
struct Patch {
  nlohmann::json value;  // an object or an array, not yet checked member by member
  bool operator==(const Patch&) const = default;
};

inline nes::Result<Patch> read_patch(const lib::Node& node, std::string) {
  return Patch{node.json()};
}
inline nlohmann::json write_patch(const Patch& patch) {
  return patch.value;
}
#endif

}  // namespace live
