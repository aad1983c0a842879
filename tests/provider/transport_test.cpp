#include "provider/transport.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "provider/discovery.hpp"
#include "support.hpp"

namespace {

using namespace provider_test;
using nlohmann::json;

// Takes messages until the link reports disconnected (or `limit` passes).
std::vector<json> drain(provider::Transport& link, std::chrono::milliseconds limit = 20000ms) {
  std::vector<json> out;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto m = link.messages.receive_for(provider::kReceiveTimeout);
    if (m) {
      out.push_back(std::move(*m));
    } else if (m.error() == base::RecvError::SenderGone) {
      return out;
    }
  }
  ADD_FAILURE() << "the link never reported disconnected";
  return out;
}

provider::Transport start() {
  auto link = provider::transport();
  EXPECT_TRUE(link) << "failure " << (link ? 0 : int(link.error()));
  return std::move(*link);
}

TEST(Discovery, OverrideComesFirstAndOnlyAbsoluteFilesCount) {
  for (const std::string& c : provider::install_candidates()) {
    if (base::os::is_regular_file(c))
      GTEST_SKIP() << "Codex is installed at " << c << ", discovery cannot be isolated";
  }
  TempDir dir;
  const std::string file = dir / "codex";
  write_file(file, "", /*executable=*/true);
  std::filesystem::create_directory(dir / "folder");
  std::filesystem::create_directory(dir / "bin");
  std::filesystem::create_directory(dir / "bin" + "/codex");  // a folder named codex on PATH
  ScopedEnv path("PATH", dir / "bin");
  struct Case {
    std::optional<std::string> override;
    std::optional<std::string> found;
    const char* why;
  };
  const Case cases[] = {
      {file, file, "an absolute regular file is used"},
      {"codex", std::nullopt, "a relative name is skipped"},
      {"./codex", std::nullopt, "a relative path is skipped, even to a file that is there"},
      {"", std::nullopt, "an empty value is skipped"},
      {dir / "folder", std::nullopt, "a folder is skipped"},
      {dir / "missing", std::nullopt, "a missing file is skipped"},
      {std::nullopt, std::nullopt, "unset, nothing installed, nothing on PATH"},
  };
  // From the folder holding the file, so that the relative path names one that exists.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::optional<ScopedEnv> bin;
    if (c.override) bin.emplace("TANDRY_CODEX_BIN", *c.override);
    EXPECT_EQ(provider::find_codex(), c.found);
  }
  std::filesystem::current_path(cwd);
  // No executable found: nothing is started.
  auto link = provider::transport();
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), provider::StartFailure::NoCodex);

#if !defined(__APPLE__)
  // Linux: after the fixed places, codex on PATH.
  ScopedEnv on_path("PATH", dir.path());
  EXPECT_EQ(provider::find_codex(), file);
  ScopedEnv relative("TANDRY_CODEX_BIN", "codex");
  EXPECT_EQ(provider::find_codex(), file);
#endif
}

TEST(Discovery, FixedPlacesNativeBeforeLauncherPerPrefix) {
#if defined(__APPLE__)
  const std::vector<std::string> want = {
      "/opt/homebrew/lib/node_modules/@openai/codex/node_modules/@openai/codex-darwin-arm64/vendor/"
      "aarch64-apple-darwin/bin/codex",
      "/opt/homebrew/bin/codex",
      "/usr/local/lib/node_modules/@openai/codex/node_modules/@openai/codex-darwin-arm64/vendor/"
      "aarch64-apple-darwin/bin/codex",
      "/usr/local/bin/codex",
  };
#elif defined(__x86_64__)
  const std::vector<std::string> want = {
      "/usr/local/lib/node_modules/@openai/codex/node_modules/@openai/codex-linux-x64/vendor/"
      "x86_64-unknown-linux-musl/bin/codex",
      "/usr/local/bin/codex",
      "/usr/lib/node_modules/@openai/codex/node_modules/@openai/codex-linux-x64/vendor/"
      "x86_64-unknown-linux-musl/bin/codex",
      "/usr/bin/codex",
  };
#else
  GTEST_SKIP() << "no fixed list written down for this machine";
  const std::vector<std::string> want;
#endif
  EXPECT_EQ(provider::install_candidates(), want);
}

