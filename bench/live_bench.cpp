// Live bridge costs: a "live.inspect" round trip through a window whose loop serves the
// demo Machine at 60 displayed frames a second (the wait for the next frame dominates;
// p99 is the figure to watch), three clients looping live.inspect on one such window (how
// many calls each got answered, and how long they took), and "live.list" over a directory
// of 100 stale socket files.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "live/bridge.hpp"
#include "live/client.hpp"
#include "lib/machine.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using bench_support::BenchHome;
using bench_support::report_percentiles;

// The demo 60 frames in, or nothing with the benchmark skipped.
std::optional<lib::Machine> demo_a_second_in(benchmark::State& state) {
  auto loaded = lib::Machine::load_demo();
  if (!loaded) {
    state.SkipWithError(loaded.error().c_str());
    return std::nullopt;
  }
  std::optional<lib::Machine> machine(std::move(*loaded));
  for (int i = 0; i < 60; ++i) (void)machine->step(0);
  return machine;
}

// This process's bridge, or nothing with the benchmark skipped.
std::optional<live::Bridge> bridge_or_skip(benchmark::State& state) {
  auto bridge = live::Bridge::start();
  if (!bridge) {
    state.SkipWithError(bridge.error().c_str());
    return std::nullopt;
  }
  return std::move(*bridge);
}

