#pragma once
// What several benchmark programs share: a fresh HOME, the percentile counters of a run's
// samples, and a real window that skips the benchmark when there is none to be had.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shell/window.hpp"
#include "temp_home.hpp"

namespace bench_support {

// HOME pointed at a fresh folder while a benchmark runs.
using BenchHome = testing_support::TempHome;

// The median, 99th percentile and worst of `ms` as the run's counters, their names after
// `prefix` (sorts `ms`).
inline void report_percentiles(benchmark::State& state, std::vector<double>& ms, const std::string& prefix = "") {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
  };
  state.counters[prefix + "p50_ms"] = at(0.50);
  state.counters[prefix + "p99_ms"] = at(0.99);
  state.counters[prefix + "max_ms"] = ms.back();
}

// A real window, or null with the benchmark skipped: `no_display` without DISPLAY, else the
// window's own error. Without vsync the frames measure the work, not the display's wait.
inline std::unique_ptr<shell::Window> open_window(benchmark::State& state, bool vsync = false,
                                                  const char* no_display = "no display") {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError(no_display);
    return nullptr;
  }
  shell::Config config;
  config.vsync = vsync;
  auto window = shell::Window::open(config);
  if (!window) {
    state.SkipWithError(window.error().c_str());
    return nullptr;
  }
  return std::move(*window);
}

}  // namespace bench_support
