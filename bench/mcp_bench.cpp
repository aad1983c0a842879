// Function server costs: the search, a tools/call of live.inspect through mcp::reply to a
// real player window (launched by nes.play, so it needs a display), the time from
// starting tandry-console --mcp to its first tools/list answer, and its memory while a
// client offers 100,000 calls to a window that never answers.
#include <nlohmann/json.hpp>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "bench_support.hpp"
#include "live/wire.hpp"
#include "mcp/call.hpp"
#include "mcp/reply.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using bench_support::BenchHome;
using bench_support::report_percentiles;
using nlohmann::json;

void BM_FunctionsSearch(benchmark::State& state, std::string query) {
  const json arguments = {{"query", std::move(query)}};
  for (auto _ : state) {
    auto result = mcp::call("functions.search", arguments);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK_CAPTURE(BM_FunctionsSearch, voxel, std::string("voxel"));
BENCHMARK_CAPTURE(BM_FunctionsSearch, empty, std::string(""));
BENCHMARK_CAPTURE(BM_FunctionsSearch, long,
                  std::string("Inspect the running window for health, score, enemies and "
                              "the boss, then PLAY 3d voxel hearts with a collect goal"));

json meta() {
  return {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
          {"io.modelcontextprotocol/clientCapabilities", json::object()}};
}

void BM_ToolsCallLiveInspectWindow(benchmark::State& state) {
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("needs a display for the player window");
    return;
  }
  BenchHome home("mcp-bench");
  const auto launched = mcp::call("functions.execute", {{"fn_id", "nes.play"}});
  if (!launched) {
    state.SkipWithError(launched.error().c_str());
    return;
  }
  const int pid = (*launched)["pid"];
  const json message = {{"jsonrpc", "2.0"},
                        {"id", 1},
                        {"method", "tools/call"},
                        {"params",
                         {{"_meta", meta()},
                          {"name", "functions.execute"},
                          {"arguments", {{"fn_id", "live.inspect"}, {"inputs", {{"window", pid}}}}}}}};
  // Until the window answers (it starts, opens its socket and plays its first frames).
  bool ready = false;
  for (int i = 0; i < 400 && !ready; ++i) {
    const auto r = mcp::reply(message);
    ready = r && (*r)["result"]["isError"] == false;
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  if (!ready) {
    ::kill(pid, SIGTERM);
    state.SkipWithError("the launched window never answered");
    return;
  }
  std::vector<double> ms;
  std::uint32_t seed = 12345;
  for (auto _ : state) {
    seed = seed * 1664525u + 1013904223u;
    std::this_thread::sleep_for(std::chrono::microseconds(seed % 16667));  // any point of a frame
    const auto start = Clock::now();
    auto r = mcp::reply(message);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!r || (*r)["result"]["isError"] != false) {
      state.SkipWithError(r ? r->dump().c_str() : "no response");
      break;
    }
  }
  ::kill(pid, SIGTERM);
  report_percentiles(state, ms);
}
BENCHMARK(BM_ToolsCallLiveInspectWindow)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_McpStartToFirstToolsList(benchmark::State& state) {
  auto self = base::os::executable_path();
  if (!self) {
    state.SkipWithError(self.error().c_str());
    return;
  }
  const std::string console = (std::filesystem::path(*self).parent_path() / "tandry-console").string();
  const std::string request =
      json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}, {"params", {{"_meta", meta()}}}}.dump() +
      "\n";
  const std::vector<std::string> args{"--mcp"};
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto child =
        base::os::spawn(console, args, {.in = base::os::Stream::Pipe, .out = base::os::Stream::Pipe});
    if (!child || !base::os::write_all(child->in(), request)) {
      state.SkipWithError(child ? "cannot write" : child.error().c_str());
      break;
    }
    std::string got;
    char buffer[65536];
    while (got.find('\n') == std::string::npos) {
      auto n = base::os::read_some(child->out(), buffer);
      if (!n || *n == 0) break;
      got.append(buffer, *n);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (got.find("\"tools\"") == std::string::npos) {
      state.SkipWithError("no tools/list answer");
      break;
    }
    child->in().close();
    (void)child->wait();
  }
  report_percentiles(state, ms);
}
BENCHMARK(BM_McpStartToFirstToolsList)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();

