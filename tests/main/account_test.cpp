// The account button in the top bar, through the recording shell, against the scripted
// stand-in app-server: its label by state, what a click does, and "--director"; and once
// against the real app-server from TANDRY_TEST_TOOLS, signed in with ChatGPT offline.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "../provider/account_service.hpp"
#include "../provider/support.hpp"
#include "base/os.hpp"
#include "base/process.hpp"
#include "main/player.hpp"
#include "main/ui.hpp"
#include "provider/codex.hpp"
#include "support.hpp"

namespace {

using app::testing::demo_launch;
using app::testing::Harness;
using app::testing::TempHome;
using namespace provider_test;
namespace color = app::color;

const std::string kSignedOut =
    "read\nsend {\"id\":1,\"result\":{}}\nread\nread\nsend {\"id\":2,\"result\":{\"account\":null}}\n";
const std::string kSignedIn =
    "read\nsend {\"id\":1,\"result\":{}}\nread\nread\nsend {\"id\":2,\"result\":{\"account\":{\"type\":"
    "\"chatgpt\"}}}\n";
const std::string kLoginStarted =
    kSignedOut +
    "read\nsend "
    "{\"id\":3,\"result\":{\"authUrl\":\"https://auth.openai.com/oauth/authorize?x=1\",\"loginId\":"
    "\"L3\",\"type\":\"chatgpt\"}}\n";

// Runs frames until the account state is `want` (or twenty seconds pass).
bool frames_until(Harness& h, std::uint8_t want) {
  const auto until = std::chrono::steady_clock::now() + 20000ms;
  while (h.player->account_state() != want) {
    if (std::chrono::steady_clock::now() >= until) return false;
    h.step();
    std::this_thread::sleep_for(2ms);
  }
  h.step();  // one more frame draws the label of that state
  return true;
}

// Clicks the account button; returns the state the click left (a quick check may already
// have moved on by the next frame, which draws the label of whatever state it is then).
std::uint8_t click_account(Harness& h) {
  const shell::Rect r = h.player->geometry().top.account;
  h.rec.click(r.x + r.w / 2, r.y + r.h / 2);
  h.step();  // the click is taken while the old label is drawn
  const std::uint8_t after = h.player->account_state();
  h.step();
  return after;
}

// The account button's body as drawn this frame.
std::optional<shell::Color> account_body(const Harness& h) {
  const shell::Rect r = h.player->geometry().top.account;
  for (const auto& rect : h.rec.rects()) {
    if (rect.rect.x == r.x && rect.rect.y == r.y && rect.rect.w == r.w && rect.rect.h == r.h)
      return rect.color;
  }
  return std::nullopt;
}

TEST(PlayerAccount, DirectorChecksWithoutSignInFromTheFirstFrame) {
  TempHome home;
  Standin standin(
      "read\nsleep 200\nsend {\"id\":1,\"result\":{}}\nread\nread\nsend {\"id\":2,\"result\":{\"account\":"
      "null}}\n");
  OpenerOnPath opener;
  lib::Launch launch = demo_launch();
  launch.director = true;
  Harness h(launch);
  h.step();
  ASSERT_TRUE(h.player->on_game_screen());
  EXPECT_TRUE(h.player->director().open);
  EXPECT_TRUE(h.text("Checking...   Cancel"));
  ASSERT_TRUE(frames_until(h, provider::account::kSignedOut));
  EXPECT_TRUE(h.text("Sign in with ChatGPT"));
  EXPECT_TRUE(opener.opened().empty());
  ASSERT_TRUE(wait_for_line(standin.log(), "eof"));
  for (const std::string& line : standin.received()) EXPECT_EQ(line.find("login/start"), std::string::npos);
}

TEST(PlayerAccount, DirectorWithAChatGptAccountSignsInWithoutABrowser) {
  TempHome home;
  Standin standin(kSignedIn);
  OpenerOnPath opener;
  lib::Launch launch = demo_launch();
  launch.director = true;
  Harness h(launch);
  ASSERT_TRUE(frames_until(h, provider::account::kSignedIn));
  EXPECT_TRUE(h.text("ChatGPT   Disconnect"));
  EXPECT_EQ(account_body(h), color::kMint);  // the active style
  EXPECT_TRUE(opener.opened().empty());
  // A click forgets the account; nothing more reaches Codex.
  click_account(h);
  EXPECT_EQ(h.player->account_state(), provider::account::kUnchecked);
  EXPECT_TRUE(h.text("Sign in with ChatGPT"));
  EXPECT_NE(account_body(h), color::kMint);
}

// "--director" with the real program: the check runs from the first frame and ends signed in,
// the program having asked the loopback account service itself; no browser.
TEST(PlayerAccount, DirectorWithTheRealAppServerSignedInWithChatGpt) {
  const char* tools = std::getenv("TANDRY_TEST_TOOLS");
  if (!tools || !*tools) GTEST_SKIP() << "TANDRY_TEST_TOOLS is not set: the real app-server test is skipped";
#if defined(__aarch64__)
  const std::string codex =
      std::string(tools) +
      "/node_modules/@openai/codex-linux-arm64/vendor/aarch64-unknown-linux-musl/bin/codex";
#else
  const std::string codex =
      std::string(tools) + "/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex";
#endif
  ASSERT_TRUE(base::os::is_regular_file(codex)) << "TANDRY_TEST_TOOLS has no app-server at " << codex;
  TempHome home;
  const std::string codex_home = (home.root() / "codex").string();
  std::filesystem::create_directories(codex_home);
  AccountService service(home.root().string());
  write_file(codex_home + "/config.toml", service.config());
  AccountService::sign_in(codex_home);
  ScopedEnv codex_home_env("CODEX_HOME", codex_home);
  ScopedEnv trust("CODEX_CA_CERTIFICATE", service.ca_file());
  ScopedEnv bin("TANDRY_CODEX_BIN", codex);
  OpenerOnPath opener;
  lib::Launch launch = demo_launch();
  launch.director = true;
  Harness h(launch);
  h.step();
  EXPECT_TRUE(h.text("Checking...   Cancel"));
  ASSERT_TRUE(frames_until(h, provider::account::kSignedIn)) << int(h.player->account_state());
  EXPECT_TRUE(h.text("ChatGPT   Disconnect"));
  EXPECT_TRUE(opener.opened().empty());
  const auto asked = service.requests();
  EXPECT_NE(std::find(asked.begin(), asked.end(), "GET /backend-api/wham/accounts/check"), asked.end());
}

TEST(PlayerAccount, ClicksByState) {
  TempHome home;
  OpenerOnPath opener;
  {
    SCOPED_TRACE("signed out: a click opens the browser once, a second click cancels it");
    Standin standin(kLoginStarted);
    Harness h(demo_launch());
    h.step();
    EXPECT_TRUE(h.text("Sign in with ChatGPT"));
    EXPECT_EQ(click_account(h), provider::account::kChecking);
    ASSERT_TRUE(frames_until(h, provider::account::kBrowser));
    EXPECT_TRUE(h.text("Browser login   Cancel"));
    EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://auth.openai.com/oauth/authorize?x=1"});
    EXPECT_EQ(click_account(h), provider::account::kUnchecked);
    EXPECT_TRUE(h.text("Sign in with ChatGPT"));  // at once
    EXPECT_TRUE(wait_for_line(
        standin.log(), "in {\"id\":5,\"method\":\"account/login/cancel\",\"params\":{\"loginId\":\"L3\"}}"));
  }
  {
    SCOPED_TRACE("another kind of account: a click checks again, without a browser");
    Standin standin(
        "read\nsend {\"id\":1,\"result\":{}}\nread\nread\nsend {\"id\":2,\"result\":{\"account\":{\"type\":"
        "\"apiKey\"}}}\n");
    Harness h(demo_launch());
    h.step();
    click_account(h);
    ASSERT_TRUE(frames_until(h, provider::account::kOtherAccount));
    EXPECT_TRUE(h.text("Check Codex login"));
    EXPECT_EQ(click_account(h), provider::account::kChecking);
    ASSERT_TRUE(frames_until(h, provider::account::kOtherAccount));
  }
  {
    SCOPED_TRACE("a click while checking cancels the check");
    Standin standin("read\n");
    Harness h(demo_launch());
    h.step();
    EXPECT_EQ(click_account(h), provider::account::kChecking);
    EXPECT_TRUE(h.text("Checking...   Cancel"));  // this child never answers
    EXPECT_EQ(click_account(h), provider::account::kUnchecked);
    EXPECT_TRUE(h.text("Sign in with ChatGPT"));
  }
  {
    SCOPED_TRACE("a child that closes: a click retries");
    Standin standin("read\nexit 0\n");
    Harness h(demo_launch());
    h.step();
    click_account(h);
    ASSERT_TRUE(frames_until(h, provider::account::kFailed));
    EXPECT_TRUE(h.text("Login failed   Retry"));
    EXPECT_EQ(click_account(h), provider::account::kChecking);
    ASSERT_TRUE(frames_until(h, provider::account::kFailed));
  }
  if (!base::os::is_regular_file("/usr/local/bin/codex") && !base::os::is_regular_file("/usr/bin/codex")) {
    SCOPED_TRACE("Codex not installed: a click searches again");
    TempDir empty;
    ScopedEnv bin("TANDRY_CODEX_BIN", empty / "missing");
    ScopedEnv path("PATH", empty.path());
    Harness h(demo_launch());
    h.step();
    click_account(h);
    ASSERT_TRUE(frames_until(h, provider::account::kMissing));
    EXPECT_TRUE(h.text("Install Codex   Retry"));
    EXPECT_EQ(click_account(h), provider::account::kChecking);
    ASSERT_TRUE(frames_until(h, provider::account::kMissing));
  }
}

}  // namespace
