#pragma once
// The function server on standard input and output, for MCP clients that start it as a child
// process: newline-delimited JSON-RPC in, one response a line out. Clients of the stateless
// protocol go straight through mcp::reply; clients of the older lifecycle (initialize first)
// get the handshake answered here and their requests given the _meta that mcp::reply expects.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "base/os.hpp"

namespace mcp {

/// A message line, without its line feed, is at most this long.
inline constexpr std::size_t kMessageLimit = std::size_t{1} << 20;

/// The protocol versions of the older lifecycle answered in initialize, newest first.
inline constexpr std::string_view kLifecycleVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                          "2024-11-05", "2024-10-07"};

/// One connection's state: whether, and with what capabilities, a client of the older
/// lifecycle has initialized. mcp::reply itself stays stateless.
class Session {
 public:
  /// What to do with one message.
  struct Step {
    std::optional<nlohmann::json> answer{};   // written at once
    std::optional<nlohmann::json> forward{};  // handed to mcp::reply
  };

  /// Answers initialize and ping of the older lifecycle, and fills in params._meta of a
  /// request from a client that initialized; anything else goes to mcp::reply unchanged.
  Step take(nlohmann::json message);

 private:
  std::optional<nlohmann::json> capabilities_{};  // set by initialize
};

/// Serves `in` until its end, writing responses to `out`; tool calls run on worker threads
/// and are answered as they complete. Returns the exit status: 0 at the end of input, 1
/// when reading failed.
int serve(base::os::Descriptor in, base::os::Descriptor out);

/// serve on this process's standard input and output. Anything else the process might print
/// goes to standard error, so that standard output carries nothing but responses.
int serve_stdio();

}  // namespace mcp
