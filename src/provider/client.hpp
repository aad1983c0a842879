#pragma once
// The one app-server client: requests written with the caller's id and awaited by it, the
// child's notifications and requests handed on, and one wait that heeds the caller's cancel,
// its deadline and the child's end. The account check and the Director's ask both speak
// through it.
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "base/channel.hpp"
#include "provider/transport.hpp"

namespace provider {

class AppServerClient {
 public:
  using Clock = std::chrono::steady_clock;

  /// Why next() has no message.
  enum class End : std::uint8_t {
    None,       // a message came
    Cancelled,  // a signal on `cancel`, or its sender gone
    TimedOut,   // the deadline passed
    Closed,     // the child's output ended, or the child itself exited
  };
  struct Next {
    End end = End::None;
    nlohmann::json message{};  // when end is None
  };

  AppServerClient(Transport& link, base::Receiver<base::Cancel>& cancel) : link_(link), cancel_(cancel) {}

  /// Writes {id, method, params}; false when the child can no longer be written to.
  bool request(std::int64_t id, std::string_view method, nlohmann::json params);
  /// Writes {method} without params (a notification); false as for request.
  bool notify(std::string_view method);
  /// Writes a reply or any other message; false as for request.
  bool write(nlohmann::json message);

  /// The next message from the child, or why there is none: the cancel is looked at first,
  /// then the deadline, then the link (waited on for at most 100 ms at a time).
  Next next(Clock::time_point deadline);

  const base::os::Descriptor& input() const { return link_.input; }

 private:
  Transport& link_;
  base::Receiver<base::Cancel>& cancel_;
};

}  // namespace provider
