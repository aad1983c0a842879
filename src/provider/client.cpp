#include <nlohmann/json.hpp>

#include "provider/client.hpp"

#include <algorithm>

namespace provider {

using nlohmann::json;

bool AppServerClient::request(std::int64_t id, std::string_view method, json params) {
  return write(json{{"id", id}, {"method", method}, {"params", std::move(params)}});
}

bool AppServerClient::notify(std::string_view method) {
  return write(json{{"method", method}});
}

bool AppServerClient::write(json message) {
  return write_message(link_.input, std::move(message)).has_value();
}

AppServerClient::Next AppServerClient::next(Clock::time_point deadline) {
  for (;;) {
    if (auto signal = cancel_.try_receive(); signal || signal.error() == base::RecvError::SenderGone) {
      return {.end = End::Cancelled};
    }
    const auto now = Clock::now();
    if (now >= deadline) return {.end = End::TimedOut};
    const auto wait = std::min<Clock::duration>(kReceiveTimeout, deadline - now);
    auto message = link_.receive(std::chrono::duration_cast<std::chrono::milliseconds>(wait) +
                                 std::chrono::milliseconds(1));
    if (message) return {.end = End::None, .message = std::move(*message)};
    if (message.error() == base::RecvError::SenderGone) return {.end = End::Closed};
  }
}

}  // namespace provider
