#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "provider/codex.hpp"
#include "provider/transport.hpp"
#include "support.hpp"

namespace {

using namespace provider_test;
using provider::CodexSettings;
namespace account = provider::account;

const std::string kInit =
    R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"tandry_nes","title":"Tandry NES","version":"0.1.0"}}})";
const std::string kInitialized = R"({"method":"initialized"})";
const std::string kRead = R"({"id":2,"method":"account/read","params":{"refreshToken":false}})";
const std::string kLoginStart = R"({"id":3,"method":"account/login/start","params":{"type":"chatgpt"}})";
const std::string kReadAgain = R"({"id":4,"method":"account/read","params":{"refreshToken":false}})";
const std::string kCancelL1 = R"({"id":5,"method":"account/login/cancel","params":{"loginId":"L1"}})";
const std::string kUrl = "https://auth.openai.com/oauth/authorize?client_id=x&state=s";

// Script lines that answer initialize and then the account read with `account`.
std::string answered(const std::string& account) {
  return "read\nsend {\"id\":1,\"result\":{}}\nread\nread\nsend {\"id\":2,\"result\":{\"account\":" +
         account + "}}\n";
}

std::string login_started(const std::string& result) {
  return answered("null") + "read\nsend {\"id\":3,\"result\":" + result + "}\n";
}

const std::string kStarted =
    login_started(R"({"authUrl":")" + kUrl + R"(","loginId":"L1","type":"chatgpt"})");

// A stand-in browser opener on PATH that records each URL it is given.
class Opener {
 public:
  explicit Opener(int status = 0)
      : path_("PATH",
              dir_.path() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")) {
    write_file(dir_ / "xdg-open",
               "#!/bin/sh\necho \"$@\" >> '" + (dir_ / "opened") + "'\nexit " + std::to_string(status) + "\n",
               /*executable=*/true);
    write_file(dir_ / "open", read_file(dir_ / "xdg-open"), true);
  }
  std::vector<std::string> opened() const { return lines_of(dir_ / "opened"); }

 private:
  TempDir dir_;
  ScopedEnv path_;
};

struct Outcome {
  std::uint8_t code;
  std::vector<std::uint8_t> progress;
};

Outcome check(bool login, CodexSettings settings = {}, base::Receiver<provider::Cancel>* cancel = nullptr) {
  auto [progress_tx, progress_rx] = base::make_unbounded_channel<std::uint8_t>();
  auto [cancel_tx, cancel_rx] = base::make_unbounded_channel<provider::Cancel>();
  Outcome out;
  out.code = provider::Codex(settings).authenticate(login, progress_tx, cancel ? *cancel : cancel_rx);
  while (auto p = progress_rx.try_receive()) out.progress.push_back(*p);
  return out;
}

// A short reply deadline only where the deadline is what ends the check, so a slow machine
// never turns an answer into a time-out.
CodexSettings settings_for(std::uint8_t expected) {
  CodexSettings s;
  if (expected == account::kStopped) s.reply_deadline = 400ms;
  return s;
}

