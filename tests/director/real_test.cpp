// A whole Director turn with the real Codex app-server from TANDRY_TEST_TOOLS, offline: the
// program's model service is a loopback stand-in whose scripted model searches, inspects and
// probes (two tool calls outstanding at once), proposes a remix and answers; the program runs
// the Director's thread and turn with our dynamic tools and calls them, and our replies reach
// its model. Its ChatGPT sign-in is checked by the program itself against a loopback HTTPS
// stand-in for the account service (trusted through CODEX_CA_CERTIFICATE), so every step of
// the ask, the account included, is the real program's. The provider's relay only records.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "account_service.hpp"
#include "director/job.hpp"
#include "director/tools.hpp"
#include "model_service.hpp"
#include "turn.hpp"
#include "window.hpp"

namespace {

using director_test::ModelService;
using nlohmann::json;

std::string native_codex() {
  const char* root = std::getenv("TANDRY_TEST_TOOLS");
  if (!root || !*root) return {};
#if defined(__aarch64__)
  return std::string(root) +
         "/node_modules/@openai/codex-linux-arm64/vendor/aarch64-unknown-linux-musl/bin/codex";
#else
  return std::string(root) +
         "/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex";
#endif
}

// The relay's log as (direction, message) pairs: '>' written by us, '<' by the program.
std::vector<std::pair<char, json>> relay_log(const std::string& path) {
  std::vector<std::pair<char, json>> out;
  for (const std::string& line : provider_test::lines_of(path)) {
    if (line.size() > 2) out.emplace_back(line[0], json::parse(line.substr(2), nullptr, false));
  }
  return out;
}

TEST(RealAppServer, DirectorTurnWithOurToolsOffline) {
  const std::string codex = native_codex();
  if (codex.empty()) GTEST_SKIP() << "TANDRY_TEST_TOOLS is not set: the real app-server test is skipped";
  ASSERT_TRUE(std::filesystem::is_regular_file(codex)) << "TANDRY_TEST_TOOLS has no app-server at " << codex;

  const json collect = {
      {"target", "objects"}, {"art", 2}, {"goal", "collect"}, {"seconds", 30}, {"voxel", true}};
  const std::string answer =
      "A 30 second collect challenge on the objects, hearts in 3D. Press Apply to start it.";
  ModelService model({
      ModelService::exec(R"(text(JSON.stringify(await tools.search({query: "live"}))))"),
      ModelService::exec(
          R"(const [report, probe] = await Promise.all([tools.execute({fn_id: "live.inspect", inputs: {}}), )"
          R"(tools.execute({fn_id: "live.probe", inputs: {}})]);)"
          "\ntext(JSON.stringify(report));\ntext(JSON.stringify(probe));"),
      ModelService::exec("text(JSON.stringify(await tools.execute({fn_id: \"live.apply\", inputs: {patch: " +
                         collect.dump() + "}})));"),
      ModelService::message(answer),
  });

  director_test::Window window;
  provider_test::TempDir dir;
  const std::string codex_home = dir / "codex";
  std::filesystem::create_directories(codex_home);
  provider_test::AccountService accounts(dir.path());
  provider_test::AccountService::sign_in(codex_home);
  // Signed in with ChatGPT the program compresses its model requests; the stand-in reads them plain.
  std::ofstream(codex_home + "/config.toml")
      << "openai_base_url = \"" << model.base_url() << "\"\n"
      << accounts.config() << "[features]\nenable_request_compression = false\n";
  provider_test::ScopedEnv codex_home_env("CODEX_HOME", codex_home);
  provider_test::ScopedEnv trust("CODEX_CA_CERTIFICATE", accounts.ca_file());
  provider_test::ScopedEnv bin("TANDRY_CODEX_BIN", CODEX_RELAY);
  provider_test::ScopedEnv target("TANDRY_RELAY_TARGET", codex);
  provider_test::ScopedEnv log("TANDRY_RELAY_LOG", dir / "relay.log");

  const std::string prompt = director::prompt({}, "Propose a collect challenge");
  director::Job job = director::Job::ask(window.generation(), prompt);
  const auto events = director_test::events_of(job, std::chrono::seconds(90));
  ASSERT_FALSE(events.empty());
  std::vector<std::string> progress;
  for (const auto& e : events)
    if (const auto* p = std::get_if<director::Progress>(&e)) progress.push_back(p->text);
  // The inspection and the probe run at once in the program; either may come first.
  ASSERT_EQ(progress.size(), 4u);
  EXPECT_EQ(progress[0], "Searching NES tools");
  EXPECT_EQ((std::set<std::string>{progress[1], progress[2]}),
            (std::set<std::string>{"MCP  live.inspect", "MCP  live.probe"}));
  EXPECT_EQ(progress[3], "MCP  live.apply");
  const auto* reply = std::get_if<director::Reply>(&events.back());
  ASSERT_TRUE(reply) << (std::holds_alternative<director::Failed>(events.back())
                             ? std::get<director::Failed>(events.back()).message
                             : "no reply");
  EXPECT_EQ(reply->answer, answer);
  auto patch = remix::read_patch_json(collect);
  ASSERT_TRUE(patch);
  EXPECT_EQ(reply->proposal, director::Proposal::apply(*patch, window.generation()));
  EXPECT_EQ(window.changes(), 0) << "the proposal was not applied";

  // What crossed the app-server link.
  const auto lines = relay_log(dir / "relay.log");
  auto find = [&](char direction, const std::function<bool(const json&)>& match) -> const json* {
    for (const auto& [d, m] : lines)
      if (d == direction && match(m)) return &m;
    return nullptr;
  };
  // The account step was the program's own, checked with the account service.
  const json* account = find('<', [](const json& m) { return m.value("id", json()) == 2; });
  ASSERT_TRUE(account);
  EXPECT_EQ((*account)["result"]["account"]["type"], "chatgpt");
  EXPECT_EQ((*account)["result"]["account"]["email"], provider_test::AccountService::kEmail);
  const auto asked = accounts.requests();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "GET /backend-api/wham/accounts/check"), asked.end());
  const json* thread = find('<', [](const json& m) { return m.value("id", json()) == 4; });
  ASSERT_TRUE(thread);
  EXPECT_TRUE((*thread)["result"]["thread"]["id"].is_string())
      << "the real program took the Director's thread";
  const json* started = find('>', [](const json& m) { return m.value("method", json()) == "thread/start"; });
  ASSERT_TRUE(started);
  EXPECT_EQ((*started)["params"]["dynamicTools"], director::dynamic_tools());
  const json* turn = find('<', [](const json& m) { return m.value("id", json()) == 5; });
  ASSERT_TRUE(turn);
  EXPECT_TRUE((*turn)["result"]["turn"]["id"].is_string());
  const json* completed =
      find('<', [](const json& m) { return m.value("method", json()) == "turn/completed"; });
  ASSERT_TRUE(completed);
  EXPECT_EQ((*completed)["params"]["turn"]["status"], "completed");

  // Each call answered under its own id, in the order they came. The inspection and the probe
  // are usually both asked before either is answered; on a busy machine the program may send
  // the probe only after the inspection's reply (the overlap itself is shown by the stand-in).
  std::vector<std::string> order;
  for (const auto& [d, m] : lines) {
    if (d == '<' && m.value("method", json()) == "item/tool/call") order.push_back("call " + m["id"].dump());
    if (d == '>' && m.contains("result") && m.contains("id") && m["id"].is_number() &&
        m["result"].contains("contentItems"))
      order.push_back("reply " + m["id"].dump());
  }
  const std::vector<std::string> overlapping{"call 0", "reply 0", "call 1", "call 2",
                                             "reply 1", "reply 2", "call 3", "reply 3"};
  const std::vector<std::string> in_turn{"call 0", "reply 0", "call 1", "reply 1",
                                         "call 2", "reply 2", "call 3", "reply 3"};
  EXPECT_TRUE(order == overlapping || order == in_turn)
      << "served one after the other, in the order they came: " << testing::PrintToString(order);

  // Our replies reached the model: live functions only, no scope inputs, the proposal's status.
  const auto requests = model.requests();
  ASSERT_EQ(requests.size(), 4u);
  const std::string after_search = requests[1].dump();
  EXPECT_NE(after_search.find("live.inspect"), std::string::npos);
  EXPECT_EQ(after_search.find("nes.play"), std::string::npos);
  const std::string after_apply = requests[3].dump();
  EXPECT_NE(after_apply.find("requiresPlayerApply"), std::string::npos) << after_apply.substr(0, 2000);
}

