// The bridge seen from another process: a scripted window process (live_window) is
// found by live.list, answers through its socket, removes its socket on a normal
// exit, and leaves a stale file that live.list skips when it is killed.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "live/client.hpp"
#include "support.hpp"

extern char** environ;

namespace {

using live_test::TempHome;
using nlohmann::json;

// The live_window program with pipes on its standard input and output.
class WindowProcess {
 public:
  WindowProcess() {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>(LIVE_WINDOW), nullptr};
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, LIVE_WINDOW, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    pid_ = pid;
    stdin_ = in[1];
    stdout_ = out[0];
    // A window that never says it is ready fails the test instead of hanging it.
    pollfd ready{.fd = stdout_, .events = POLLIN, .revents = 0};
    EXPECT_EQ(::poll(&ready, 1, 5000), 1) << "the window process did not start listening";
    char buffer[16] = {};
    const ssize_t n = ready.revents != 0 ? ::read(stdout_, buffer, sizeof buffer - 1) : 0;
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "ready\n");
  }
  ~WindowProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait();
    }
    if (stdin_ >= 0) ::close(stdin_);
    ::close(stdout_);
  }
  std::uint32_t pid() const { return static_cast<std::uint32_t>(pid_); }
  /// Closes its input: the window exits normally. Returns its exit status.
  int finish() {
    ::close(stdin_);
    stdin_ = -1;
    return wait();
  }
  void kill() {
    ::kill(pid_, SIGKILL);
    wait();
  }

 private:
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
};

std::vector<std::uint32_t> listed() {
  auto reply = live::call("live.list", json::object());
  EXPECT_TRUE(reply) << reply.error();
  return reply ? (*reply)["windows"].get<std::vector<std::uint32_t>>() : std::vector<std::uint32_t>{};
}

TEST(LiveProcess, AnotherWindowIsFoundAndAnswers) {
  TempHome home;
  WindowProcess window;
  EXPECT_EQ(listed(), std::vector<std::uint32_t>{window.pid()});
  auto report = live::call("live.inspect", {{"window", window.pid()}});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["generation"], 4242);
  EXPECT_EQ((*report)["window"], window.pid());
  auto applied = live::call(
      "live.apply", {{"window", window.pid()}, {"generation", 4242}, {"patch", {{"goal", "collect"}}}});
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ((*applied)["applies"], 1);

  // A request that names another window but reached this socket.
  const std::string path = home.dir() + "/" + std::to_string(window.pid()) + ".sock";
  const int fd = live_test::raw_connect(path);
  ASSERT_GE(fd, 0);
  live_test::write_all(fd, live::write_request_line("live.inspect", {.window = window.pid() + 1}));
  EXPECT_EQ(live_test::read_all(fd), "{\"Err\":\"Expired request\"}\n");
  ::close(fd);

  // A normal exit removes the socket file.
  const int status = window.finish();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(listed().empty());
}

TEST(LiveProcess, AKilledWindowLeavesAFileThatIsSkipped) {
  TempHome home;
  WindowProcess window;
  const std::uint32_t pid = window.pid();
  window.kill();
  EXPECT_TRUE(std::filesystem::is_socket(home.dir() + "/" + std::to_string(pid) + ".sock"));
  EXPECT_TRUE(listed().empty());
  EXPECT_EQ(live::call("live.inspect", {{"window", pid}}),
            live::Reply(std::unexpected(std::string("Window unavailable. Call live.list"))));
}

}  // namespace
