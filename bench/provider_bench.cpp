// The account check against the real app-server (TANDRY_TEST_TOOLS, or TANDRY_CODEX_BIN), in
// a temporary HOME and CODEX_HOME, signed out: the time from connect (the click) to the final
// state as the player loop sees it, 100 checks in a row with the threads and processes left
// after them; the same signed in with ChatGPT, the program asking the tests' loopback HTTPS
// account service; and the player's frame time in a real window while checks run, against the
// same window with none. Run by hand: DISPLAY=... TANDRY_TEST_TOOLS=... tandry-bench
// --benchmark_filter=Provider.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/provider/account_service.hpp"
#include "base/process.hpp"
#include "bench_support.hpp"
#include "main/player.hpp"
#include "provider/connection.hpp"
#include "shell/window.hpp"

namespace {

using bench_support::open_window;
using bench_support::report_percentiles;

using Clock = std::chrono::steady_clock;

// HOME and CODEX_HOME in a fresh folder, and the app-server to run, while a benchmark runs.
class CheckSetting : public testing_support::TempSetting {
 public:
  explicit CheckSetting(bool launcher) : TempSetting("provider-bench"), root_(path().string()) {
    std::filesystem::create_directories(root_ + "/home");
    std::filesystem::create_directories(root_ + "/codex");
    set("HOME", root_ + "/home");
    set("CODEX_HOME", root_ + "/codex");
    const char* tools = std::getenv("TANDRY_TEST_TOOLS");
    if (tools && *tools) {
      const std::string t = tools;
      set("TANDRY_CODEX_BIN",
          launcher ? t + "/node_modules/.bin/codex"
                   : t + "/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex");
      if (launcher) set("PATH", t + "/node_modules/.bin:/usr/bin:/bin");
    }
  }
  const std::string& root() const { return root_; }
  std::optional<std::string> codex() const {
    const char* bin = std::getenv("TANDRY_CODEX_BIN");
    if (!bin || !base::os::is_regular_file(bin)) return std::nullopt;
    return bin;
  }

