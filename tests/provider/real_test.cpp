// The provider against the real Codex app-server from TANDRY_TEST_TOOLS, in a temporary HOME
// and CODEX_HOME. Unset: skipped with a message. Set but broken: failed. The relay in between
// records both directions without changing them.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "account_service.hpp"
#include "provider/codex.hpp"
#include "provider/discovery.hpp"
#include "provider/transport.hpp"
#include "support.hpp"

namespace {

using namespace provider_test;
namespace account = provider::account;
using nlohmann::json;

struct Tools {
  std::string root;
  std::string native;
  std::string launcher;
};

std::optional<Tools> tools() {
  const char* root = std::getenv("TANDRY_TEST_TOOLS");
  if (!root || !*root) return std::nullopt;
  Tools t{.root = root,
          .native = std::string(root) +
                    "/node_modules/@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex",
          .launcher = std::string(root) + "/node_modules/.bin/codex"};
#if defined(__aarch64__)
  t.native = std::string(root) +
             "/node_modules/@openai/codex-linux-arm64/vendor/aarch64-unknown-linux-musl/bin/codex";
#endif
  EXPECT_TRUE(base::os::is_regular_file(t.native)) << "TANDRY_TEST_TOOLS has no app-server at " << t.native;
  EXPECT_TRUE(base::os::is_regular_file(t.launcher)) << "TANDRY_TEST_TOOLS has no launcher at " << t.launcher;
  return t;
}

#define REQUIRE_TOOLS(t)                                                                         \
  const auto t = tools();                                                                        \
  if (!t) GTEST_SKIP() << "TANDRY_TEST_TOOLS is not set: the real app-server tests are skipped"; \
  if (HasFailure()) return

// A temporary HOME and CODEX_HOME: signed out, nothing of the user's touched.
class Home {
 public:
  Home()
      : home_("HOME", (std::filesystem::create_directory(dir_ / "home"), dir_ / "home")),
        codex_home_("CODEX_HOME", (std::filesystem::create_directory(dir_ / "codex"), dir_ / "codex")) {}
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  ScopedEnv home_;
  ScopedEnv codex_home_;
};

// The relay between us and `target`, logging to the home's folder.
class Relay {
 public:
  Relay(const Home& home, const std::string& target)
      : log_path_(home.dir() / "relay.log"),
        bin_("TANDRY_CODEX_BIN", CODEX_RELAY),
        target_("TANDRY_RELAY_TARGET", target),
        log_("TANDRY_RELAY_LOG", log_path_) {}
  std::vector<std::string> lines(char mark) const {
    std::vector<std::string> out;
    for (const std::string& l : lines_of(log_path_)) {
      if (l.size() > 2 && l[0] == mark) out.push_back(l.substr(2));
    }
    return out;
  }

 private:
  std::string log_path_;
  ScopedEnv bin_;
  ScopedEnv target_;
  ScopedEnv log_;
};

class Opener {
 public:
  explicit Opener(const Tools& t)
      : path_("PATH", dir_.path() + ":" + t.root + "/node_modules/.bin:/usr/bin:/bin") {
    write_file(dir_ / "xdg-open", "#!/bin/sh\necho \"$1\" >> '" + (dir_ / "opened") + "'\n", true);
  }
  std::vector<std::string> opened() const { return lines_of(dir_ / "opened"); }

 private:
  TempDir dir_;
  ScopedEnv path_;
};

// A longer reply deadline than the player's: a machine running many suites at once can take
// seconds to start the app-server, and a time-out would say nothing about the exchange.
const provider::CodexSettings kTestSettings{.reply_deadline = std::chrono::seconds(60)};

// One check on a worker thread, the way the connection runs it.
class Check {
 public:
  explicit Check(bool login) {
    worker_ = std::thread([this, login] {
      code_ = provider::Codex(kTestSettings).authenticate(login, progress_tx_, cancel_rx_);
    });
  }
  ~Check() {
    if (worker_.joinable()) finish();
  }
  std::optional<std::uint8_t> progress(std::chrono::milliseconds limit) {
    auto p = progress_rx_.receive_for(limit);
    return p ? std::optional(*p) : std::nullopt;
  }
  void cancel() { (void)cancel_tx_.send(provider::Cancel{}); }
  std::uint8_t finish() {
    worker_.join();
    return code_;
  }

