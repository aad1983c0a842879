// Replaces the global allocation functions of the test program. Kept in its own file so the
// compiler never sees a new and the matching free side by side and folds them away.
#include "alloc_count.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define TANDRY_ALLOC_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TANDRY_ALLOC_ASAN 1
#endif
#endif

namespace {
std::atomic<std::uint64_t> allocations{0};
std::atomic<std::uint64_t> window_start{0};
}  // namespace

namespace alloc_count {

bool available() {
#if defined(TANDRY_ALLOC_ASAN)
  return false;
#else
  return true;
#endif
}

std::uint64_t total() {
  return allocations.load(std::memory_order_relaxed);
}

void start() {
  window_start = total();
}

long stop() {
  return static_cast<long>(total() - window_start.load());
}

}  // namespace alloc_count

#if !defined(TANDRY_ALLOC_ASAN)
void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  return operator new(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
#endif
