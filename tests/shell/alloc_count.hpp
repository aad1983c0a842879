#pragma once
// Counts the test program's C++ heap allocations between start() and stop().
namespace alloc_count {
/// False where the allocation functions cannot be replaced (under AddressSanitizer, which owns them).
bool available();
void start();
/// Allocations since start().
long stop();
}  // namespace alloc_count
