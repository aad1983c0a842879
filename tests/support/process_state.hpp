#pragma once
// What tests and benchmarks check of processes: this one's threads (no thread outlives its
// owner) and whether another still runs (no child is left behind).
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace testing_support {

/// The threads this process has now. A sanitizer may start a thread of its own with the
/// process's first other thread (the thread sanitizer's background thread): one thread is
/// started and joined first, so that a count taken before and one after some work agree.
inline int thread_count() {
  static const bool warmed = [] {
    std::thread([] {}).join();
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
