// Arbitrary text into the live request line reader, and into the reply line reader the
// client uses on a window's answer. A request that reads must be written and read back
// as the same line content.
#include <cstdlib>

#include "json_fuzz.hpp"
#include "live/wire.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = fuzz::text(data, size);
  (void)live::read_reply_line(line);
  auto request = live::read_request_line(line);
  if (!request) return 0;
  auto back = live::read_request_line(live::write_request_line(request->action, request->request));
  if (!back || *back != *request) std::abort();
  return 0;
}
