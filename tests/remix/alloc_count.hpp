#pragma once
// Counts heap allocations of this test program: the global operator new is replaced in
// alloc_count.cpp, so hot paths can be shown to allocate nothing once warmed up.
#include <cstdint>

namespace remix_test {

/// Allocations made through operator new since the program started.
std::uint64_t allocations();

}  // namespace remix_test