 private:
  std::string root_;
};

double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Processor time of the reaped children so far (a launcher's includes the program it reaped).
double children_cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

int threads_now() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Processes whose parent is this one, zombies included, and zombies whose name is the
// app-server's that init was left with.
std::pair<int, int> processes_left() {
  const std::string me = std::to_string(::getpid());
  int children = 0, orphans = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(e.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    const std::string name = text.substr(text.find('(') + 1, close - text.find('(') - 1);
    std::istringstream rest(text.substr(close + 2));
    std::string state, parent;
    rest >> state >> parent;
    if (parent == me) ++children;
    if (parent == "1" && state == "Z" && (name == "codex" || name == "node")) ++orphans;
  }
  return {children, orphans};
}

// 100 checks one after another, polled every millisecond as a fast loop would: signed out, or
// (signed_in) signed in with ChatGPT, checked by the program against the account stand-in.
void BM_ProviderCheck(benchmark::State& state) {
  const bool launcher = state.range(0) != 0;
  const bool signed_in = state.range(1) != 0;
  CheckSetting setting(launcher);
  if (!setting.codex()) {
    state.SkipWithError("no app-server: set TANDRY_TEST_TOOLS or TANDRY_CODEX_BIN");
    return;
  }
  std::optional<provider_test::AccountService> service;
  if (signed_in) {
    service.emplace(setting.root());
    std::ofstream(setting.root() + "/codex/config.toml") << service->config();
    provider_test::AccountService::sign_in(setting.root() + "/codex");
    setting.set("CODEX_CA_CERTIFICATE", service->ca_file());
  }
  const std::uint8_t expected = signed_in ? provider::account::kSignedIn : provider::account::kSignedOut;
  const int threads = threads_now();
  const auto [children_before, orphans_before] = processes_left();
  std::vector<double> ms;
  int wrong = 0;
  const double child_cpu_before = children_cpu_ms();
  {
    provider::AccountCheck connection;
    for (auto _ : state) {
      const auto start = Clock::now();
      connection.connect(false);
      while (connection.running()) {
        connection.poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      state.SetIterationTime(seconds);
      ms.push_back(seconds * 1000);
      wrong += connection.state() != expected;
    }
  }
  // Readers end with their children; give the last one a moment.
  for (int i = 0; i < 200 && threads_now() != threads; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto [children, orphans] = processes_left();
  report_percentiles(state, ms);
  state.counters["wrong_state"] = wrong;
  state.counters["child_cpu_ms_per_check"] =
      (children_cpu_ms() - child_cpu_before) / static_cast<double>(ms.size());
  state.counters["threads_left"] = threads_now() - threads;
  state.counters["children_left"] = children - children_before;
  state.counters["orphan_zombies"] = orphans - orphans_before;
}
BENCHMARK(BM_ProviderCheck)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->ArgNames({"launcher", "signed_in"})
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The demo in a real window for 600 frames with no check, then 600 frames during which a new
// signed-out check starts whenever the last has ended.
void BM_ProviderPlayerFramesDuringChecks(benchmark::State& state) {
  CheckSetting setting(false);
  if (!setting.codex()) {
    state.SkipWithError("no app-server: set TANDRY_TEST_TOOLS or TANDRY_CODEX_BIN");
    return;
  }
  auto window = open_window(state);
  if (!window) return;
  std::ostringstream out, err;
  lib::Launch launch;
  launch.demo = true;
  app::Player player(launch, {}, out, err, {.live = false, .frame_seconds = 1.0 / 60});
  // Wall time per frame, and the loop thread's own processor time (what the loop did, apart
  // from waiting for a core on a busy machine).
  std::vector<double>* cpu_out = nullptr;
  std::vector<double>* loop_out = nullptr;
  auto frame = [&] {
    const auto start = Clock::now();
    const double cpu_start = thread_cpu_ms();
    if (window->begin_frame()) {
      const auto loop_start = Clock::now();
      player.frame(*window);
      if (loop_out)
        loop_out->push_back(std::chrono::duration<double, std::milli>(Clock::now() - loop_start).count());
      window->end_frame();
    }
    if (cpu_out) cpu_out->push_back(thread_cpu_ms() - cpu_start);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  for (int i = 0; i < 60; ++i) frame();
  if (!player.connection()) {
    state.SkipWithError("the demo did not start");
    return;
  }
  std::vector<double> idle, checking, idle_cpu, checking_cpu, idle_loop, checking_loop;
  int checks = 0;
  for (auto _ : state) {
    cpu_out = &idle_cpu;
    loop_out = &idle_loop;
    for (int i = 0; i < 600; ++i) idle.push_back(frame());
    cpu_out = &checking_cpu;
    loop_out = &checking_loop;
    for (int i = 0; i < 600; ++i) {
      if (!player.connection()->running()) {
        player.connection()->connect(false);
        ++checks;
      }
      checking.push_back(frame());
    }
  }
  report_percentiles(state, idle, "idle_");
  report_percentiles(state, checking, "checking_");
  report_percentiles(state, idle_cpu, "idle_cpu_");
  report_percentiles(state, checking_cpu, "checking_cpu_");
  report_percentiles(state, idle_loop, "idle_loop_");
  report_percentiles(state, checking_loop, "checking_loop_");
  state.counters["checks"] = checks;
  state.counters["checking_over_16.7ms"] =
      static_cast<double>(std::count_if(checking.begin(), checking.end(), [](double m) { return m > 16.7; }));
  state.counters["idle_over_16.7ms"] =
      static_cast<double>(std::count_if(idle.begin(), idle.end(), [](double m) { return m > 16.7; }));
}
BENCHMARK(BM_ProviderPlayerFramesDuringChecks)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
