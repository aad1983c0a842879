#include <nlohmann/json.hpp>

#include "live/client.hpp"

#include <algorithm>
#include <array>
#include <chrono>

#include "base/record.hpp"
#include "base/utf8.hpp"

namespace live {

namespace {

using namespace std::chrono_literals;

constexpr auto kCallDeadline = 4s;  // the whole call: connecting, writing, the reply
constexpr auto kConnectWait = 1s;   // for room in a window's full listen queue
// live.list only knocks: a window whose queue stays full this long is busy, not gone.
constexpr auto kListConnectWait = 100ms;

using base::fail;

Reply list(const nlohmann::json& inputs) {
  if (!inputs.is_object() || !inputs.empty()) return fail("Expected empty inputs");
  auto dir = private_dir();
  if (!dir) return std::unexpected(dir.error());
  auto entries = base::os::list(*dir);
  if (!entries) return std::unexpected(entries.error());
  nlohmann::json windows = nlohmann::json::array();
  for (const std::string& entry : *entries) {
    const auto window = window_of(entry);
    if (!window) continue;
    auto path = socket_path(*window);
    if (!path) return std::unexpected(path.error());
    // A file left by an ended process refuses the connection and is left out; a window
    // whose listen queue is full has a listener, so it runs.
    auto connected = base::os::connect(*path, kListConnectWait);
    if (connected || connected.error().timed_out) windows.push_back(*window);
  }
  return nlohmann::json{{"windows", std::move(windows)}};
}

Reply call_window(std::string_view name, const nlohmann::json& inputs) {
  auto request = read_request(base::Node(inputs));
  if (!request) return std::unexpected(request.error());
  if (!action_named(name)) return fail("Unknown live function");
  auto path = socket_path(request->window);
  if (!path) return std::unexpected(path.error());
  // Refused here, so that a request the window would have to cut off never leaves.
  const std::string line = write_request_line(name, *request);
  if (line.size() > kLineLimit) return fail("Request line over 65,536 bytes");
  const auto deadline = base::os::Clock::now() + kCallDeadline;
  auto connection = base::os::connect(*path, kConnectWait);
  if (!connection) {
    // A listener whose queue stays full is there but not answering.
    return fail(connection.error().timed_out ? "Window busy" : "Window unavailable. Call live.list");
  }
  if (auto written = connection->write_all(line, deadline); !written) return std::unexpected(written.error());
  auto reply = read_line(*connection, deadline);
  if (!reply) return std::unexpected(reply.error());
  return read_reply_line(*reply);
}

}  // namespace

Reply call(std::string_view name, const nlohmann::json& inputs) {
  // The JSON library reports some misuse by throwing; at this edge that becomes the
  // caller's message like any other decoding failure.
  try {
    if (name == kListName) return list(inputs);
    return call_window(name, inputs);
  } catch (const nlohmann::json::exception& e) {
    return fail(base::utf8_repaired(e.what()));
  }
}

}  // namespace live
