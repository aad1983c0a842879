#pragma once
// Shared pieces of the live tests: a temporary HOME, a scripted machine and a
// player loop that services a bridge on its own thread, as the real loop does.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "live/bridge.hpp"
#include "temp_home.hpp"

namespace live_test {

/// Points HOME at a fresh directory for the life of the object.
class TempHome : public testing_support::TempHome {
 public:
  TempHome() : testing_support::TempHome("live-home"), path_(testing_support::TempHome::path().string()) {}
  const std::string& path() const { return path_; }
  std::string dir() const { return path_ + "/.tandry-nes"; }

 private:
  std::string path_;
};

/// A machine whose operations are scripted; it counts what the bridge asked of it.
/// Its "report" is only this test's record of the machine's state.
class ScriptMachine final : public live::Operations {
 public:
  std::atomic<std::uint64_t> gen{1000};
  mutable std::atomic<int> inspections{0};
  std::atomic<int> probes{0};
  std::atomic<int> applies{0};
  std::atomic<int> restores{0};
  std::optional<std::string> probe_error;
  std::optional<std::string> apply_error;
  std::atomic<bool> inspect_throws{false};  // the report cannot be built: the JSON library throws
  std::optional<live::Patch> last_patch;    // read after the call that applied it returned

  std::uint64_t generation() const override { return gen; }
  nlohmann::json inspect() const override {
    if (inspect_throws) return nlohmann::json(5).at("generation");
    const int order = ++inspections;
    return {{"generation", gen.load()},
            {"order", order},
            {"probes", probes.load()},
            {"applies", applies.load()},
            {"restores", restores.load()}};
  }
  std::optional<std::string> probe() override {
    if (probe_error) return probe_error;
    ++probes;
    return std::nullopt;
  }
  base::Status apply(const live::Patch& patch) override {
    if (apply_error) return std::unexpected(*apply_error);
    last_patch = patch;
    ++applies;
    return {};
  }
  void restore() override { ++restores; }
};

/// Services a bridge once per frame (about 60 a second) on its own thread until dropped.
class TestLoop {
 public:
  TestLoop(live::Bridge& bridge, ScriptMachine& machine) : bridge_(bridge), machine_(machine) {
    thread_ = std::thread([this] { run(); });
  }
  ~TestLoop() {
    done_ = true;
    thread_.join();
  }
  void set_agent(bool on) { agent_ = on; }
  /// While paused the loop runs no frames, as a stalled window.
  void pause(bool paused) { paused_ = paused; }
  std::uint64_t frames() const { return frames_; }
  int changes() const { return changes_; }

 private:
  void run() {
    while (!done_) {
      if (!paused_) {
        // Counted before the frame's call is served: a caller that has its reply then never
        // sees a count behind the frame that answered it.
        ++frames_;
        if (bridge_.service(machine_, agent_)) ++changes_;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(16667));
    }
  }

  live::Bridge& bridge_;
  ScriptMachine& machine_;
  std::atomic<bool> done_{false};
  std::atomic<bool> agent_{true};
  std::atomic<bool> paused_{false};
  std::atomic<std::uint64_t> frames_{0};
  std::atomic<int> changes_{0};
  std::thread thread_;
};

/// Connects to `path` with plain POSIX calls, as a hostile client would. Its writes give
/// up after a few seconds, so a window that stops reading cannot hang a test.
inline int raw_connect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  const timeval send_limit{.tv_sec = 5, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

/// Everything the peer sends until it closes (or `timeout` passes between reads).
inline std::string read_all(int fd, std::chrono::milliseconds timeout = std::chrono::milliseconds(6000)) {
  timeval tv{.tv_sec = static_cast<time_t>(timeout.count() / 1000),
             .tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

inline void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace live_test
