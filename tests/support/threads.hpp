#pragma once
// Counting this process's threads, for tests that check no thread outlives its owner.
#include <filesystem>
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

}  // namespace testing_support
