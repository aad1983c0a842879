// The player in a real window: the whole loop (keys, pacing, emulation, drawing, the GL frame)
// on the demo for 600 displayed frames in the 2D view and 600 in the voxel view, paced as at
// 60 Hz. Reports frame-time p50/p99 and the process's peak resident memory. Needs a display
// (scripts/bench-player starts Xvfb).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "main/player.hpp"
#include "shell/recorder.hpp"
#include "shell/window.hpp"

namespace {

void BM_PlayerWindow(benchmark::State& state) {
  const bool voxel = state.range(0) != 0;
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no display: run scripts/bench-player");
    return;
  }
  shell::Config config;
  config.vsync = false;  // measure the work, not the display's wait
  auto window = shell::Window::open(config);
  if (!window) {
    state.SkipWithError(window.error().c_str());
    return;
  }
  std::ostringstream out, err;
  lib::Launch launch;
  launch.demo = true;
  app::Player player(launch, {}, out, err, {.live = true, .frame_seconds = 1.0 / 60});
  auto frame = [&] {
    if (!(*window)->begin_frame()) return false;
    const bool running = player.frame(**window);
    (*window)->end_frame();
    return running;
  };
  // Into the game, and 60 frames to settle (texture, glyphs, first meshes).
  for (int i = 0; i < 60; ++i) frame();
  if (!player.machine()) {
    state.SkipWithError("the demo did not start");
    return;
  }
  player.machine()->set_voxel(voxel);
  for (int i = 0; i < 10; ++i) frame();

  std::vector<double> ms;
  ms.reserve(600);
  int draw_calls = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    frame();
    const auto end = std::chrono::steady_clock::now();
    draw_calls = std::max(draw_calls, (*window)->draw_calls());  // counted until the next frame begins
    const double seconds = std::chrono::duration<double>(end - start).count();
    ms.push_back(seconds * 1000);
    state.SetIterationTime(seconds);
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))]; };
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  // Linux counts ru_maxrss in KiB: both the binary and the decimal figure.
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;
  state.counters["emulated_frames"] = static_cast<double>(player.machine()->frame());
  state.counters["draw_calls"] = draw_calls;
}
BENCHMARK(BM_PlayerWindow)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"voxel"})
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The loop's own cost per displayed frame without GL: the recording shell stands in for the
// window, so this is emulation, scene work, the views' geometry and the loop's bookkeeping.
void BM_PlayerLoopRecorder(benchmark::State& state) {
  const bool voxel = state.range(0) != 0;
  shell::Recorder recorder;
  std::ostringstream out, err;
  lib::Launch launch;
  launch.demo = true;
  app::Player player(launch, {}, out, err, {.live = false, .frame_seconds = 1.0 / 60});
  auto frame = [&] { recorder.step([&](shell::Shell& s) { return player.frame(s); }); };
  for (int i = 0; i < 60; ++i) frame();
  if (!player.machine()) {
    state.SkipWithError("the demo did not start");
    return;
  }
  player.machine()->set_voxel(voxel);
  for (auto _ : state) frame();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux counts ru_maxrss in KiB: both the binary and the decimal figure.
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;
}
BENCHMARK(BM_PlayerLoopRecorder)->Arg(0)->Arg(1)->ArgNames({"voxel"})->Unit(benchmark::kMillisecond);

}  // namespace
