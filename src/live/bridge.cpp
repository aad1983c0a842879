#include "live/bridge.hpp"

#include <utility>

namespace live {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kConnectionTimeout = 1s;  // each read and write of a connection
constexpr auto kPickUp = 2s;             // the loop must take a call within this
constexpr auto kReplyWait = 3s;          // the listener waits this long for the loop
constexpr auto kAcceptRetry = 10ms;      // after a failed accept (say, out of descriptors)

Reply fail(std::string_view message) {
  return std::unexpected(std::string(message));
}

// One connection: read, decode, hand over, wait, answer. False when the bridge is gone.
bool serve(base::os::Connection& connection, base::Sender<PendingCall>& requests, const std::atomic<bool>& stop) {
  (void)connection.set_timeouts(kConnectionTimeout, kConnectionTimeout);
  auto line = read_line(connection, &stop);
  if (!line) return true;
  auto decoded = read_request_line(*line);
  if (!decoded) return true;
  auto [reply_tx, reply_rx] = base::make_channel<Reply>(1);
  PendingCall call{.action = std::move(decoded->action),
                   .request = std::move(decoded->request),
                   .deadline = Clock::now() + kPickUp,
                   .reply = std::move(reply_tx)};
  if (!requests.send(std::move(call))) return false;
  auto reply = reply_rx.receive_for(kReplyWait);
  // No answer in time, or the call was dropped unanswered: the window is busy.
  const std::string text = write_reply_line(reply ? std::move(*reply) : fail("Window busy"));
  (void)connection.write_all(text);
  return true;
}

// serve, with any exception kept inside the listener: one strange request must not end
// the process (an exception leaving a thread terminates it). The connection is then
// closed without a reply, as for any request that cannot be decoded.
bool serve_guarded(base::os::Connection& connection, base::Sender<PendingCall>& requests,
                   const std::atomic<bool>& stop) {
  try {
    return serve(connection, requests, stop);
  } catch (const std::exception&) {
    return true;
  }
}

void listen_loop(base::os::Listener listener, base::os::Descriptor wake, base::Sender<PendingCall> requests,
                 std::shared_ptr<std::atomic<bool>> stop) {
  for (;;) {
    auto ready = listener.wait(wake);
    if (stop->load() || (ready && !*ready)) return;
    if (!ready) {
      std::this_thread::sleep_for(kAcceptRetry);
      continue;
    }
    auto connection = listener.accept();
    if (!connection) {
      std::this_thread::sleep_for(kAcceptRetry);
      continue;
    }
    if (!serve_guarded(*connection, requests, *stop)) return;
  }
}

}  // namespace

base::Result<Bridge> Bridge::start() {
  const std::uint32_t window = base::os::process_id();
  auto path = socket_path(window);
  if (!path) return std::unexpected(path.error());
  if (base::os::status(*path)) {
    if (auto removed = base::os::remove(*path); !removed) return std::unexpected(removed.error());
  }
  auto listener = base::os::listen(*path);
  if (!listener) return std::unexpected(listener.error());
  auto pipe = base::os::wake_pipe();
  if (!pipe) {
    (void)base::os::remove(*path);
    return std::unexpected(pipe.error());
  }
  auto [requests_tx, requests_rx] = base::make_channel<PendingCall>(2);
  Bridge bridge;
  bridge.requests_ = std::move(requests_rx);
  bridge.path_ = std::move(*path);
  bridge.window_ = window;
  bridge.wake_ = std::move(pipe->write);
  bridge.stop_ = std::make_shared<std::atomic<bool>>(false);
  try {
    bridge.listener_ = std::thread(listen_loop, std::move(*listener), std::move(pipe->read),
                                   std::move(requests_tx), bridge.stop_);
  } catch (const std::system_error& e) {
    return std::unexpected(std::string(e.what()));  // the Bridge's drop removes the file
  }
  return bridge;
}

Bridge& Bridge::operator=(Bridge&& other) noexcept {
  if (this != &other) {
    stop();
    requests_ = std::move(other.requests_);
    path_ = std::move(other.path_);
    window_ = other.window_;
    wake_ = std::move(other.wake_);
    stop_ = std::move(other.stop_);
    listener_ = std::move(other.listener_);
  }
  return *this;
}

Bridge::~Bridge() {
  stop();
}

void Bridge::stop() {
  if (!path_.empty()) (void)base::os::remove(path_);
  path_.clear();
  if (stop_) stop_->store(true);
  // Dropping the receiver frees queued calls (their waiters see the sender gone)
  // and fails a send blocked on the full channel; closing the pipe wakes a wait.
  { auto gone = std::move(requests_); }
  wake_.close();
  if (listener_.joinable()) listener_.join();
  stop_.reset();
}

Reply decide(const PendingCall& call, Operations& machine, bool agent_enabled, std::uint32_t window,
             Clock::time_point now, bool& changed) {
  changed = false;
  const Request& request = call.request;
  if (!agent_enabled) return fail("Agent disabled. Press L in the player");
  if (request.window != window) return fail("Expired request");
  if (now > call.deadline) return fail("Expired request");
  if (call.action == "live.inspect" && !request.generation) {
    if (request.patch) return fail("Unexpected patch");
    return machine.inspect();
  }
  if (!request.generation || *request.generation != machine.generation()) {
    return fail("Cartridge changed. Inspect again");
  }
  if (request.patch && call.action != "live.apply") return fail("Unexpected patch");
  if (call.action == "live.inspect") return machine.inspect();
  if (call.action == "live.probe") {
    if (auto failed = machine.probe()) return std::unexpected(std::move(*failed));
    return machine.inspect();
  }
  if (call.action == "live.apply") {
    if (!request.patch) return fail("Provide patch");
    if (auto applied = machine.apply(*request.patch); !applied) return std::unexpected(applied.error());
    changed = true;
    return machine.inspect();
  }
  if (call.action == "live.reset") {
    machine.restore();
    changed = true;
    return machine.inspect();
  }
  return fail("Unknown action");
}

bool Bridge::service(Operations& machine, bool agent_enabled) {
  auto call = requests_.try_receive();
  if (!call) return false;
  bool changed = false;
  Reply reply;
  try {
    reply = decide(*call, machine, agent_enabled, window_, Clock::now(), changed);
  } catch (const nlohmann::json::exception& e) {
    // A report that cannot be built is the caller's failure, never the player loop's.
    reply = std::unexpected(std::string(e.what()));
  }
  // The listener may have stopped waiting; then the reply is simply dropped.
  (void)call->reply.try_send(std::move(reply));
  return changed;
}

}  // namespace live
