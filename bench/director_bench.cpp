// The Director's speed with the provider's scripted stand-in app-server playing Codex.
//  - Send to proposal: the player loop (recording shell, paced at 60 frames a second) with the
//    demo machine and its bridge; from the frame Send is clicked to the frame the proposal is
//    pending, for a turn of search, inspect, apply and a message. The stand-in adds no delays.
//  - Cancel: from dropping a running ask (the child silent, no tool call being served) until its
//    app-server child is gone.
//  - Launcher killed: the child is a launcher whose program holds the pipe; from killing the
//    launcher mid-turn until the ask ends "Codex closed", and until the program is gone.
//  - Frames during a turn: the player in a real window while a turn with 12 inspections runs,
//    each call's bridge request answered by the loop; p50/p99 of the displayed frames during the
//    turn, against the same window idle. Needs a display.
// Run by hand: DISPLAY=... tandry-bench --benchmark_filter=Director
#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "process_state.hpp"
#include "director/job.hpp"
#include "lib/machine.hpp"
#include "live/bridge.hpp"
#include "main/player.hpp"
#include "panel/panel.hpp"
#include "shell/recorder.hpp"
#include "shell/window.hpp"

namespace {

using bench_support::open_window;
using bench_support::report_percentiles;

using Clock = std::chrono::steady_clock;
using nlohmann::json;
constexpr auto kFrame = std::chrono::microseconds(16667);

// HOME, the stand-in and its script for the life of a benchmark.
class Setting : public testing_support::TempSetting {
 public:
  explicit Setting(const std::string& script) : TempSetting("director-bench") {
    std::ofstream(*this / "script") << script;
    set("HOME", path().string());
    set("TANDRY_CODEX_BIN", TANDRY_BENCH_STANDIN);
    set("TANDRY_STANDIN_SCRIPT", *this / "script");
    set("TANDRY_STANDIN_LOG", log());
  }
  std::string log() const { return *this / "log"; }
};

std::string respond(int id, const json& result) {
  return "read\nsend " + json{{"id", id}, {"result", result}}.dump() + "\n";
}
std::string handshake() {
  return respond(1, json::object()) + "read\n" + respond(2, {{"account", {{"type", "chatgpt"}}}}) +
         respond(3, {{"config", json::object()}}) + respond(4, {{"thread", {{"id", "t"}}}}) +
         respond(5, {{"turn", {{"id", "u"}}}});
}
std::string call(int id, const std::string& tool, const json& arguments) {
  return "send " +
         json{{"id", id},
              {"method", "item/tool/call"},
              {"params", {{"arguments", arguments}, {"threadId", "t"}, {"tool", tool}, {"turnId", "u"}}}}
             .dump() +
         "\nread\n";
}
std::string finish(const std::string& text) {
  return "send " +
         json{{"method", "item/completed"},
              {"params",
               {{"item", {{"text", text}, {"type", "agentMessage"}}}, {"threadId", "t"}, {"turnId", "u"}}}}
             .dump() +
         "\nsend " +
         json{{"method", "turn/completed"},
              {"params", {{"threadId", "t"}, {"turn", {{"id", "u"}, {"status", "completed"}}}}}}
             .dump() +
         "\n";
}

void BM_DirectorSendToProposal(benchmark::State& state) {
  const json patch = {
      {"target", "objects"}, {"art", 2}, {"goal", "collect"}, {"seconds", 30}, {"voxel", true}};
  Setting setting(handshake() + call(0, "search", {{"query", "live"}}) +
                  call(1, "execute", {{"fn_id", "live.inspect"}, {"inputs", json::object()}}) +
                  call(2, "execute", {{"fn_id", "live.apply"}, {"inputs", {{"patch", patch}}}}) +
                  finish("Ready."));
  auto machine = lib::Machine::load_demo();
  auto bridge = live::Bridge::start();
  if (!machine || !bridge) {
    state.SkipWithError("no demo or no bridge");
    return;
  }
  shell::Recorder rec;
  panel::DirectorState director;
  const float x = 1100 - 407 + 16, w = 407 - 48, h = 760;
  auto frame = [&] {
    const auto start = Clock::now();
    rec.step([&](shell::Shell& shell) {
      (void)bridge->service(*machine, true);
      (void)machine->step(0);
      panel::update_director(director, *machine, true);
      bool agent = true;
      panel::draw_panel(director, shell, true, agent, true, x, w, h);
      return true;
    });
    std::this_thread::sleep_until(start + kFrame);
  };
  for (int i = 0; i < 200 && machine->observer().player() == nullptr; ++i) frame();
  std::vector<double> ms;
  for (auto _ : state) {
    director.proposal.reset();
    director.input = "Remix";
    frame();
    const auto send = rec.find_text("Send");
    rec.click(send->x + send->width / 2, send->baseline - 6);
    const auto start = Clock::now();
    frame();
    while (!director.proposal && director.job) frame();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!director.proposal) {
      state.SkipWithError(("no proposal: " + director.status).c_str());
      return;
    }
    ms.push_back(seconds * 1000);
    state.SetIterationTime(seconds);
  }
  report_percentiles(state, ms);
}
BENCHMARK(BM_DirectorSendToProposal)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DirectorCancel(benchmark::State& state) {
  Setting setting(handshake() + "sleep 60000\n");
  std::vector<double> ms;
  for (auto _ : state) {
    std::filesystem::remove(setting.log());
    auto job = std::make_unique<director::Job>(director::Job::ask(1, "x"));
    // Running once the stand-in has read turn/start (its log: "pid N", then "in LINE" per line).
    int pid = 0, lines = 0;
    while (lines < 6) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::ifstream log(setting.log());
      lines = 0;
      for (std::string line; std::getline(log, line);) {
        if (line.starts_with("pid ")) pid = std::stoi(line.substr(4));
        if (line.starts_with("in ")) ++lines;
      }
    }
    const auto start = Clock::now();
    job.reset();
    while (::kill(pid, 0) == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    ms.push_back(seconds * 1000);
    state.SetIterationTime(seconds);
  }
  report_percentiles(state, ms);
}
BENCHMARK(BM_DirectorCancel)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// The pid logged after `prefix` ("pid ", "program "), 0 while there is none yet.
int logged_pid(const std::string& log_path, std::string_view prefix) {
  std::ifstream log(log_path);
  for (std::string line; std::getline(log, line);) {
    if (line.starts_with(prefix)) return std::stoi(line.substr(prefix.size()));
  }
  return 0;
}