// A kB figure of /proc/PID/status ("VmRSS", "VmHWM"), 0 when it cannot be read.
double status_kb(int pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1));
  }
  return 0;
}

// A client writes 100,000 live.inspect calls for one window that accepts connections but never
// answers (its socket listens and nobody accepts), as fast as tandry-console --mcp takes them,
// until the server has taken nothing for a second. Reports how much of the offer the server
// (with the pipe) took in, and the server's resident memory and its peak: idle (after one
// tools/list) and with the calls waiting. Bounded work keeps both near the idle figures.
void BM_McpMemoryWhileCallsWait(benchmark::State& state) {
  BenchHome home("mcp-bench");
  auto self = base::os::executable_path();
  if (!self) {
    state.SkipWithError(self.error().c_str());
    return;
  }
  const std::string console = (std::filesystem::path(*self).parent_path() / "tandry-console").string();
  constexpr std::uint32_t kWindow = 4848;
  auto path = live::socket_path(kWindow);
  auto silent = path ? base::os::listen(*path) : std::unexpected(path.error());
  if (!silent) {
    state.SkipWithError(silent.error().c_str());
    return;
  }
  const std::size_t calls = static_cast<std::size_t>(state.range(0));
  const std::string call =
      json{{"jsonrpc", "2.0"},
           {"id", 1},
           {"method", "tools/call"},
           {"params",
            {{"_meta", meta()},
             {"name", "functions.execute"},
             {"arguments", {{"fn_id", "live.inspect"}, {"inputs", {{"window", kWindow}}}}}}}}
          .dump() +
      "\n";
  const std::string list =
      json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "tools/list"}, {"params", {{"_meta", meta()}}}}.dump() + "\n";
  const std::vector<std::string> args{"--mcp"};
  for (auto _ : state) {
    auto child = base::os::spawn(console, args,
                                 {.in = base::os::Stream::Pipe, .out = base::os::Stream::Pipe,
                                  .err = base::os::Stream::Null});
    if (!child || !base::os::write_all(child->in(), list)) {
      state.SkipWithError(child ? "cannot write" : child.error().c_str());
      break;
    }
    char buffer[65536];
    std::string got;
    while (got.find('\n') == std::string::npos) {
      auto n = base::os::read_some(child->out(), buffer);
      if (!n || *n == 0) break;
      got.append(buffer, *n);
    }
    const int pid = child->pid();
    const double idle_rss = status_kb(pid, "VmRSS");
    const double idle_hwm = status_kb(pid, "VmHWM");
    const int in = child->in().fd();
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
    const std::size_t offered = calls * call.size();
    std::size_t taken = 0;
    auto last_taken = Clock::now();
    while (taken < offered && Clock::now() - last_taken < std::chrono::seconds(1)) {
      const std::size_t at = taken % call.size();
      const ssize_t n = ::write(in, call.data() + at, call.size() - at);
      if (n > 0) {
        taken += static_cast<std::size_t>(n);
        last_taken = Clock::now();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    state.counters["offered_mb"] = static_cast<double>(offered) / 1e6;
    state.counters["taken_mb"] = static_cast<double>(taken) / 1e6;
    state.counters["taken_share"] = static_cast<double>(taken) / static_cast<double>(offered);
    state.counters["idle_rss_mb"] = idle_rss / 1024;
    state.counters["idle_hwm_mb"] = idle_hwm / 1024;
    state.counters["rss_mb"] = status_kb(pid, "VmRSS") / 1024;
    state.counters["hwm_mb"] = status_kb(pid, "VmHWM") / 1024;
    child->signal(SIGKILL);
    (void)child->wait();
  }
}
BENCHMARK(BM_McpMemoryWhileCallsWait)
    ->Arg(100000)
    ->ArgNames({"calls"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
