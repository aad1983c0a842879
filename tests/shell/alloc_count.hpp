#pragma once
// Counts the test program's C++ heap allocations between start() and stop().
namespace alloc_count {
void start();
/// Allocations since start().
long stop();
}  // namespace alloc_count
