// Live bridge costs: a "live.inspect" round trip through a window whose loop serves the
// demo Machine at 60 displayed frames a second (the wait for the next frame dominates;
// p99 is the figure to watch), and "live.list" over a directory of 100 stale socket files.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "live/bridge.hpp"
#include "live/client.hpp"
#if TANDRY_HAVE_REMIX
#include "lib/machine.hpp"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// HOME pointed at a fresh directory while a benchmark runs.
class BenchHome {
 public:
  BenchHome() {
    char pattern[] = "/tmp/live-bench-XXXXXX";
    path_ = ::mkdtemp(pattern);
    if (const char* old = std::getenv("HOME")) old_ = old;
    ::setenv("HOME", path_.c_str(), 1);
  }
  ~BenchHome() {
    ::setenv("HOME", old_.c_str(), 1);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
  std::string old_;
};

void report_percentiles(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double q) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(q * ms.size()))];
  };
  state.counters["p50_ms"] = at(0.50);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = ms.back();
}

#if TANDRY_HAVE_REMIX
void BM_LiveInspectRoundTrip60Hz(benchmark::State& state) {
  BenchHome home;
  auto loaded = lib::Machine::load_demo();
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return;
  }
  lib::Machine machine = std::move(*loaded);
  // Some frames in, with the wizard found, so the report carries the demo's entities.
  for (int i = 0; i < 60; ++i) (void)machine.step(0);
  if (auto failed = machine.observer().update(machine.console(), machine.frame(), true)) {
    state.SkipWithError(failed->c_str());
    return;
  }
  auto bridge = live::Bridge::start();
  if (!bridge) {
    state.SkipWithError(bridge.error().c_str());
    return;
  }
  std::atomic<bool> done{false};
  std::thread loop([&] {
    // A displayed frame every 1/60 s: the bridge serviced once, then one emulated frame,
    // as the player loop does.
    auto next = Clock::now();
    while (!done) {
      bridge->service(machine, true);
      (void)machine.step(0);
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
  });
  const nlohmann::json inputs = {{"window", base::os::process_id()}};
  std::vector<double> ms;
  std::size_t report_bytes = 0;
  std::uint32_t seed = 12345;
  for (auto _ : state) {
    // Arrive at an arbitrary point of the frame, as an agent's call does (not timed).
    seed = seed * 1664525u + 1013904223u;
    std::this_thread::sleep_for(std::chrono::microseconds(seed % 16667));
    const auto start = Clock::now();
    auto reply = live::call("live.inspect", inputs);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!reply) {
      state.SkipWithError(reply.error().c_str());
      break;
    }
    report_bytes = reply->dump().size();
    benchmark::DoNotOptimize(reply);
  }
  done = true;
  loop.join();
  report_percentiles(state, ms);
  state.counters["report_bytes"] = static_cast<double>(report_bytes);
}
// Timed by hand (the jitter sleep is left out); Google Benchmark's own time includes it.
BENCHMARK(BM_LiveInspectRoundTrip60Hz)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

void BM_LiveListStaleSockets(benchmark::State& state) {
  BenchHome home;
  auto dir = live::private_dir();
  if (!dir) {
    state.SkipWithError(dir.error().c_str());
    return;
  }
  // Socket files whose listeners are gone, as killed windows leave them.
  for (std::uint32_t window = 100000; window < 100100; ++window) {
    auto stale = base::os::listen(*dir + "/" + live::socket_name(window));
    if (!stale) {
      state.SkipWithError(stale.error().c_str());
      return;
    }
  }
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto reply = live::call("live.list", nlohmann::json::object());
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!reply || !(*reply)["windows"].empty()) {
      state.SkipWithError("stale sockets were listed");
      break;
    }
  }
  report_percentiles(state, ms);
}
BENCHMARK(BM_LiveListStaleSockets)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
