#pragma once
// The app-server link: Codex started as a child speaking one compact JSON object per line on
// its standard input and output. A reader thread turns its output into a channel of JSON
// values; the user writes with write_message and waits with Transport::receive. The reader is
// owned by the link and joined when it drops, even while a grandchild still holds the pipe.
// Each piece of work starts its own child and drops it when done.
#include <chrono>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>

#include "base/channel.hpp"
#include "base/os.hpp"
#include "base/process.hpp"
#include "base/result.hpp"
#include "base/worker.hpp"

namespace provider {

/// Why transport() has no link.
enum class StartFailure : std::uint8_t {
  NoCodex,     // no executable found
  NotStarted,  // found, but the child or its reader could not be started
};

/// The longest line accepted from the child, line feed included; a longer one ends the link.
inline constexpr std::size_t kLineLimit = 1'048'575;
/// The time-out the users' wait loops receive with.
inline constexpr std::chrono::milliseconds kReceiveTimeout{100};

/// The arguments the child is started with, after the program's own path.
std::span<const std::string> server_arguments();

/// The running app-server child. Dropping it gives the child a moment to end once its input
/// is closed (a launcher script then reaps the program it started), then kills its process
/// group and reaps it: no zombie, no orphan.
class AppServerProcess {
 public:
  AppServerProcess() = default;
  explicit AppServerProcess(base::os::Child child) : child_(std::move(child)) {}
  AppServerProcess(AppServerProcess&&) noexcept = default;
  AppServerProcess& operator=(AppServerProcess&& other) noexcept;
  AppServerProcess(const AppServerProcess&) = delete;
  AppServerProcess& operator=(const AppServerProcess&) = delete;
  ~AppServerProcess() { stop(); }

  int pid() const { return child_.pid(); }
  /// True once the child itself has ended (reaping it); its group may live on.
  bool exited();
  /// Stops the child now (what dropping does).
  void stop();
  /// Stops the child without giving it time to end with its input: killed at once (a
  /// launcher's program first). For work that was cancelled and must be let go quickly.
  void kill();

 private:
  base::os::Child child_;
};

/// What transport() hands over. Members drop in reverse order: the receiver first, then the
/// reader (stopped and joined), then the input pipe, then the server, the order the child
/// should be let go in.
struct Transport {
  AppServerProcess server;
  base::os::Descriptor input;
  base::Worker reader;
  base::Receiver<nlohmann::json> messages;

  /// The next message, waiting at most `timeout`: TimedOut, or SenderGone once the output
  /// has ended or the child itself has exited. A launcher that died while its program still
  /// holds the pipe counts as ended: what was written before is still delivered first.
  std::expected<nlohmann::json, base::RecvError> receive(std::chrono::milliseconds timeout);
};

/// Finds Codex, starts it and its reader thread. Called on a worker thread, never on the
/// player loop.
std::expected<Transport, StartFailure> transport();

/// Starts `program` as the app-server child (transport() with the executable already chosen).
std::expected<Transport, StartFailure> transport(const std::string& program);

/// Writes `message` as compact JSON (keys in ascending order) and a line feed.
base::Status write_message(const base::os::Descriptor& input, nlohmann::json message);

/// True for the response to our request `id`: an object without `method` whose `id` is a
/// JSON integer equal to `id` (a string, fractional or negative id never matches).
bool is_response_to(const nlohmann::json& message, std::int64_t id);
/// The response's `result` when it is an object; nothing for a refusal (an error, or a result
/// of another kind).
const nlohmann::json* accepted_result(const nlohmann::json& response);
/// A request from the child: an object with both `method` and `id`.
bool is_request(const nlohmann::json& message);
/// A notification from the child named `method` (an object with that `method` and no `id`).
bool is_notification(const nlohmann::json& message, std::string_view method);

}  // namespace provider
