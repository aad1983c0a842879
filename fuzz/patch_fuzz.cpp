// Arbitrary text into the Patch reader. A patch that reads must read back from its own
// JSON (the form the bridge forwards) as the same patch.
#include <cstdlib>

#include "json_fuzz.hpp"
#include "remix/patch.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto patch = remix::read_patch(fuzz::text(data, size));
  if (!patch) return 0;
  auto back = remix::read_patch_json(remix::to_json(*patch));
  if (!back || *back != *patch) std::abort();
  return 0;
}