TEST(Transport, ChildCommandLineFolderEnvironmentAndStderr) {
  ScopedEnv key("OPENAI_API_KEY", "sk-test");
  ScopedEnv other_key("CODEX_API_KEY", "sk-test-2");
  Standin standin("send {\"ready\":true}\n");
  auto link = start();
  auto first = link.messages.receive_for(20000ms);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, json({{"ready", true}}));

  std::vector<std::string> want = {"pid " + std::to_string(link.server.pid())};
  for (const std::string& a : provider::server_arguments()) want.push_back("arg " + a);
  want.push_back("cwd /");
  want.push_back("stderr /dev/null");
  EXPECT_EQ(standin.log_lines(), want);  // no "env" line: neither key reached the child
  EXPECT_EQ(provider::server_arguments().back(), "web_search=\"disabled\"");
  EXPECT_EQ(provider::server_arguments().back().size(), 21u);
}

TEST(Transport, LinesBecomeValuesUntilTheStreamEnds) {
  struct Case {
    std::string script;
    std::vector<json> delivered;
    const char* why;
  };
  const json pad_ok = json{{"p", std::string(1'048'575 - 9, 'x')}};
  const Case cases[] = {
      {"send {\"a\":1}\nsend  [1,2] \t\nsend 42\nsend \"s\"\nexit 0\n",
       {json{{"a", 1}}, json::array({1, 2}), 42, "s"},
       "any JSON value, white space around it allowed"},
      {"big 1048575\nsend {\"after\":1}\nexit 0\n",
       {pad_ok, json{{"after", 1}}},
       "the longest line accepted"},
      {"big 1048576\nsend {\"after\":1}\nexit 0\n", {}, "one byte longer ends the stream"},
      {"send {\"a\":1}\nsend hello\nsend {\"b\":2}\nexit 0\n",
       {json{{"a", 1}}},
       "not JSON: queued ones still come"},
      {"send {\"a\":1}{\"b\":2}\nsend {\"c\":3}\n", {}, "two objects on one line"},
      {"send {\"a\":1}\nsend\nsend {\"b\":2}\n", {json{{"a", 1}}}, "an empty line is not JSON"},
      {"send " + std::string(64, '[') + std::string(64, ']') + "\nsend " + std::string(65, '[') +
           std::string(65, ']') + "\nsend {\"b\":2}\n",
       {json::parse(std::string(64, '[') + std::string(64, ']'))},
       "nesting past the cap counts as not JSON"},
      {"send {\"a\":1}\npartial {\"b\":2}\nexit 0\n",
       {json{{"a", 1}}, json{{"b", 2}}},
       "a last line without feed"},
      {"send {\"a\":1}\nexit 3\n", {json{{"a", 1}}}, "the child exits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Standin standin(c.script);
    auto link = start();
    EXPECT_EQ(drain(link), c.delivered);
  }
}

TEST(Transport, WritesCompactSortedLinesAndFailsOnceTheChildIsGone) {
  Standin standin("read\nread\nexit 0\n");
  auto link = start();
  json message = {
      {"method", "initialize"}, {"id", 1}, {"params", {{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}}}};
  ASSERT_TRUE(provider::write_message(link.input, message));
  ASSERT_TRUE(provider::write_message(link.input, json{{"method", "initialized"}}));
  EXPECT_TRUE(drain(link).empty());
  EXPECT_EQ(standin.received(),
            (std::vector<std::string>{
                R"({"id":1,"method":"initialize","params":{"a":{"b":null,"y":true},"z":1}})",
                R"({"method":"initialized"})",
            }));
  // The child has exited: writing fails (once the system has closed its end), and never
  // with a signal that would end us.
  base::Status late;
  for (int i = 0; i < 200 && late; ++i) {
    late = provider::write_message(link.input, json{{"id", 2}});
    if (late) std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), "Broken pipe");
}