void BM_DirectorLauncherKilled(benchmark::State& state) {
  Setting setting("launcher\n" + handshake() + "sleep 60000\n");
  std::vector<double> ended_ms;
  std::vector<double> program_ms;
  for (auto _ : state) {
    std::filesystem::remove(setting.log());
    director::Job job = director::Job::ask(1, "x");
    // Mid-turn once the program has read turn/start (the sixth line it logged as "in").
    const auto wait_start = Clock::now();
    for (int lines = 0; lines < 6 && Clock::now() - wait_start < std::chrono::seconds(10);) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      std::ifstream log(setting.log());
      lines = 0;
      for (std::string line; std::getline(log, line);) lines += line.starts_with("in ");
    }
    const int launcher = logged_pid(setting.log(), "pid ");
    const int program = logged_pid(setting.log(), "program ");
    if (launcher <= 0 || program <= 0) {
      state.SkipWithError("the turn did not start");
      break;
    }
    const auto start = Clock::now();
    ::kill(launcher, SIGKILL);
    std::optional<director::JobEvent> last;
    while (!last && Clock::now() - start < std::chrono::seconds(150)) {
      while (auto event = job.poll()) {
        if (director::is_final(*event)) last = std::move(event);
      }
      if (!last) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double ended = std::chrono::duration<double>(Clock::now() - start).count();
    const auto* failed = last ? std::get_if<director::Failed>(&*last) : nullptr;
    if (!failed || failed->message != "Codex closed") {
      state.SkipWithError("the turn did not end as closed");
      break;
    }
    while (testing_support::running(program) && Clock::now() - start < std::chrono::seconds(10)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    program_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    ended_ms.push_back(ended * 1000);
    state.SetIterationTime(ended);
  }
  report_percentiles(state, ended_ms);
  report_percentiles(state, program_ms, "program_gone_");
  (void)director::Job::settle(std::chrono::seconds(3));
}
BENCHMARK(BM_DirectorLauncherKilled)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_DirectorFramesDuringTurn(benchmark::State& state) {
  const bool turn = state.range(0) != 0;
  // Twelve inspections, 100 ms apart, as a busy agent would ask.
  std::string script = handshake();
  for (int i = 0; i < 12; ++i) {
    script += "sleep 100\n" + call(i, "execute", {{"fn_id", "live.inspect"}, {"inputs", json::object()}});
  }
  script += finish("Done.");
  Setting setting(script);
  auto window = open_window(state);
  if (!window) return;
  std::ostringstream out, err;
  lib::Launch launch;
  launch.demo = true;
  launch.director = true;  // the panel opens and the account is checked (the stand-in signs in)
  app::Player player(launch, {}, out, err, {.live = true, .frame_seconds = 1.0 / 60});
  std::vector<double> ms;
  auto frame = [&](bool measure) {
    const auto start = Clock::now();
    if (!window->begin_frame()) return;
    player.frame(*window);
    window->end_frame();
    if (measure) ms.push_back(std::chrono::duration<double>(Clock::now() - start).count() * 1000);
    std::this_thread::sleep_until(start + kFrame);
  };
  for (int i = 0; i < 600 && !player.director().access; ++i) frame(false);
  panel::DirectorState& d = player.director();
  if (!d.access) {
    state.SkipWithError("the Director never had access");
    return;
  }
  for (auto _ : state) {
    if (turn) {
      // A request as Send starts it.
      d.job = panel::hold(director::Job::ask(d.generation, director::prompt(d.chat, "Inspect twelve times")));
      while (d.job) frame(true);
    } else {
      for (int i = 0; i < 150; ++i) frame(true);
    }
  }
  state.counters["frames"] = static_cast<double>(ms.size());
  report_percentiles(state, ms);
}
BENCHMARK(BM_DirectorFramesDuringTurn)
    ->Arg(0)
    ->Arg(1)
    ->ArgNames({"turn"})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
