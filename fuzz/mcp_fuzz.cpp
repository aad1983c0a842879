// Arbitrary text into the function server's entry as the standard-input loop hands it
// over: a line that parses as JSON goes to mcp::reply, and the answer must be a response
// (or nothing, for a notification) that writes out as JSON. No player sits beside the
// fuzzer, so nes.play fails at its launch like a broken install would.
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "json_fuzz.hpp"
#include "mcp/reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nlohmann::json message = nlohmann::json::parse(fuzz::text(data, size), nullptr, false);
  if (message.is_discarded()) return 0;
  const std::optional<nlohmann::json> answer = mcp::reply(std::move(message));
  if (!answer) return 0;
  if (!answer->is_object() || !answer->contains("jsonrpc")) std::abort();
  (void)answer->dump();  // throws, and so stops the run, on a string that is not UTF-8
  return 0;
}
