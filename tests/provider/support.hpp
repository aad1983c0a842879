#pragma once
// Shared pieces of the provider tests: a temporary folder, the stand-in's script and log,
// and looks at this process's threads and at other processes.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_home.hpp"
#include "process_state.hpp"

namespace provider_test {

using namespace std::chrono_literals;

/// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir : public testing_support::TempDir {
 public:
  TempDir() : testing_support::TempDir("tandry-provider"), path_(testing_support::TempDir::path().string()) {}
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void write_file(const std::string& path, const std::string& text, bool executable = false) {
  std::ofstream(path) << text;
  if (executable) ::chmod(path.c_str(), 0755);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

/// The lines the stand-in read, without their "in " mark.
inline std::vector<std::string> received(const std::string& log) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(log)) {
    if (line.starts_with("in ")) out.push_back(line.substr(3));
  }
  return out;
}

/// Waits up to `limit` for `path` to hold a line equal to `line`.
inline bool wait_for_line(const std::string& path, const std::string& line,
                          std::chrono::milliseconds limit = 20000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    for (const std::string& l : lines_of(path)) {
      if (l == line) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(10ms);
  }
}

using testing_support::thread_count;

/// Waits up to `limit` for `done` to hold.
template <typename Done>
bool wait_until(Done&& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

/// Waits up to `limit` for this process to be back to `threads` threads.
inline bool threads_back_to(int threads, std::chrono::milliseconds limit = 10000ms) {
  return wait_until([&] { return thread_count() == threads; }, limit);
}

/// True when no process `pid` exists any more, not even as a zombie waiting to be reaped.
inline bool gone(int pid, std::chrono::milliseconds limit = 10000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (::kill(pid, 0) == 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

/// True once process `pid` has ended: gone, or a zombie left to a parent that is not us
/// (an orphan's new parent reaps it when it will).
inline bool ended(int pid, std::chrono::milliseconds limit = 10000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (!testing_support::running(pid)) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
}

/// The descriptors this process has open now.
inline int descriptor_count() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

/// Waits up to `limit` for this process to be back to `count` open descriptors.
inline bool descriptors_back_to(int count, std::chrono::milliseconds limit = 10000ms) {
  return wait_until([&] { return descriptor_count() == count; }, limit);
}

/// The number after `mark` on the first line of `lines` that starts with it, or 0.
inline int logged_pid(const std::vector<std::string>& lines, const std::string& mark) {
  for (const std::string& line : lines) {
    if (line.starts_with(mark)) return std::stoi(line.substr(mark.size()));
  }
  return 0;
}

/// Waits up to `limit` for the log at `path` to name a pid after `mark`; 0 when none came.
inline int wait_for_pid(const std::string& path, const std::string& mark, std::chrono::milliseconds limit = 20000ms) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (const int pid = logged_pid(lines_of(path), mark)) return pid;
    if (std::chrono::steady_clock::now() >= until) return 0;
    std::this_thread::sleep_for(10ms);
  }
}

using testing_support::ScopedEnv;

/// Puts on PATH (for the life of the object) an xdg-open and an open that only write down the
/// addresses they were asked to open, so a sign-in's browser page is seen and never shown.
class OpenerOnPath {
 public:
  OpenerOnPath() : path_("PATH", dir_.path() + ":/usr/bin:/bin") {
    write_file(dir_ / "xdg-open", "#!/bin/sh\necho \"$@\" >> '" + (dir_ / "opened") + "'\n", true);
    write_file(dir_ / "open", read_file(dir_ / "xdg-open"), true);
  }
  std::vector<std::string> opened() const { return lines_of(dir_ / "opened"); }

 private:
  TempDir dir_;
  ScopedEnv path_;
};

#ifdef CODEX_STANDIN
/// A stand-in app-server run: TANDRY_CODEX_BIN points at the stand-in, with this script.
class Standin {
 public:
  explicit Standin(const std::string& script)
      : bin_("TANDRY_CODEX_BIN", CODEX_STANDIN),
        script_env_("TANDRY_STANDIN_SCRIPT", dir_ / "script"),
        log_env_("TANDRY_STANDIN_LOG", dir_ / "log") {
    write_file(dir_ / "script", script);
  }
  std::string log() const { return dir_ / "log"; }
  std::vector<std::string> received() const { return provider_test::received(log()); }
  std::vector<std::string> log_lines() const { return lines_of(log()); }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  ScopedEnv bin_;
  ScopedEnv script_env_;
  ScopedEnv log_env_;
};
#endif

}  // namespace provider_test
