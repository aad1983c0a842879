#pragma once
// Counts the test program's C++ heap allocations: alloc_count.cpp replaces the global
// allocation functions, so a test can show that a hot path allocates nothing once warm.
#include <cstdint>

namespace alloc_count {

/// False where the allocation functions cannot be replaced (AddressSanitizer owns them);
/// the counts then stay 0, so tests that need them skip.
bool available();
/// Allocations made through operator new since the program started, on every thread.
std::uint64_t total();
/// Starts a window; stop() returns the allocations made since start().
void start();
long stop();

}  // namespace alloc_count