// Processes whose parent is `parent`, and theirs, from /proc.
std::vector<int> descendants(int parent) {
  std::vector<std::pair<int, int>> all;  // (pid, parent)
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    const auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    all.emplace_back(std::stoi(name), ppid);
  }
  std::vector<int> out;
  std::vector<int> parents{parent};
  while (!parents.empty()) {
    const int p = parents.back();
    parents.pop_back();
    for (const auto& [pid, ppid] : all) {
      if (ppid == p) {
        out.push_back(pid);
        parents.push_back(pid);
      }
    }
  }
  return out;
}

// Dropping an ask while the real program is in its turn (its model out of reach, so the turn
// would never end, and no tool call being served) stops the program and everything it started:
// nothing is left running or unreaped.
TEST(RealAppServer, DroppedAskStopsTheProgramMidTurn) {
  const std::string codex = native_codex();
  if (codex.empty()) GTEST_SKIP() << "TANDRY_TEST_TOOLS is not set: the real app-server test is skipped";
  ASSERT_TRUE(std::filesystem::is_regular_file(codex)) << "TANDRY_TEST_TOOLS has no app-server at " << codex;

  provider_test::TempDir dir;
  const std::string codex_home = dir / "codex";
  std::filesystem::create_directories(codex_home);
  provider_test::AccountService accounts(dir.path());
  provider_test::AccountService::sign_in(codex_home);
  std::ofstream(codex_home + "/config.toml") << "openai_base_url = \"http://127.0.0.1:1/v1\"\n"
                                             << accounts.config();
  provider_test::ScopedEnv home("HOME", dir.path());
  provider_test::ScopedEnv codex_home_env("CODEX_HOME", codex_home);
  provider_test::ScopedEnv trust("CODEX_CA_CERTIFICATE", accounts.ca_file());
  provider_test::ScopedEnv bin("TANDRY_CODEX_BIN", CODEX_RELAY);
  provider_test::ScopedEnv target("TANDRY_RELAY_TARGET", codex);
  provider_test::ScopedEnv log("TANDRY_RELAY_LOG", dir / "relay.log");

  std::optional<director::Job> job = director::Job::ask(1, director::prompt({}, "Scan"));
  // In the turn once the program has answered turn/start.
  bool turning = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!turning && std::chrono::steady_clock::now() < until) {
    for (const auto& [d, m] : relay_log(dir / "relay.log"))
      turning = turning || (d == '<' && m.value("id", json()) == 5 && m.contains("result"));
    if (!turning) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(turning) << "the turn never started";
  EXPECT_FALSE(job->poll()) << "the turn is still running";
  const std::vector<int> started = descendants(::getpid());
  ASSERT_GE(started.size(), 2u) << "the relay and the program";
  job.reset();
  for (int pid : started) EXPECT_TRUE(provider_test::gone(pid)) << "process " << pid << " is left";
}

}  // namespace
