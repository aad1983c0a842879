#pragma once
// The Director panel in a player loop of the test's own: the demo machine, its live bridge in a
// temporary HOME and the recording shell, one frame at a time in the order the player runs them
// (bridge, emulation, update_director, draw_panel).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "lib/machine.hpp"
#include "live/bridge.hpp"
#include "panel/panel.hpp"
#include "shell/recorder.hpp"
#include "support.hpp"

namespace panel_test {

class Harness {
 private:
  provider_test::TempDir home_;
  provider_test::ScopedEnv home_env_;
  std::optional<lib::Machine> machine_;
  std::optional<live::Bridge> bridge_;

 public:
  struct Options {
    bool signed_in = true;
    bool agent_enabled = true;
    bool bridge = true;
  };

  Harness() : Harness(Options{}) {}
  explicit Harness(Options options)
      : home_env_("HOME", home_.path()), signed_in(options.signed_in), agent_enabled(options.agent_enabled) {
    auto machine = lib::Machine::load_demo();
    if (!machine) throw std::runtime_error(machine.error());
    machine_.emplace(std::move(*machine));
    if (options.bridge) {
      auto bridge = live::Bridge::start();
      if (!bridge) throw std::runtime_error(bridge.error());
      bridge_.emplace(std::move(*bridge));
    }
  }

  /// The column the player gives the panel at the recorder's window size.
  float column() const {
    const float w = static_cast<float>(rec.input().width > 0 ? rec.input().width : 1100);
    return std::clamp(0.37f * w, 294.0f, 424.0f);
  }
  float x() const { return window_width() - column() + 16; }
  float width() const { return column() - 48; }
  float window_width() const { return static_cast<float>(rec.input().width > 0 ? rec.input().width : 1100); }
  float bottom() const { return static_cast<float>(rec.input().height > 0 ? rec.input().height : 760); }
  /// The base of the button row's area: the window height less 88.
  float base() const { return bottom() - 88; }

  /// One frame of the loop.
  void frame() {
    rec.step([&](shell::Shell& shell) {
      if (bridge_ && serve_bridge) (void)bridge_->service(*machine_, agent_enabled);
      if (run_game) (void)machine_->step(0);
      panel::update_director(state, *machine_, signed_in && agent_enabled && bridge_.has_value());
      panel::draw_panel(state, shell, signed_in, agent_enabled, bridge_.has_value(), x(), width(), bottom());
      return true;
    });
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  /// Frames until `done` holds, at most `limit` of wall time; false when it never did.
  bool frames_until(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  /// Clicks the first text drawn with exactly `label` (a button's label) in the next frame.
  void click(std::string_view label) {
    const auto text = rec.find_text(label);
    ASSERT_TRUE(text) << "no \"" << label << "\" on screen";
    rec.click(text->x + text->width / 2, text->baseline - 6);
    frame();
  }
  /// Clicks into the input box.
  void focus() {
    rec.click(x() + 20, base() - 75);
    frame();
  }
  bool shows(std::string_view text) const { return rec.find_text(text).has_value(); }

  /// Replaces the machine with a freshly loaded demo (a new generation), as a cartridge load does.
  void load_again() {
    const std::uint64_t old = machine_->generation();
    for (;;) {
      auto machine = lib::Machine::load_demo();
      if (!machine) throw std::runtime_error(machine.error());
      if (machine->generation() != old) {
        machine_.emplace(std::move(*machine));
        return;
      }
    }
  }

  lib::Machine& machine() { return *machine_; }
  /// Runs the game until the probe found the player, so that remixes on objects validate.
  void find_player() {
    for (int i = 0; i < 300 && machine_->observer().player() == nullptr; ++i) (void)machine_->step(0);
    ASSERT_NE(machine_->observer().player(), nullptr);
  }

  shell::Recorder rec;
  panel::DirectorState state;
  bool signed_in;
  bool agent_enabled;
  bool run_game = false;
  bool serve_bridge = true;  // off: the window takes no live call, so a job waiting on one stays out
};

}  // namespace panel_test
