/*
 * Drives an AccountCheck through connect, poll and disconnect and compares the states it passes
 * through with the expected ones. A background job does the work, and the tests see its results by
 * polling. The earlier tests run the check against a Standin that follows a line script and logs
 * what it receives; the last one swaps in an in-process provider, so no child process is involved.
 */
#include "provider/connection.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/os.hpp"
#include "base/process.hpp"
#include "support.hpp"

namespace {

using namespace provider_test;
namespace account = provider::account;

// Three reads but two replies: the middle message is the "initialized" notification, which has no
// id and gets no answer. The null account is what makes the check end signed out. Other tests
// append their sign-in steps to this script.
const std::string kCheckedOut =
    "read\nsend {\"id\":1,\"result\":{}}\nread\nread\nsend {\"id\":2,\"result\":{\"account\":null}}\n";

// Polls like the player loop, one frame every few milliseconds, and returns every state
// seen until the job has ended (or `limit` passed).
std::vector<std::uint8_t> run_until_done(provider::AccountCheck& c, std::chrono::milliseconds limit = 20000ms) {
  // Starts with the state before the first poll, so the kChecking set by connect comes first.
  // Repeats are folded: kChecking over fifty polls is one entry.
  std::vector<std::uint8_t> seen{c.state()};
  const auto until = std::chrono::steady_clock::now() + limit;
  while (c.running() && std::chrono::steady_clock::now() < until) {
    c.poll();
    if (c.state() != seen.back()) seen.push_back(c.state());
    std::this_thread::sleep_for(2ms);
  }
  return seen;
}

// The call's parentheses shield the commas of the list, which EXPECT_EQ would otherwise take as
// extra macro arguments.
std::vector<std::uint8_t> states(std::initializer_list<std::uint8_t> s) {
  return s;
}

TEST(AccountCheck, ChecksInTheBackgroundAndKeepsTheFinalState) {
  Standin standin(kCheckedOut);
  provider::AccountCheck c;
  EXPECT_EQ(c.state(), account::kUnchecked);
  c.connect(false);
  EXPECT_EQ(c.state(), account::kChecking);
  c.connect(true);  // a check is running: nothing happens
  EXPECT_EQ(run_until_done(c), states({account::kChecking, account::kSignedOut}));
  EXPECT_FALSE(c.signed_in());
  c.poll();
  EXPECT_EQ(c.state(), account::kSignedOut);  // stays until the next connect or disconnect
  // Another process writes the log, so wait for its last line before searching; a login/start
  // written late would be missed.
  ASSERT_TRUE(wait_for_line(standin.log(), "eof"));
  for (const std::string& line : standin.received()) EXPECT_EQ(line.find("login/start"), std::string::npos);
}

TEST(AccountCheck, BrowserSignInShowsItsStateThenSignsIn) {
  // The sleep holds the browser state long enough for the 2 ms polling to see it. The completion
  // repeats loginId L9 from the reply, and a second account read, id 4, then reports the account.
  Standin standin(
      kCheckedOut +
      "read\nsend {\"id\":3,\"result\":{\"authUrl\":\"https://chatgpt.com/x\",\"loginId\":\"L9\",\"type\":"
      "\"chatgpt\"}}\nsleep 100\nsend {\"method\":\"account/login/completed\",\"params\":{\"loginId\":\"L9\","
      "\"success\":true}}\nread\nsend {\"id\":4,\"result\":{\"account\":{\"type\":\"chatgpt\"}}}\n");
  OpenerOnPath opener;
  provider::AccountCheck c;
  c.connect(true);
  EXPECT_EQ(run_until_done(c), states({account::kChecking, account::kBrowser, account::kSignedIn}));
  EXPECT_TRUE(c.signed_in());
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"https://chatgpt.com/x"});
  // Disconnect only forgets: nothing more reaches Codex.
  c.disconnect();
  EXPECT_EQ(c.state(), account::kUnchecked);
  EXPECT_FALSE(c.running());
}

