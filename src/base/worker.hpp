#pragma once
// The one way to run a thread: a Worker owns it, and dropping the Worker asks it to stop
// (its std::stop_token) and joins it. No thread is ever detached.
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "base/result.hpp"

namespace base {

class Worker {
 public:
  Worker() = default;
  /// Starts `work` on a thread of its own; `work` may take a std::stop_token first. Fails
  /// with the system's text when no thread can be had.
  template <typename F, typename... Args>
  static Result<Worker> start(F&& work, Args&&... args) {
    Worker worker;
    try {
      worker.thread_ = std::jthread(std::forward<F>(work), std::forward<Args>(args)...);
    } catch (const std::system_error& e) {
      return std::unexpected(e.code().message());
    }
    return worker;
  }

  Worker(Worker&&) noexcept = default;
  /// Stops and joins the thread held before, then takes `other`'s.
  Worker& operator=(Worker&&) noexcept = default;
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  /// Asks the thread to stop and waits for it.
  ~Worker() = default;

  /// Asks the thread to stop, without waiting.
  void request_stop() { thread_.request_stop(); }
  /// Waits for the thread to end (at once when there is none).
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool running() const { return thread_.joinable(); }

 private:
  std::jthread thread_;
};

}  // namespace base
