// The player in a real window: the whole loop (keys, pacing, emulation, drawing, the GL frame)
// on the demo for 600 displayed frames in the 2D view and 600 in the voxel view, paced as at
// 60 Hz. Reports frame-time p50/p99 and the process's peak resident memory. Needs a display
// (scripts/bench-player starts Xvfb).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "main/player.hpp"
#include "shell/recorder.hpp"
#include "shell/window.hpp"

extern const std::uint8_t kBenchSpritesRom[];
extern const std::size_t kBenchSpritesRom_size;

namespace {

using bench_support::open_window;
using bench_support::report_percentiles;

// Resident memory now (not the peak), from /proc on Linux; 0 elsewhere.
double resident_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) * 1024.0 / 1e6;
  }
  return 0;
}

// The benchmark cartridge (64 sprites bouncing over a background scrolling both ways) as a
// file the player loads like any other: a busy picture that changes every frame.
std::string busy_cartridge() {
  static const std::string path = [] {
    const std::string p = "/tmp/tandry-bench-busy-" + std::to_string(::getpid()) + ".nes";
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(kBenchSpritesRom),
               static_cast<std::streamsize>(kBenchSpritesRom_size));
    return p;
  }();
  return path;
}

// The demo (cartridge 0) or the busy cartridge (1).
lib::Launch launch_of(int cartridge) {
  lib::Launch launch;
  if (cartridge == 0) {
    launch.demo = true;
  } else {
    launch.path = busy_cartridge();
  }
  return launch;
}

constexpr const char* kNoDisplay = "no display: run scripts/bench-player";

// One frame of the player in the window; false once the player ends.
bool play_frame(shell::Window& window, app::Player& player) {
  if (!window.begin_frame()) return false;
  const bool running = player.frame(window);
  window.end_frame();
  return running;
}

