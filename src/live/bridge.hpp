#pragma once
// The Bridge: the window's socket server. A listener thread serves every open
// connection side by side from one poll loop: it reads each request line (2 seconds
// for the whole line), hands the request to the player loop over a channel of two
// (while it is full, calls wait their turn in the order they came, each within its own
// 3 seconds, then "Window busy") and writes the reply back. The
// loop's Bridge::service performs at most one request per frame on the machine and
// sends the reply back. Only the loop touches the machine.
#include <chrono>
#include <concepts>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/channel.hpp"
#include "base/worker.hpp"
#include "live/wire.hpp"

namespace live {

/// One accepted request on its way to the player loop.
struct PendingCall {
  std::string action{};
  Request request{};
  std::chrono::steady_clock::time_point deadline{};  // 2 seconds after the line was decoded
  base::Sender<Reply> reply{};                       // capacity 1, one per connection
};

/// The machine operations a live request may run, by the Machine's own names.
class Operations {
 public:
  virtual ~Operations() = default;
  virtual std::uint64_t generation() const = 0;
  /// The inspection report.
  virtual nlohmann::json inspect() const = 0;
  /// The controller probe run at once (the observer's forced update); its error text, if any.
  virtual std::optional<std::string> probe() = 0;
  /// Starts the remix of `patch`, or fails with its message and changes nothing.
  virtual base::Status apply(const Patch& patch) = 0;
  /// Returns the game to its original graphics and gameplay.
  virtual void restore() = 0;
};

/// A machine the bridge can serve directly: lib::Machine once it has inspect, apply
/// and restore. The probe is the observer's forced update on the current frame.
template <typename M>
concept ServedMachine = requires(M& m, const M& cm, const Patch& patch) {
  { cm.generation() } -> std::convertible_to<std::uint64_t>;
  { m.inspect() } -> std::same_as<nlohmann::json>;
  { m.observer().update(cm.console(), cm.frame(), true) } -> std::convertible_to<std::optional<std::string>>;
  { m.apply(patch) } -> std::convertible_to<base::Status>;
  m.restore();
};

/// Operations on a ServedMachine, for the duration of one service call.
template <ServedMachine M>
class MachineOperations final : public Operations {
 public:
  explicit MachineOperations(M& machine) : machine_(machine) {}
  std::uint64_t generation() const override { return machine_.generation(); }
  nlohmann::json inspect() const override { return machine_.inspect(); }
  std::optional<std::string> probe() override {
    return machine_.observer().update(machine_.console(), machine_.frame(), true);
  }
  base::Status apply(const Patch& patch) override { return machine_.apply(patch); }
  void restore() override { machine_.restore(); }

 private:
  M& machine_;
};

class Bridge {
 public:
  /// Creates this process's socket (replacing a file left at its path) and starts the
  /// listener. Fails with socket_path's message or the I/O error text.
  static base::Result<Bridge> start();

  Bridge(Bridge&&) noexcept = default;
  Bridge& operator=(Bridge&&) noexcept;
  /// Deletes the socket file (ignoring errors) and stops the listener, closing the
  /// connections it still holds.
  ~Bridge();

  /// Takes at most one pending request without waiting and answers it. True exactly
  /// when the machine's remix or graphics changed (a successful live.apply, live.reset).
  bool service(Operations& machine, bool agent_enabled);
  template <ServedMachine M>
  bool service(M& machine, bool agent_enabled) {
    MachineOperations<M> operations(machine);
    return service(operations, agent_enabled);
  }

  /// The socket file of this window.
  const std::string& path() const { return path_; }

 private:
  Bridge() = default;
  void stop();

  base::Receiver<PendingCall> requests_;
  std::string path_;
  std::uint32_t window_ = 0;
  base::os::Descriptor answered_;  // signalled after each reply, so the listener collects it
  base::Worker listener_;          // stopped and joined when the bridge is dropped
};

/// The reply to `call` by the bridge's rules, in their order; sets `changed` when the
/// machine's remix or graphics changed. `window` is this process's window number.
Reply decide(const PendingCall& call, Operations& machine, bool agent_enabled, std::uint32_t window,
             std::chrono::steady_clock::time_point now, bool& changed);

}  // namespace live