TEST(AccountCheck, DisconnectDuringSignInCancelsItAtOnce) {
  // The script sends no completion, so the job stays in the browser state until it is cancelled.
  // That is why the loop below waits for kBrowser and not for the job's end.
  Standin standin(
      kCheckedOut +
      "read\nsend {\"id\":3,\"result\":{\"authUrl\":\"https://auth.openai.com/x\",\"loginId\":\"L7\","
      "\"type\":\"chatgpt\"}}\n");
  OpenerOnPath opener;
  const int threads = thread_count();
  {
    provider::AccountCheck c;
    c.connect(true);
    const auto until = std::chrono::steady_clock::now() + 20000ms;
    while (c.state() != account::kBrowser && std::chrono::steady_clock::now() < until) {
      c.poll();
      std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(c.state(), account::kBrowser);
    c.disconnect();
    EXPECT_EQ(c.state(), account::kUnchecked);
    // The id is 5 although this exchange never got to the account read that uses id 4.
    EXPECT_TRUE(wait_for_line(
        standin.log(), "in {\"id\":5,\"method\":\"account/login/cancel\",\"params\":{\"loginId\":\"L7\"}}"));
    // A new check may start while the old one winds down.
    c.connect(false);
    EXPECT_EQ(c.state(), account::kChecking);
  }
  // Dropping the connection waited for its checks; their readers end with the children.
  EXPECT_TRUE(threads_back_to(threads));
  for (const std::string& line : standin.log_lines()) {
    if (line.starts_with("pid ")) {
      EXPECT_TRUE(gone(std::stoi(line.substr(4))));
    }
  }
}

TEST(AccountCheck, FailuresAndRetries) {
  TempDir dir;
  {
    ScopedEnv bin("TANDRY_CODEX_BIN", dir / "missing");
    ScopedEnv path("PATH", dir.path());
    // The environment cannot hide these two fixed paths, so with a Codex installed there kMissing
    // can't be expected.
    if (!base::os::is_regular_file("/usr/local/bin/codex") && !base::os::is_regular_file("/usr/bin/codex")) {
      provider::AccountCheck c;
      c.connect(true);
      EXPECT_EQ(run_until_done(c), states({account::kChecking, account::kMissing}));
      c.connect(true);  // retry: searched again
      EXPECT_EQ(c.state(), account::kChecking);
      EXPECT_EQ(run_until_done(c).back(), account::kMissing);
    }
  }
  // Exits after the first message without a reply, which must end as kFailed, not kMissing.
  Standin standin("read\nexit 0\n");
  provider::AccountCheck c;
  c.connect(true);
  EXPECT_EQ(run_until_done(c).back(), account::kFailed);
}

// A provider that returns what it is told, for the connection's own rules.
class Scripted final : public provider::Provider {
 public:
  explicit Scripted(std::vector<std::uint8_t> progress, std::uint8_t final_code)
      : progress_(std::move(progress)), final_(final_code) {}
  std::uint8_t authenticate(bool, base::Sender<std::uint8_t>& progress,
                            base::Receiver<provider::Cancel>& cancel) const override {
    for (std::uint8_t p : progress_) (void)progress.send(p);
    // Zero is a marker for "block until cancelled" and is not returned as a code.
    if (final_ == 0) {
      (void)cancel.receive();  // waits until cancelled
      return account::kStopped;
    }
    return final_;
  }

 private:
  std::vector<std::uint8_t> progress_;
  std::uint8_t final_;
};

TEST(AccountCheck, BrowserStateKeepsTheJobAndACancelledJobIsNeverRead) {
  // The final code follows kBrowser with no pause, yet both must show up in order.
  provider::AccountCheck c(
      std::make_shared<Scripted>(std::vector<std::uint8_t>{account::kBrowser}, account::kOtherAccount));
  c.connect(true);
  EXPECT_EQ(run_until_done(c), states({account::kChecking, account::kBrowser, account::kOtherAccount}));

  provider::AccountCheck waiting(std::make_shared<Scripted>(std::vector<std::uint8_t>{}, 0));
  waiting.connect(true);
  waiting.poll();
  EXPECT_EQ(waiting.state(), account::kChecking);
  waiting.disconnect();  // the cancelled job's final code is never read
  EXPECT_EQ(waiting.state(), account::kUnchecked);
  // The job may have returned kStopped by now; polling must not bring that into the state.
  waiting.poll();
  EXPECT_EQ(waiting.state(), account::kUnchecked);
}

}  // namespace