// The window's loop on a thread of its own while it lives: a displayed frame every 1/60 s,
// the bridge serviced once, then one emulated frame, as the player loop does.
class LoopAt60Hz {
 public:
  LoopAt60Hz(live::Bridge& bridge, lib::Machine& machine)
      : thread_([this, &bridge, &machine] {
          auto next = Clock::now();
          while (!done_) {
            bridge.service(machine, true);
            (void)machine.step(0);
            next += std::chrono::microseconds(16667);
            std::this_thread::sleep_until(next);
          }
        }) {}
  ~LoopAt60Hz() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

void BM_LiveInspectRoundTrip60Hz(benchmark::State& state) {
  BenchHome home("live-bench");
  auto demo = demo_a_second_in(state);
  if (!demo) return;
  lib::Machine machine = std::move(*demo);
  // The wizard found, so the report carries the demo's entities.
  if (auto failed = machine.observer().update(machine.console(), machine.frame(), true)) {
    state.SkipWithError(failed->c_str());
    return;
  }
  auto bridge = bridge_or_skip(state);
  if (!bridge) return;
  std::optional<LoopAt60Hz> loop(std::in_place, *bridge, machine);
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
  loop.reset();
  report_percentiles(state, ms);
  state.counters["report_bytes"] = static_cast<double>(report_bytes);
}
// Timed by hand (the jitter sleep is left out); Google Benchmark's own time includes it.
BENCHMARK(BM_LiveInspectRoundTrip60Hz)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// Three clients (other agents, or the Director's own tool calls) each loop live.inspect on one
// window served one call a frame at 60 Hz. Every call of every client should be answered:
// ok_share 1 and busy 0; each call takes about three frames, one for each caller in turn.
void BM_LiveThreeClientsShareAWindow(benchmark::State& state) {
  BenchHome home("live-bench");
  auto demo = demo_a_second_in(state);
  if (!demo) return;
  lib::Machine machine = std::move(*demo);
  auto bridge = bridge_or_skip(state);
  if (!bridge) return;
  std::optional<LoopAt60Hz> loop(std::in_place, *bridge, machine);
  constexpr int kClients = 3;
  const int calls = static_cast<int>(state.range(0));
  const nlohmann::json inputs = {{"window", base::os::process_id()}};
  struct Tally {
    int ok = 0;
    int busy = 0;
    int other = 0;
    std::vector<double> ms{};
  };
  std::array<Tally, kClients> tallies;
  for (auto _ : state) {
    std::vector<std::thread> clients;
    for (Tally& tally : tallies) {
      clients.emplace_back([&] {
        for (int i = 0; i < calls; ++i) {
          const auto start = Clock::now();
          auto reply = live::call("live.inspect", inputs);
          tally.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
          if (reply) {
            ++tally.ok;
          } else if (reply.error() == "Window busy") {
            ++tally.busy;
          } else {
            ++tally.other;
          }
        }
      });
    }
    for (auto& client : clients) client.join();
  }
  loop.reset();
  std::vector<double> ms;
  int ok = 0, busy = 0, other = 0, fewest = calls;
  for (const Tally& tally : tallies) {
    ms.insert(ms.end(), tally.ms.begin(), tally.ms.end());
    ok += tally.ok;
    busy += tally.busy;
    other += tally.other;
    fewest = std::min(fewest, tally.ok);
  }
  report_percentiles(state, ms);
  state.counters["ok_share"] = ms.empty() ? 0.0 : static_cast<double>(ok) / static_cast<double>(ms.size());
  state.counters["busy"] = busy;
  state.counters["other_failures"] = other;
  state.counters["fewest_ok_of_a_client"] = fewest;
}
BENCHMARK(BM_LiveThreeClientsShareAWindow)
    ->Arg(100)
    ->ArgNames({"calls_each"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A plain POSIX connection, as a hostile client makes it; -1 when refused.
int raw_connect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  const timeval limit{.tv_sec = 0, .tv_usec = 200000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void send_text(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The window's loop (one Bridge::service and one emulated frame every 1/60 s, as the player
// does) while hostile clients attack its socket: lines dripped a byte every 0.9 s, 200 idle
// connections kept open, junk lines (16 KB nested 8,114 deep, bytes that are not UTF-8, a
// 70 KB line), connect-and-leave, and agents flooding it with inspect and probe calls.
// With probes:1 one more agent asks for a controller probe as fast as it is answered; a
// probe is 49 emulated frames on copies of the console, and costs its frame that much.
// Reports the worst and p99 frame (service + step; service_* alone), the longest gap
// between frame starts (16.7 ms when nothing stalls), and how a well-behaved caller
// (an inspect every 0.1 s) fared meanwhile: answered, refused ("Window busy"), slowest.
void BM_LiveWindowUnderAttack(benchmark::State& state) {
  BenchHome home("live-bench");
  auto demo = demo_a_second_in(state);
  if (!demo) return;
  lib::Machine machine = std::move(*demo);
  auto bridge = bridge_or_skip(state);
  if (!bridge) return;
  const std::string path = bridge->path();
  const std::uint32_t window = base::os::process_id();
  const std::uint64_t generation = machine.generation();
  std::atomic<bool> done{false};
  std::vector<std::thread> attackers;
  const auto until_done = [&](auto&& step) {
    return [&, step] {
      while (!done) step();
    };
  };
  for (int i = 0; i < 4; ++i) {  // drip: one byte of a good line every 0.9 s
    attackers.emplace_back(until_done([&] {
      const int fd = raw_connect(path);
      const std::string line = live::write_request_line("live.inspect", {.window = window});
      for (std::size_t k = 0; k < line.size() && !done && fd >= 0; ++k) {
        if (::send(fd, &line[k], 1, MSG_NOSIGNAL) != 1) break;
        for (int t = 0; t < 9 && !done; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (fd >= 0) ::close(fd);
    }));
  }
  attackers.emplace_back([&] {  // idle: 200 connections that say nothing, replaced as they close
    std::vector<int> idle(200, -1);
    while (!done) {
      for (int& fd : idle) {
        char byte;
        if (fd >= 0 && ::recv(fd, &byte, 1, MSG_DONTWAIT) != 0) continue;  // still open
        if (fd >= 0) ::close(fd);
        fd = raw_connect(path);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int fd : idle) {
      if (fd >= 0) ::close(fd);
    }
  });
  const std::array<std::string, 4> junk = {
      std::string(8114, '[') + std::string(8114, ']') + "\n",
      "[\"live.inspect\",{\"window\":\"\xFF\xFE\"}]\n",
      "[\"live.inspect\",{\"window\":1}]" + std::string(70000, ' ') + "\n",
      "",  // connect and leave
  };
  attackers.emplace_back(until_done([&] {
    for (const std::string& text : junk) {
      const int fd = raw_connect(path);
      if (fd < 0) continue;
      send_text(fd, text);
      ::close(fd);
    }
  }));
  for (int i = 0; i < 3; ++i) {  // agents flooding the window with inspections
    attackers.emplace_back(until_done([&] { (void)live::call("live.inspect", {{"window", window}}); }));
  }
  if (state.range(0) != 0) {
    attackers.emplace_back(until_done([&] {  // and with probes, each a real controller probe
      (void)live::call("live.probe", {{"window", window}, {"generation", generation}});
    }));
  }

  // A well-behaved caller, timed.
  std::vector<double> good_ms;
  std::atomic<int> good_failed{0};
  std::thread good([&] {
    while (!done) {
      const auto start = Clock::now();
      auto reply = live::call("live.inspect", {{"window", window}});
      if (reply) {
        good_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      } else {
        ++good_failed;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });

  std::vector<double> frame_ms;
  std::vector<double> service_ms;
  double longest_gap_ms = 0;
  auto next = Clock::now();
  auto last_start = next;
  bool first = true;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!first) {
      longest_gap_ms =
          std::max(longest_gap_ms, std::chrono::duration<double, std::milli>(start - last_start).count());
    }
    first = false;
    last_start = start;
    bridge->service(machine, true);
    const auto served = Clock::now();
    (void)machine.step(0);
    service_ms.push_back(std::chrono::duration<double, std::milli>(served - start).count());
    frame_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    next += std::chrono::microseconds(16667);
    std::this_thread::sleep_until(next);
  }
  done = true;
  good.join();
  for (auto& t : attackers) t.join();
  std::sort(service_ms.begin(), service_ms.end());
  state.counters["service_max_ms"] = service_ms.back();
  state.counters["service_p99_ms"] = service_ms[service_ms.size() * 99 / 100];
  report_percentiles(state, frame_ms);
  state.counters["longest_gap_ms"] = longest_gap_ms;
  state.counters["good_calls"] = static_cast<double>(good_ms.size());
  state.counters["good_failed"] = good_failed.load();
  if (!good_ms.empty()) state.counters["good_max_ms"] = *std::max_element(good_ms.begin(), good_ms.end());
}
BENCHMARK(BM_LiveWindowUnderAttack)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"probes"})
    ->Iterations(600)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_LiveListStaleSockets(benchmark::State& state) {
  BenchHome home("live-bench");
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