TEST(Transport, MessagesAreToldApartByIdAndMethod) {
  struct Case {
    const char* text;
    bool answers_1;
    bool accepted;
    bool request;
    bool notification;
  };
  const Case cases[] = {
      {R"({"id":1,"result":{}})", true, true, false, false},
      {R"({"id":1,"result":{"x":[1]},"extra":0})", true, true, false, false},
      {R"({"id":1,"error":{"code":-32600}})", true, false, false, false},
      {R"({"id":1,"result":[]})", true, false, false, false},
      {R"({"id":1,"result":null})", true, false, false, false},
      {R"({"id":"1","result":{}})", false, true, false, false},
      {R"({"id":1.0,"result":{}})", false, true, false, false},
      {R"({"id":1.5,"result":{}})", false, true, false, false},
      {R"({"id":-1,"result":{}})", false, true, false, false},
      {R"({"id":2,"result":{}})", false, true, false, false},
      {R"({"id":1,"method":"x","result":{}})", false, true, true, false},
      {R"({"method":"account/login/completed","params":{}})", false, false, false, true},
      {R"({"result":{}})", false, true, false, false},
      {R"([{"id":1,"result":{}}])", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const json m = json::parse(c.text);
    EXPECT_EQ(provider::is_response_to(m, 1), c.answers_1);
    EXPECT_EQ(provider::accepted_result(m) != nullptr, c.accepted);
    EXPECT_EQ(provider::is_request(m), c.request);
    EXPECT_EQ(provider::is_notification(m, "account/login/completed"), c.notification);
  }
  EXPECT_TRUE(provider::is_response_to(json::parse(R"({"id":-3,"result":{}})"), -3));
  EXPECT_FALSE(provider::is_notification(json::parse(R"({"method":"other"})"), "account/login/completed"));
}

TEST(Transport, DroppingTheServerLeavesNoProcessAndNoThread) {
  struct Case {
    const char* script;
    const char* why;
  };
  const Case cases[] = {
      {"launcher\nsend {\"up\":1}\n", "a launcher and the program it waits for, both reading our input"},
      {"launcher\nsend {\"up\":1}\nstubborn\n", "a program that ignores its input and SIGTERM is killed"},
      {"send {\"up\":1}\nstubborn\n", "the child itself ignores its input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int threads = thread_count();
    Standin standin(c.script);
    int pid = 0;
    {
      auto link = start();
      pid = link.server.pid();
      ASSERT_TRUE(link.messages.receive_for(20000ms));  // up and running
    }
    EXPECT_TRUE(gone(pid)) << "the child is left";
    for (const std::string& line : standin.log_lines()) {
      if (line.starts_with("program ")) {
        EXPECT_TRUE(gone(std::stoi(line.substr(8)))) << "the program is left";
      }
    }
    EXPECT_TRUE(threads_back_to(threads)) << "the reader thread is left";
  }
}

// A grandchild that left the group (setsid) and keeps the output pipe open: the child is
// stopped all the same, and the reader with its descriptor go with the link.
TEST(Transport, AGrandchildHoldingThePipeKeepsNoReaderAlive) {
  const int threads = thread_count();
  const int descriptors = descriptor_count();
  Standin standin("detach\nsend {\"up\":1}\n");
  int held = 0;
  {
    auto link = start();
    ASSERT_TRUE(link.messages.receive_for(20000ms));  // up and running
    held = wait_for_pid(standin.log(), "detached ");
    ASSERT_GT(held, 0);
  }
  EXPECT_TRUE(threads_back_to(threads)) << "the reader thread is left";
  EXPECT_TRUE(descriptors_back_to(descriptors)) << "the output pipe is left open";
  EXPECT_EQ(::kill(held, 0), 0) << "the grandchild outside the group is not ours to stop";
  ::kill(held, SIGKILL);
}

// The child ends while its program still holds the pipe (a launcher killed): the link reports
// the end at once, after the lines already written, and dropping it stops the program.
TEST(Transport, TheChildsExitEndsTheLinkWhileItsProgramHoldsThePipe) {
  Standin standin("launcher\nsend {\"up\":1}\nsleep 30000\n");
  auto link = start();
  auto up = link.receive(20000ms);
  ASSERT_TRUE(up);
  EXPECT_EQ(*up, (json{{"up", 1}}));
  const int program = wait_for_pid(standin.log(), "program ");
  ASSERT_GT(program, 0);
  ::kill(link.server.pid(), SIGKILL);
  std::optional<base::RecvError> end;
  for (int i = 0; i < 100 && !end; ++i) {  // 100 waits of 100 ms, far less than the program's 30 s
    auto m = link.receive(provider::kReceiveTimeout);
    if (!m && m.error() == base::RecvError::SenderGone) end = m.error();
  }
  EXPECT_EQ(end, base::RecvError::SenderGone) << "the link still waits for the program";
  link = {};
  EXPECT_TRUE(ended(program)) << "the program is left running";
}

TEST(Transport, NotStartableIsNotStarted) {
  TempDir dir;
  const std::string file = dir / "codex";
  write_file(file, "not a program");  // found (no execute test is made), but it cannot start
  ScopedEnv bin("TANDRY_CODEX_BIN", file);
  auto link = provider::transport();
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error(), provider::StartFailure::NotStarted);
}

}  // namespace
