#include "live/client.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace live {

namespace {

using namespace std::chrono_literals;

constexpr auto kReplyTimeout = 4s;
constexpr std::array<std::string_view, 4> kWindowFunctions{"live.inspect", "live.probe", "live.apply",
                                                           "live.reset"};

Reply fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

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
    // A file left by an ended process refuses the connection and is left out.
    if (base::os::connect(*path)) windows.push_back(*window);
  }
  return nlohmann::json{{"windows", std::move(windows)}};
}

Reply call_window(std::string_view name, const nlohmann::json& inputs) {
  auto request = read_request(base::Node(inputs));
  if (!request) return std::unexpected(request.error());
  if (std::find(kWindowFunctions.begin(), kWindowFunctions.end(), name) == kWindowFunctions.end()) {
    return fail("Unknown live function");
  }
  auto path = socket_path(request->window);
  if (!path) return std::unexpected(path.error());
  auto connection = base::os::connect(*path);
  if (!connection) return fail("Window unavailable. Call live.list");
  if (auto set = connection->set_timeouts(kReplyTimeout, std::nullopt); !set)
    return std::unexpected(set.error());
  // A window that stops reading a request it cannot take (one over the line limit)
  // closes the connection without a reply; how far the write got before that depends
  // on the system's socket buffers, so a peer that has closed is answered by what the
  // window said, which is nothing: the read below ends at once.
  bool peer_closed = false;
  if (auto written = connection->write_all(write_request_line(name, *request), &peer_closed);
      !written && !peer_closed) {
    return std::unexpected(written.error());
  }
  auto line = read_line(*connection);
  if (!line) return std::unexpected(line.error());
  return read_reply_line(*line);
}

}  // namespace

Reply call(std::string_view name, const nlohmann::json& inputs) {
  // The JSON library reports some misuse by throwing; at this edge that becomes the
  // caller's message like any other decoding failure.
  try {
    if (name == "live.list") return list(inputs);
    return call_window(name, inputs);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace live