TEST(Account, AnswersEndInTheirStates) {
  struct Case {
    std::string script;
    bool login;
    std::uint8_t code;
    std::vector<std::string> written;
    const char* why;
  };
  const std::vector<std::string> three = {kInit, kInitialized, kRead};
  const Case cases[] = {
      {answered(R"({"type":"chatgpt","email":"a@b"})"), true, account::kSignedIn, three, "a ChatGPT account"},
      {answered(R"({"type":"apiKey"})"), true, account::kOtherAccount, three, "another kind of account"},
      {answered(R"({"type":7})"), false, account::kFailed, three, "a type that is no string"},
      {answered(R"({"email":"a@b"})"), false, account::kFailed, three, "no type"},
      {answered("[]"), false, account::kFailed, three, "an account that is no object"},
      {"read\nsend {\"id\":1,\"result\":{}}\nread\nread\nsend {\"id\":2,\"result\":{}}\n", false,
       account::kFailed, three, "no account member"},
      {answered("null"), false, account::kSignedOut, three, "signed out, no sign-in asked for"},
      {"read\nsend {\"id\":1,\"error\":{\"code\":-32600}}\n",
       false,
       account::kFailed,
       {kInit},
       "initialize refused"},
      {"read\nsend {\"id\":1,\"result\":[]}\n",
       false,
       account::kFailed,
       {kInit},
       "a result that is no object"},
      {"read\nsend {\"id\":1,\"result\":{}}\nread\nread\nsend {\"id\":2,\"error\":{\"code\":-32603}}\n",
       false, account::kFailed, three, "the account read refused (signed in, offline)"},
      {"read\nsend {\"id\":\"1\",\"result\":{}}\nsend {\"id\":1.0,\"result\":{}}\nsend "
       "{\"id\":-1,\"result\":{}}\n"
       "send {\"id\":1,\"method\":\"x\",\"result\":{}}\nsend "
       "{\"id\":0,\"method\":\"item/tool/call\",\"params\":{}}\n"
       "send {\"method\":\"note\",\"emittedAtMs\":1}\nsend {\"id\":2,\"result\":{}}\n" +
           answered("null").substr(5),
       false, account::kSignedOut, three, "other ids, requests and notifications are dropped unanswered"},
      {"read\nsend hello\n", false, account::kFailed, {kInit}, "a line that is not JSON"},
      {"read\nbig 1048576\n", false, account::kFailed, {kInit}, "an over-long line"},
      {"read\nexit 0\n", false, account::kFailed, {kInit}, "the child exits"},
      {"read\n", false, account::kStopped, {kInit}, "no answer within the reply deadline"},
      {"read\nsend {\"id\":1,\"result\":{}}\nread\nread\n", false, account::kStopped, three,
       "the account read is never answered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Standin standin(c.script);
    Opener opener;
    const Outcome out = check(c.login, settings_for(c.code));
    EXPECT_EQ(int(out.code), int(c.code));
    EXPECT_TRUE(out.progress.empty());
    EXPECT_TRUE(opener.opened().empty());
    // The child's input was closed at the end: it saw every line and then the end.
    if (c.script.find("exit") == std::string::npos) {
      ASSERT_TRUE(wait_for_line(standin.log(), "eof"));
    }
    EXPECT_EQ(standin.received(), c.written);
  }
}

TEST(Account, NoExecutableOrNotStartable) {
  TempDir dir;
  ScopedEnv bin("TANDRY_CODEX_BIN", dir / "missing");
  ScopedEnv path("PATH", dir.path());
  bool installed = false;
  for (const std::string& c : {std::string("/usr/local/bin/codex"), std::string("/usr/bin/codex")}) {
    installed = installed || base::os::is_regular_file(c);
  }
  if (!installed) {
    EXPECT_EQ(check(true).code, account::kMissing);
  }
  write_file(dir / "codex", "not a program");
  ScopedEnv bad("TANDRY_CODEX_BIN", dir / "codex");
  EXPECT_EQ(check(true).code, account::kFailed);
}

TEST(Account, BrowserSignInCompletesFailsOrIsIgnored) {
  struct Case {
    std::string after_start;  // what the child does once the browser is open
    std::uint8_t code;
    std::vector<std::string> written_after;
    const char* why;
  };
  const Case cases[] = {
      {"send {\"method\":\"account/login/completed\",\"params\":{\"loginId\":\"L1\",\"success\":true},"
       "\"emittedAtMs\":5}\nread\nsend {\"id\":4,\"result\":{\"account\":{\"type\":\"chatgpt\"}}}\n",
       account::kSignedIn,
       {kReadAgain},
       "signed in: the account is read again"},
      {"send "
       "{\"method\":\"account/login/completed\",\"params\":{\"loginId\":\"L1\",\"success\":true}}\nread\n"
       "send {\"id\":4,\"result\":{\"account\":null}}\n",
       account::kSignedOut,
       {kReadAgain},
       "completed, but still no account"},
      {"send {\"method\":\"account/login/completed\",\"params\":{\"loginId\":\"L1\",\"success\":false,"
       "\"error\":\"denied\"}}\n",
       account::kFailed,
       {},
       "the sign-in failed"},
      {"send {\"method\":\"account/login/completed\",\"params\":{\"loginId\":\"L1\",\"success\":\"yes\"}}\n",
       account::kFailed,
       {},
       "success must be the boolean true"},
      {"send {\"id\":4,\"result\":{\"account\":{\"type\":\"chatgpt\"}}}\n"
       "send {\"method\":\"account/login/completed\",\"params\":{\"loginId\":\"L2\",\"success\":true}}\n"
       "send {\"method\":\"account/login/completed\",\"params\":{\"loginId\":1,\"success\":true}}\n"
       "send "
       "{\"id\":3,\"method\":\"account/login/completed\",\"params\":{\"loginId\":\"L1\",\"success\":true}}\n"
       "send {\"method\":\"account/login/completed\",\"params\":{\"loginId\":\"L1\",\"success\":false}}\n",
       account::kFailed,
       {},
       "other sign-ins, stray responses and requests are ignored while waiting"},
      {"", account::kStopped, {kCancelL1}, "the user never finishes: Codex is told to cancel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Standin standin(kStarted + c.after_start);
    Opener opener;
    CodexSettings settings;
    if (c.code == account::kStopped) settings.sign_in_deadline = 400ms;
    const Outcome out = check(true, settings);
    EXPECT_EQ(int(out.code), int(c.code));
    EXPECT_EQ(out.progress, std::vector<std::uint8_t>{account::kBrowser});
    EXPECT_EQ(opener.opened(), std::vector<std::string>{kUrl});
    ASSERT_TRUE(wait_for_line(standin.log(), "eof"));
    std::vector<std::string> want = {kInit, kInitialized, kRead, kLoginStart};
    want.insert(want.end(), c.written_after.begin(), c.written_after.end());
    EXPECT_EQ(standin.received(), want);
  }
}

TEST(Account, UnacceptableSignInRepliesOpenNoBrowser) {
  struct Case {
    std::string result;
    const char* why;
  };
  const auto with_url = [](const std::string& url) {
    return nlohmann::json{{"authUrl", url}, {"loginId", "L1"}, {"type", "chatgpt"}}.dump();
  };
  const Case cases[] = {
      {with_url("https://evil.example/oauth"), "another host"},
      {with_url("https://auth.openai.com.evil.example/x"), "the host only begins the same"},
      {with_url("https://auth.openai.com"), "no slash after the host"},
      {with_url("http://auth.openai.com/x"), "not https"},
      {with_url("https://auth.openai.com/a b"), "a space"},
      {with_url("https://auth.openai.com/a\tb"), "a tab"},
      {with_url("https://auth.openai.com/a\\b"), "a backslash"},
      {with_url("https://auth.openai.com/a\u00a0b"), "a no-break space"},
      {with_url("https://auth.openai.com/a\u2028b"), "a line separator"},
      {with_url("https://auth.openai.com/a\u0085b"), "a next-line control"},
      {with_url("https://auth.openai.com/a\x7f"), "delete"},
      {R"({"authUrl":5,"loginId":"L1","type":"chatgpt"})", "a URL that is no string"},
      {R"({"loginId":"L1","type":"chatgpt"})", "no URL"},
      {R"({"authUrl":"https://auth.openai.com/x","loginId":"","type":"chatgpt"})", "an empty login id"},
      {R"({"authUrl":"https://auth.openai.com/x","type":"chatgpt"})", "no login id"},
      {R"({"authUrl":"https://auth.openai.com/x","loginId":"L1","type":"apiKey"})", "another type"},
      {R"([])", "a refusal"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    Standin standin(login_started(c.result));
    Opener opener;
    const Outcome out = check(true);
    EXPECT_EQ(int(out.code), int(account::kFailed));
    EXPECT_TRUE(out.progress.empty());
    EXPECT_TRUE(opener.opened().empty());
  }
}

TEST(Account, SignInUrlHostsAreSettings) {
  CodexSettings standard;
  EXPECT_TRUE(provider::acceptable_sign_in_url("https://auth.openai.com/oauth?x=1", standard));
  EXPECT_TRUE(provider::acceptable_sign_in_url("https://chatgpt.com/auth/login", standard));
  EXPECT_TRUE(provider::acceptable_sign_in_url("https://chatgpt.com/\u00e9t\u00e9", standard));
  EXPECT_FALSE(provider::acceptable_sign_in_url("https://chatgpt.com/\xff", standard));  // not UTF-8
  CodexSettings other{.sign_in_host = "login.example", .web_host = "www.example"};
  EXPECT_TRUE(provider::acceptable_sign_in_url("https://login.example/a", other));
  EXPECT_TRUE(provider::acceptable_sign_in_url("https://www.example/a", other));
  EXPECT_FALSE(provider::acceptable_sign_in_url("https://auth.openai.com/a", other));
}

TEST(Account, OpenerThatFailsOrIsMissing) {
  {
    Standin standin(kStarted);
    Opener opener(/*status=*/1);
    const Outcome out = check(true);
    EXPECT_EQ(int(out.code), int(account::kFailed));
    EXPECT_EQ(opener.opened(), std::vector<std::string>{kUrl});
    EXPECT_TRUE(out.progress.empty());
  }
  {
    Standin standin(kStarted);
    TempDir empty;
    ScopedEnv path("PATH", empty.path());
    EXPECT_EQ(int(check(true).code), int(account::kFailed));
  }
}

TEST(Account, DefaultDeadlines) {
  const CodexSettings standard;
  EXPECT_EQ(standard.reply_deadline, 15s);
  EXPECT_EQ(standard.sign_in_deadline, 300s);
  EXPECT_EQ(standard.sign_in_host, "auth.openai.com");
  EXPECT_EQ(standard.web_host, "chatgpt.com");
}

// One reply window covers initialize and the account read: it is not renewed when initialize
// is answered. A finished sign-in opens a fresh one for the account read that follows.
TEST(Account, TheReplyWindowIsRenewedAfterSignInOnly) {
  {
    SCOPED_TRACE("initialize and the read share one window");
    Standin standin("read\nsleep 1200\nsend {\"id\":1,\"result\":{}}\nread\nread\nsleep 1200\n"
                    "send {\"id\":2,\"result\":{\"account\":null}}\n");
    CodexSettings settings;
    settings.reply_deadline = 2000ms;
    EXPECT_EQ(int(check(false, settings).code), int(account::kStopped));
  }
  {
    SCOPED_TRACE("a finished sign-in renews it");
    Standin standin(kStarted + "sleep 1200\nsend {\"method\":\"account/login/completed\",\"params\":"
                               "{\"loginId\":\"L1\",\"success\":true}}\nread\nsleep 1200\n"
                               "send {\"id\":4,\"result\":{\"account\":{\"type\":\"chatgpt\"}}}\n");
    Opener opener;
    CodexSettings settings;
    settings.reply_deadline = 2000ms;
    EXPECT_EQ(int(check(true, settings).code), int(account::kSignedIn));
  }
}

// The ends of the refused ranges of characters in a sign-in address, and their neighbours.
TEST(Account, SignInUrlCharacterRangesEndWhereTheyShould) {
  const CodexSettings standard;
  struct Case {
    const char* tail;
    bool accepted;
  };
  const Case cases[] = {
      {"\x1f", false},        {"\x20", false},         {"!", true},
      {"\x7f", false},        {"\u0080", false},       {"\u009f", false},
      {"\u00a0", false},      {"\u00a1", true},        {"\u0085", false},
      {"\\", false},         {"\u1680", false},       {"\u1fff", true},
      {"\u2000", false},      {"\u200a", false},       {"\u200b", true},
      {"\u2028", false},      {"\u2029", false},       {"\u202f", false},
      {"\u205f", false},      {"\u3000", false},       {"\u3001", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.tail)));
    EXPECT_EQ(provider::acceptable_sign_in_url(std::string("https://auth.openai.com/a") + c.tail, standard),
              c.accepted);
  }
}

// An opener killed by a signal fails the sign-in; the opener gets no stream of ours.
TEST(Account, OpenerKilledBySignalAndItsStreams) {
  {
    Standin standin(kStarted);
    TempDir dir;
    write_file(dir / "xdg-open", "#!/bin/sh\nkill -9 $$\n", true);
    write_file(dir / "open", read_file(dir / "xdg-open"), true);
    ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
    EXPECT_EQ(int(check(true).code), int(account::kFailed));
  }
  {
    Standin standin(kStarted);
    TempDir dir;
    const std::string streams = dir / "streams";
    write_file(dir / "xdg-open",
               "#!/bin/sh\ns0=$(readlink /proc/$$/fd/0); s1=$(readlink /proc/$$/fd/1); s2=$(readlink /proc/$$/fd/2)\n"
               "printf '%s\\n' \"$s0\" \"$s1\" \"$s2\" > '" + streams + "'\n",
               true);
    write_file(dir / "open", read_file(dir / "xdg-open"), true);
    ScopedEnv path("PATH", dir.path() + ":/usr/bin:/bin");
    CodexSettings settings;
    settings.sign_in_deadline = 400ms;
    (void)check(true, settings);
    EXPECT_EQ(lines_of(streams), (std::vector<std::string>{"/dev/null", "/dev/null", "/dev/null"}));
  }
}

TEST(Account, CancelStopsAndCallsOffTheSignIn) {
  for (const bool drop_sender : {false, true}) {
    SCOPED_TRACE(drop_sender ? "the cancel sender went away" : "a cancel signal");
    Standin standin(kStarted);
    Opener opener;
    auto [progress_tx, progress_rx] = base::make_unbounded_channel<std::uint8_t>();
    auto [cancel_tx, cancel_rx] = base::make_unbounded_channel<provider::Cancel>();
    std::uint8_t code = 0;
    std::thread worker(
        [&, &tx = progress_tx, &rx = cancel_rx] { code = provider::Codex().authenticate(true, tx, rx); });
    EXPECT_EQ(progress_rx.receive_for(20000ms).value_or(0), account::kBrowser);
    if (drop_sender) {
      cancel_tx = base::Sender<provider::Cancel>();
    } else {
      ASSERT_TRUE(cancel_tx.send(provider::Cancel{}));
    }
    worker.join();
    EXPECT_EQ(int(code), int(account::kStopped));
    ASSERT_TRUE(wait_for_line(standin.log(), "eof"));
    EXPECT_EQ(standin.received().back(), kCancelL1);
  }
  // Cancelled before any sign-in: nothing to call off.
  Standin standin("read\n");
  auto [cancel_tx, cancel_rx] = base::make_unbounded_channel<provider::Cancel>();
  ASSERT_TRUE(cancel_tx.send(provider::Cancel{}));
  EXPECT_EQ(int(check(true, {}, &cancel_rx).code), int(account::kStopped));
  ASSERT_TRUE(wait_for_line(standin.log(), "eof"));
  EXPECT_EQ(standin.received(), std::vector<std::string>{kInit});
}

TEST(Account, LabelsByState) {
  const char* want[] = {"Sign in with ChatGPT",  "Checking...   Cancel", "Browser login   Cancel",
                        "ChatGPT   Disconnect",  "Sign in with ChatGPT", "Check Codex login",
                        "Install Codex   Retry", "Login failed   Retry", "Timed out   Retry"};
  for (std::uint8_t s = 0; s < 9; ++s) EXPECT_EQ(provider::account_label(s), want[s]);
  EXPECT_EQ(provider::account_label(9), "");
}

}  // namespace
