#pragma once
// What tests and benchmarks check of processes: this one's threads (no thread outlives its
// owner) and whether another still runs (no child is left behind).
#include <signal.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/syscall.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace testing_support {

/// The threads this process has now. A sanitizer may start a thread of its own with the
/// process's first other thread (the thread sanitizer's background thread): one thread is
/// started and joined first, so that a count taken before and one after some work agree.
/// The kernel wakes a join before it takes the ended thread out of /proc/self/task, so the
/// first count waits for that thread to be gone rather than count it.
inline int thread_count() {
  static const bool warmed = [] {
#if defined(__linux__)
    std::string task;
    std::thread([&task] { task = "/proc/self/task/" + std::to_string(::syscall(SYS_gettid)); }).join();
    for (int i = 0; i < 2000 && std::filesystem::exists(task); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
#else
    std::thread([] {}).join();
#endif
    return true;
  }();
  (void)warmed;
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

/// Whether process `pid` runs: it exists and is not a zombie waiting to be reaped (an orphan's
/// new parent reaps it when it will, a container's first process maybe never).
inline bool running(int pid) {
  if (::kill(pid, 0) != 0) return false;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'Z';
}

}  // namespace testing_support