void BM_PlayerWindow(benchmark::State& state) {
  const bool voxel = state.range(0) != 0;
  const int cartridge = static_cast<int>(state.range(1));
  auto window = open_window(state, false, kNoDisplay);
  if (!window) return;
  std::ostringstream out, err;
  app::Player player(launch_of(cartridge), {}, out, err, {.live = true, .frame_seconds = 1.0 / 60});
  auto frame = [&] { return play_frame(*window, player); };
  // Into the game, and 60 frames to settle (texture, glyphs, first meshes).
  for (int i = 0; i < 60; ++i) frame();
  if (!player.machine()) {
    state.SkipWithError("the cartridge did not start");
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
    draw_calls = std::max(draw_calls, window->draw_calls());  // counted until the next frame begins
    const double seconds = std::chrono::duration<double>(end - start).count();
    ms.push_back(seconds * 1000);
    state.SetIterationTime(seconds);
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  report_percentiles(state, ms);
  // Linux counts ru_maxrss in KiB: both the binary and the decimal figure.
  state.counters["peak_rss_mib"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) * 1024.0 / 1e6;
  state.counters["emulated_frames"] = static_cast<double>(player.machine()->frame());
  state.counters["rss_now_mb"] = resident_mb();
  state.counters["draw_calls"] = draw_calls;
  state.counters["frames_drawn"] = static_cast<double>(window->frames_drawn());
}
BENCHMARK(BM_PlayerWindow)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"voxel", "busy"})
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The demo in the 2D view with sound off and on, in a window paced as BM_PlayerWindow paces
// it (unthrottled, each frame counted as 1/60 s): the frame-time p50/p99 either way, so the
// difference is what sound costs a frame (synthesis, filters, handing the samples over).
// Without a sound card of its own the output is SDL's disk driver into /dev/null. The queue's
// steadiness is no figure here (the frames come faster than the device plays them); the
// sound tests run ten minutes against a device on its own clock for that.
void BM_PlayerSound(benchmark::State& state) {
  const bool sound = state.range(0) != 0;
  if (!std::getenv("SDL_AUDIODRIVER")) {
    ::setenv("SDL_AUDIODRIVER", "disk", 1);
    ::setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  }
  auto window = open_window(state, false, kNoDisplay);
  if (!window) return;
  std::ostringstream out, err;
  app::PlayerOptions options{.live = false, .frame_seconds = 1.0 / 60};
  (void)options.settings.change([&](base::Settings& s) { s.sound = sound; });
  app::Player player(launch_of(0), {}, out, err, std::move(options));
  auto frame = [&] { return play_frame(*window, player); };
  for (int i = 0; i < 70; ++i) frame();
  if (!player.machine()) {
    state.SkipWithError("the demo did not start");
    return;
  }
  if (sound != player.sound_out().on()) {
    state.SkipWithError(player.message().c_str());
    return;
  }
  std::vector<double> ms;
  ms.reserve(600);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    frame();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ms.push_back(seconds * 1000);
    state.SetIterationTime(seconds);
  }
  report_percentiles(state, ms);
}
BENCHMARK(BM_PlayerSound)
    ->DenseRange(0, 1)
    ->ArgNames({"sound"})
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Processor time the player takes per second of wall time in each state, in a real window
// paced as the program paces it (vsync on; a display without vblank is held near 60 frames a
// second by the window), the GL driver's own threads included: the start screen, the demo
// playing and paused in the 2D view and in the voxel view, and the busy cartridge playing in
// both views (the demo left alone shows a still picture). 100 is one whole core.
void BM_PlayerCpu(benchmark::State& state) {
  enum State { kStart, kPlaying2d, kPaused2d, kPlayingVoxel, kPausedVoxel, kBusy2d, kBusyVoxel };
  const auto which = static_cast<State>(state.range(0));
  auto window = open_window(state, true, kNoDisplay);
  if (!window) return;
  std::ostringstream out, err;
  lib::Launch launch = launch_of(which == kBusy2d || which == kBusyVoxel ? 1 : 0);
  if (which == kStart) launch = {};
  app::Player player(launch, {}, out, err, {.live = true});
  auto frame = [&] { return play_frame(*window, player); };
  for (int i = 0; i < 60; ++i) frame();
  if (which != kStart) {
    if (!player.machine()) {
      state.SkipWithError("the demo did not start");
      return;
    }
    player.machine()->set_voxel(which == kPlayingVoxel || which == kPausedVoxel || which == kBusyVoxel);
    player.set_paused(which == kPaused2d || which == kPausedVoxel);
  }
  for (int i = 0; i < 60; ++i) frame();  // settle: meshes built, the paused picture drawn

  const auto cpu_seconds = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  const double cpu_start = cpu_seconds();
  const std::uint64_t drawn_start = window->frames_drawn();
  const auto wall_start = std::chrono::steady_clock::now();
  int frames = 0;
  for (auto _ : state) {
    // Three seconds of the program's own loop per iteration.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < until) {
      frame();
      ++frames;
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  state.counters["cpu_percent"] = 100.0 * (cpu_seconds() - cpu_start) / wall;
  state.counters["loops_per_s"] = frames / wall;
  state.counters["drawn_per_s"] = static_cast<double>(window->frames_drawn() - drawn_start) / wall;
}
BENCHMARK(BM_PlayerCpu)
    ->DenseRange(0, 6)
    ->ArgNames({"state"})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

// The loop's own cost per displayed frame without GL: the recording shell stands in for the
// window, so this is emulation, scene work, the views' geometry and the loop's bookkeeping.
void BM_PlayerLoopRecorder(benchmark::State& state) {
  const bool voxel = state.range(0) != 0;
  shell::Recorder recorder;
  std::ostringstream out, err;
  app::Player player(launch_of(static_cast<int>(state.range(1))), {}, out, err,
                     {.live = false, .frame_seconds = 1.0 / 60});
  auto frame = [&] { recorder.step([&](shell::Shell& s) { return player.frame(s); }); };
  for (int i = 0; i < 60; ++i) frame();
  if (!player.machine()) {
    state.SkipWithError("the cartridge did not start");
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
BENCHMARK(BM_PlayerLoopRecorder)
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->ArgNames({"voxel", "busy"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