 private:
  std::pair<base::Sender<std::uint8_t>, base::Receiver<std::uint8_t>> progress_ =
      base::make_unbounded_channel<std::uint8_t>();
  std::pair<base::Sender<provider::Cancel>, base::Receiver<provider::Cancel>> cancel_ =
      base::make_unbounded_channel<provider::Cancel>();
  base::Sender<std::uint8_t>& progress_tx_ = progress_.first;
  base::Receiver<std::uint8_t>& progress_rx_ = progress_.second;
  base::Sender<provider::Cancel>& cancel_tx_ = cancel_.first;
  base::Receiver<provider::Cancel>& cancel_rx_ = cancel_.second;
  std::uint8_t code_ = 0;
  std::thread worker_;
};

// The value of `name` in the URL's query, percent-decoded.
std::string query_value(const std::string& url, const std::string& name) {
  std::size_t start = url.find("?" + name + "=");
  if (start == std::string::npos) start = url.find("&" + name + "=");
  if (start == std::string::npos) return "";
  start += name.size() + 2;
  const std::string raw = url.substr(start, url.find('&', start) - start);
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size()) {
      out += static_cast<char>(std::stoi(raw.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += raw[i] == '+' ? ' ' : raw[i];
    }
  }
  return out;
}

// Sends one HTTP GET to a loopback URL "http://127.0.0.1:PORT/PATH" and returns the answer.
std::string http_get(const std::string& url) {
  const std::string prefix = "http://127.0.0.1:";
  if (!url.starts_with(prefix)) return "";
  const std::size_t slash = url.find('/', prefix.size());
  const int port = std::stoi(url.substr(prefix.size(), slash - prefix.size()));
  const std::string path = url.substr(slash);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{.tv_sec = 10, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
      answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

const std::vector<std::string> kFirstThree = {
    R"({"id":1,"method":"initialize","params":{"clientInfo":{"name":"tandry_nes","title":"Tandry NES","version":"0.1.0"}}})",
    R"({"method":"initialized"})",
    R"({"id":2,"method":"account/read","params":{"refreshToken":false}})",
};

TEST(RealAppServer, DiscoveryFindsIt) {
  REQUIRE_TOOLS(t);
  {
    ScopedEnv bin("TANDRY_CODEX_BIN", t->native);
    EXPECT_EQ(provider::find_codex(), t->native);
  }
  for (const std::string& c : provider::install_candidates()) {
    if (base::os::is_regular_file(c)) GTEST_SKIP() << "Codex is installed at " << c;
  }
  ::unsetenv("TANDRY_CODEX_BIN");
  ScopedEnv path("PATH", t->root + "/node_modules/.bin:/usr/bin:/bin");
  EXPECT_EQ(provider::find_codex(), t->launcher);
}

TEST(RealAppServer, SignedOutCheckWritesTheThreeLinesAndEndsSignedOut) {
  REQUIRE_TOOLS(t);
  Home home;
  Relay relay(home, t->native);
  Check check(/*login=*/false);
  EXPECT_EQ(int(check.finish()), int(account::kSignedOut));
  EXPECT_EQ(relay.lines('>'), kFirstThree);  // and never a sign-in start
  const auto answers = relay.lines('<');
  ASSERT_FALSE(answers.empty());
  EXPECT_TRUE(provider::is_response_to(json::parse(answers.front()), 1));
}

// Signed in with ChatGPT, the program asks the account service over HTTPS before it answers
// account/read: the loopback stand-in it trusts answers, and the check ends signed in without a
// sign-in start or a browser. With the service out of reach the program refuses the step.
TEST(RealAppServer, ChatGptAccountIsCheckedThroughTheAccountService) {
  REQUIRE_TOOLS(t);
  for (const bool reachable : {true, false}) {
    SCOPED_TRACE(reachable ? "service answers" : "service out of reach");
    Home home;
    const std::string codex_home = home.dir() / "codex";
    std::optional<AccountService> service(std::in_place, home.dir().path());
    const std::string config = service->config();
    const std::string ca = service->ca_file();
    if (!reachable) service.reset();  // its port is closed again
    write_file(codex_home + "/config.toml", config);
    AccountService::sign_in(codex_home);
    ScopedEnv trust("CODEX_CA_CERTIFICATE", ca);
    Opener opener(*t);
    Relay relay(home, t->native);
    Check check(/*login=*/true);
    EXPECT_EQ(int(check.finish()), int(reachable ? account::kSignedIn : account::kFailed));
    EXPECT_EQ(relay.lines('>'), kFirstThree) << "no sign-in start";
    EXPECT_TRUE(opener.opened().empty()) << "no browser";
    if (!reachable) continue;
    const auto asked = service->requests();
    EXPECT_NE(std::find(asked.begin(), asked.end(), "GET /backend-api/wham/accounts/check"), asked.end());
    bool chatgpt = false;
    for (const std::string& line : relay.lines('<')) {
      const json m = json::parse(line);
      if (provider::is_response_to(m, 2)) chatgpt = m["result"]["account"]["type"] == "chatgpt";
    }
    EXPECT_TRUE(chatgpt) << "the program's own answer names the ChatGPT account";
  }
}

TEST(RealAppServer, LauncherOnNodeLeavesNoProcess) {
  REQUIRE_TOOLS(t);
  Home home;
  ScopedEnv path("PATH", t->root + "/node_modules/.bin:/usr/bin:/bin");  // the launcher's Node 20
  ScopedEnv bin("TANDRY_CODEX_BIN", t->launcher);
  // Counted before anything starts: a reader thread ends a little after its program, so a
  // count taken right after the check could include one about to go.
  const int threads = thread_count();
  {
    Check check(/*login=*/false);
    EXPECT_EQ(int(check.finish()), int(account::kSignedOut));
  }
  EXPECT_TRUE(threads_back_to(threads)) << "the check left a thread";
  int launcher = 0;
  std::vector<int> programs;
  {
    auto link = provider::transport();
    ASSERT_TRUE(link);
    launcher = link->server.pid();
    ASSERT_TRUE(provider::write_message(link->input, json::parse(kFirstThree[0])));
    auto answer = link->messages.receive_for(60000ms);
    ASSERT_TRUE(answer);
    std::ifstream children("/proc/" + std::to_string(launcher) + "/task/" + std::to_string(launcher) +
                           "/children");
    for (int pid; children >> pid;) programs.push_back(pid);
    ASSERT_FALSE(programs.empty()) << "the launcher started no program";
  }
  EXPECT_TRUE(gone(launcher));
  for (int pid : programs) EXPECT_TRUE(gone(pid)) << "the launcher's program " << pid << " is left";
  EXPECT_TRUE(threads_back_to(threads));
}

// The program's browser sign-in listens on one loopback port of the whole machine, and a
// sign-in started while another program holds it cancels that one's. ctest's resource lock keeps
// this suite's sign-ins apart; this lock, held until the program has ended, keeps them apart
// from another checkout's suite on the same machine too.
class SignInPort {
 public:
  SignInPort() {
    const std::string path = (std::filesystem::temp_directory_path() / "tandry-codex-sign-in.lock").string();
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) return;
    int locked;
    while ((locked = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
    }
    if (locked != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~SignInPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  SignInPort(const SignInPort&) = delete;
  SignInPort& operator=(const SignInPort&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct SignIn {
  std::string url;
  std::string login_id;
};

// Starts a browser sign-in on `check` and returns what the opener and the app-server said.
std::optional<SignIn> start_sign_in(Check& check, const Opener& opener, const Relay& relay) {
  EXPECT_EQ(check.progress(60000ms), std::optional<std::uint8_t>(account::kBrowser));
  const auto opened = opener.opened();
  EXPECT_EQ(opened.size(), 1u);
  if (opened.size() != 1) return std::nullopt;
  EXPECT_TRUE(opened[0].starts_with("https://auth.openai.com/oauth/authorize?")) << opened[0];
  EXPECT_TRUE(provider::acceptable_sign_in_url(opened[0], provider::CodexSettings{}));
  for (const std::string& line : relay.lines('<')) {
    const json m = json::parse(line);
    if (provider::is_response_to(m, 3)) return SignIn{opened[0], m["result"]["loginId"].get<std::string>()};
  }
  ADD_FAILURE() << "no answer to the sign-in start";
  return std::nullopt;
}

TEST(RealAppServer, SignInCallbackWithAnErrorFails) {
  REQUIRE_TOOLS(t);
  const SignInPort port;  // first in, last out: after the program has ended
  ASSERT_TRUE(port.held()) << "no lock on the sign-in port";
  Home home;
  Opener opener(*t);
  Relay relay(home, t->native);
  Check check(/*login=*/true);
  const auto sign_in = start_sign_in(check, opener, relay);
  ASSERT_TRUE(sign_in);
  const std::string redirect = query_value(sign_in->url, "redirect_uri");
  ASSERT_TRUE(redirect.starts_with("http://127.0.0.1:")) << redirect;
  (void)http_get(redirect +
                 "?error=access_denied&error_description=denied&state=" + query_value(sign_in->url, "state"));
  EXPECT_EQ(int(check.finish()), int(account::kFailed));
  bool completed = false;
  for (const std::string& line : relay.lines('<')) {
    const json m = json::parse(line);
    completed = completed || (provider::is_notification(m, "account/login/completed") &&
                              m["params"]["loginId"] == sign_in->login_id && m["params"]["success"] == false);
  }
  EXPECT_TRUE(completed);
}

TEST(RealAppServer, CancelReachesItAsLoginCancel) {
  REQUIRE_TOOLS(t);
  const SignInPort port;  // first in, last out: after the program has ended
  ASSERT_TRUE(port.held()) << "no lock on the sign-in port";
  Home home;
  Opener opener(*t);
  Relay relay(home, t->native);
  Check check(/*login=*/true);
  const auto sign_in = start_sign_in(check, opener, relay);
  ASSERT_TRUE(sign_in);
  check.cancel();
  EXPECT_EQ(int(check.finish()), int(account::kStopped));
  const json cancel = {
      {"id", 5}, {"method", "account/login/cancel"}, {"params", {{"loginId", sign_in->login_id}}}};
  const auto written = relay.lines('>');
  ASSERT_FALSE(written.empty());
  EXPECT_EQ(written.back(), cancel.dump());
}

}  // namespace
