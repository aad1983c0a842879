#pragma once
// A player window inside the test process: the demo machine run and its live bridge served on
// a thread of its own at about 60 frames a second, in a temporary HOME. The Director's live
// calls go to this process's own socket, so they reach this loop as they reach the real one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "lib/machine.hpp"
#include "live/bridge.hpp"
#include "support.hpp"

namespace director_test {

using provider_test::ScopedEnv;
using provider_test::TempDir;

/// The demo cartridge in a window of this process, its bridge served every frame.
class Window {
 public:
  explicit Window(bool agent_enabled = true) : home_env_("HOME", home_.path()), agent_(agent_enabled) {
    auto machine = lib::Machine::load_demo();
    if (!machine) throw std::runtime_error(machine.error());
    machine_.emplace(std::move(*machine));
    generation_ = machine_->generation();
    auto bridge = live::Bridge::start();
    if (!bridge) throw std::runtime_error(bridge.error());
    bridge_.emplace(std::move(*bridge));
    thread_ = std::thread([this] { run(); });
  }
  ~Window() {
    done_ = true;
    thread_.join();
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  std::uint64_t generation() const { return generation_; }
  const std::string& home() const { return home_.path(); }
  void set_agent(bool on) { agent_ = on; }
  /// Frames run so far.
  std::uint64_t frames() const { return frames_; }
  /// Live requests that changed the game.
  int changes() const { return changes_; }

  /// Runs `look` on the loop's thread between two frames and waits for it.
  void on_loop(const std::function<void(lib::Machine&)>& look) {
    std::atomic<bool> done{false};
    {
      std::lock_guard lock(mutex_);
      pending_ = [&] {
        look(*machine_);
        done = true;
      };
    }
    while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  /// Runs frames until the probe has found the player, so that remixes on objects validate.
  void wait_for_player() {
    for (int i = 0; i < 400; ++i) {
      bool found = false;
      on_loop([&](lib::Machine& m) { found = m.observer().player() != nullptr; });
      if (found) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    FAIL() << "the demo's player was never found";
  }

 private:
  void run() {
    while (!done_) {
      (void)machine_->step(0);
      if (bridge_->service(*machine_, agent_)) ++changes_;
      {
        std::lock_guard lock(mutex_);
        if (pending_) {
          pending_();
          pending_ = nullptr;
        }
      }
      ++frames_;
      std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
  }

  TempDir home_;
  ScopedEnv home_env_;
  std::optional<lib::Machine> machine_;
  std::uint64_t generation_ = 0;
  std::optional<live::Bridge> bridge_;
  std::atomic<bool> agent_;
  std::atomic<bool> done_{false};
  std::atomic<std::uint64_t> frames_{0};
  std::atomic<int> changes_{0};
  std::mutex mutex_;
  std::function<void()> pending_;
  std::thread thread_;
};

}  // namespace director_test
