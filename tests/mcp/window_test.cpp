// Real player windows under the display: one launched by nes.play, found by live.list,
// inspected, given a collect challenge, reset and stopped; and the real MCP client packages
// driving tandry-console --mcp through the same road (the scripts in clients/).
#include <nlohmann/json.hpp>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/process.hpp"
#include "entry.hpp"
#include "mcp/call.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using mcp_test::TempHome;
using nlohmann::json;

// Stops a started window when the test ends, however it ends.
class Stopper {
 public:
  ~Stopper() {
    for (int pid : pids_) ::kill(pid, SIGTERM);
  }
  void add(int pid) { pids_.push_back(pid); }

 private:
  std::vector<int> pids_;
};

bool gone(int pid) {
  for (int i = 0; i < 500; ++i) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

json execute(const std::string& fn_id, const json& inputs) {
  const auto result = mcp::call("functions.execute", {{"fn_id", fn_id}, {"inputs", inputs}});
  if (!result) ADD_FAILURE() << fn_id << ": " << result.error();
  return result ? *result : json();
}

bool listed(int pid) {
  const json windows = execute("live.list", json::object())["windows"];
  return std::find(windows.begin(), windows.end(), json(pid)) != windows.end();
}

TEST(PlayWindow, LaunchedDemoWorkedOnThroughTheLiveFunctions) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test starts Xvfb)";
  TempHome home;
  Stopper stopper;
  const auto launched = mcp::execute({{"fn_id", "nes.play"}, {"inputs", {{"rule", 1}}}},
                                     {.executable = TANDRY_CONSOLE, .opener = ""});
  ASSERT_TRUE(launched) << launched.error();
  const int pid = (*launched)["pid"];
  stopper.add(pid);
  EXPECT_EQ((*launched)["recipe"].dump(), R"({"art":0,"picker":false,"rule":1,"tile":null,"voxel":false})");

  bool found = false;
  for (int i = 0; i < 200 && !found; ++i) {
    found = listed(pid);
    if (!found) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(found) << "the launched window never showed in live.list";

  // The demo plays without a cartridge: once the observer has tracked it, the player is named.
  json report;
  for (int i = 0; i < 200; ++i) {
    const auto r = mcp::call("functions.execute", {{"fn_id", "live.inspect"}, {"inputs", {{"window", pid}}}});
    if (r && (*r)["player"].is_number()) {
      report = *r;
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(report.is_object()) << "no report named the player";
  EXPECT_EQ(report["rule"], 1) << "the launch recipe's rule is in force";
  const json window = {{"window", pid}, {"generation", report["generation"]}};

  json challenge = window;
  challenge["patch"] = {{"target", "objects"}, {"goal", "collect"}, {"seconds", 30}};
  const json applied = execute("live.apply", challenge);
  EXPECT_EQ(applied["remix"]["goal"], "collect") << applied.dump();
  EXPECT_FALSE(applied["remix"]["objects"].empty()) << "the gems are the objects to collect";
  const json inspected = execute("live.inspect", window);
  EXPECT_EQ(inspected["remix"]["goal"], "collect");

  const json reset = execute("live.reset", window);
  EXPECT_EQ(reset["remix"]["goal"], "off");
  EXPECT_TRUE(reset["remix"]["objects"].empty());

  // Stopped, the window is reaped (by the launch's waiting thread) and no longer listed.
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_TRUE(gone(pid)) << "the ended player is left a zombie";
  EXPECT_FALSE(listed(pid));
}

// The real client packages, each driving the entry through one script.
class RealClient : public ::testing::TestWithParam<const char*> {
 protected:
  // Runs a client script in `mode` and checks what it printed; stops any window it started.
  void run(const std::string& mode, const std::vector<std::string>& expected) {
    const char* tools = std::getenv("TANDRY_TEST_TOOLS");
    if (!tools) {
      GTEST_SKIP() << "TANDRY_TEST_TOOLS is not set, so the real MCP clients were not run "
                      "(scripts/test sets it; by hand: export TANDRY_TEST_TOOLS=$(scripts/test-tools))";
    }
    const std::string node = std::string(tools) + "/node_modules/.bin/node";
    ASSERT_TRUE(base::os::is_regular_file(node)) << "TANDRY_TEST_TOOLS is set, but " << node << " is missing";
    TempHome home;
    Stopper stopper;
    const std::string script = std::string(MCP_CLIENTS) + "/" + GetParam() + ".mjs";
    mcp_test::LineChild client(node, {script, TANDRY_CONSOLE, mode});
    ASSERT_TRUE(client.started()) << client.error();
    client.close_input();
    std::vector<std::string> lines;
    while (auto line = client.line(60s)) {
      if (line->starts_with("launched ")) stopper.add(std::stoi(line->substr(9)));
      lines.push_back(*line);
    }
    const auto exit = client.finish(30s);
    ASSERT_TRUE(exit) << "the client script did not end";
    EXPECT_FALSE(exit->signaled);
    EXPECT_EQ(exit->code, 0) << "the client script failed; its error is on standard error above";
    // "launched PID" varies; the rest is the road the script took.
    std::vector<std::string> road;
    for (const std::string& l : lines) road.push_back(l.starts_with("launched ") ? "launched" : l);
    EXPECT_EQ(road, expected);
  }
};

TEST_P(RealClient, ListSearchProve) {
  run("basic", {"proved", "done"});
}

TEST_P(RealClient, PlayFindInspectApplyReset) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test starts Xvfb)";
  run("window", {"proved", "launched", "applied collect", "reset", "stopped", "done"});
}

INSTANTIATE_TEST_SUITE_P(Packages, RealClient, ::testing::Values("stateless", "lifecycle"));

}  // namespace
