#pragma once
// The player window's account state, kept by a background check. The player loop connects,
// polls once a frame and disconnects; it never waits for the check.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/channel.hpp"
#include "base/worker.hpp"
#include "provider/codex.hpp"

namespace provider {

class AccountCheck {
 public:
  /// A connection whose checks ask Codex with its standard settings.
  AccountCheck();
  explicit AccountCheck(std::shared_ptr<const Provider> provider);
  AccountCheck(const AccountCheck&) = delete;
  AccountCheck& operator=(const AccountCheck&) = delete;
  /// Cancels a running check and waits for every check thread it started to end (each
  /// notices within about 100 ms and stops its child).
  ~AccountCheck();

  /// Starts a check unless one is running: the state becomes kChecking. With `login` the
  /// check may open the browser sign-in.
  void connect(bool login);
  /// Takes one state from a running check without waiting; a final state ends the job, and
  /// a check that ended without one gives kFailed.
  void poll();
  /// Cancels a running check and forgets the state (kUnchecked). Codex stays signed in.
  void disconnect();

  std::uint8_t state() const { return state_; }
  bool signed_in() const { return state_ == account::kSignedIn; }
  bool running() const { return job_.has_value(); }

 private:
  struct Job {
    base::Sender<Cancel> cancel;
    base::Receiver<std::uint8_t> results;
  };
  // A check's thread, and whether it has finished (then joining it does not wait).
  struct Check {
    base::Worker thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  void join_finished();

  std::shared_ptr<const Provider> provider_;
  std::optional<Job> job_;
  std::uint8_t state_ = account::kUnchecked;
  std::vector<Check> workers_;
};

}  // namespace provider
