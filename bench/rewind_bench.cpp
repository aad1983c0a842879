// The rewind's cost on the frame thread and its memory: one capture per emulated frame, on the
// demo and on the busy sprites-and-scrolling cartridge, over 10 seconds of play and more.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "lib/machine.hpp"
#include "lib/rewind.hpp"
#include "nes/console.hpp"

extern const std::uint8_t kBenchSpritesRom[];
extern const std::size_t kBenchSpritesRom_size;

namespace {

// Walks right, jumps now and then, turns back: the scene keeps changing.
std::uint64_t held(std::uint64_t frame) {
  constexpr std::uint64_t kRight = 256, kLeft = 1, kA = std::uint64_t{1} << 32;
  const std::uint64_t phase = (frame / 60) % 3;
  return phase == 0 ? kRight : phase == 1 ? (kRight | (frame % 16 < 4 ? kA : 0)) : kLeft;
}

// Capture times are taken around Rewind::capture alone, on a copy of the machine's console
// after each frame, so the emulation itself is not in them.
void rewind_on(benchmark::State& state, base::Result<lib::Machine> loaded) {
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  lib::Machine& m = *loaded;
  for (int i = 0; i < 30; ++i) (void)m.step(0);
  std::vector<double> us, back_us;
  std::size_t bytes_for_10s = 0, frames_kept = 0, held_bytes = 0;
  for (auto _ : state) {
    lib::Rewind rewind;
    us.clear();
    std::uint64_t frame = 0;
    for (; frame < 2 * lib::Rewind::kFrames; ++frame) {
      if (auto s = m.step(held(frame)); !s) {
        state.SkipWithError(s.error().c_str());
        return;
      }
      const auto pad = static_cast<std::uint8_t>(m.console().buttons(0));
      const auto start = std::chrono::steady_clock::now();
      rewind.capture(m.console(), pad);
      const auto took = std::chrono::steady_clock::now() - start;
      us.push_back(std::chrono::duration<double, std::micro>(took).count());
      if (frame == lib::Rewind::kFrames) bytes_for_10s = rewind.used_bytes();
    }
    frames_kept = rewind.frames();
    held_bytes = rewind.held_bytes();
    // A step back runs one frame again: the cost of a rewound frame, for comparison.
    nes::Console console = m.console();
    back_us.clear();
    for (int i = 0; i < 300; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (!rewind.step_back(console).value_or(false)) break;
      back_us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
  }
  double back_sum = 0;
  for (double u : back_us) back_sum += u;
  if (!back_us.empty()) state.counters["step_back_us_mean"] = back_sum / static_cast<double>(back_us.size());
  // The first capture of each run sizes the buffers; it is not a frame's cost.
  us.erase(us.begin());
  double sum = 0;
  for (double u : us) sum += u;
  std::sort(us.begin(), us.end());
  state.counters["capture_us_mean"] = sum / static_cast<double>(us.size());
  state.counters["capture_us_p99"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["capture_us_max"] = us.back();
  state.counters["bytes_for_10s"] = static_cast<double>(bytes_for_10s);
  state.counters["held_bytes"] = static_cast<double>(held_bytes);
  state.counters["seconds_kept"] = static_cast<double>(frames_kept) / 60.0;
}

void BM_Rewind_Demo(benchmark::State& state) {
  rewind_on(state, lib::Machine::load_demo());
}
BENCHMARK(BM_Rewind_Demo)->Name("BM_Rewind/demo")->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Rewind_Busy(benchmark::State& state) {
  const std::vector<std::uint8_t> image(kBenchSpritesRom, kBenchSpritesRom + kBenchSpritesRom_size);
  rewind_on(state, lib::Machine::load(image, lib::Recipe{}));
}
BENCHMARK(BM_Rewind_Busy)->Name("BM_Rewind/busy")->Unit(benchmark::kMillisecond)->Iterations(3);

// TANDRY_BENCH_ROM=PATH adds BM_Rewind/rom on that cartridge (the --rom flag is read after
// registration, so only the variable reaches here).
const bool kRomRegistered = [] {
  const char* path = std::getenv("TANDRY_BENCH_ROM");
  if (!path) return false;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  benchmark::RegisterBenchmark("BM_Rewind/rom",
                               [image](benchmark::State& state) {
                                 rewind_on(state, lib::Machine::load(image, lib::Recipe{}));
                               })
      ->Unit(benchmark::kMillisecond)
      ->Iterations(3);
  return true;
}();

}  // namespace
