#pragma once
// Heap allocations made by this test program so far (operator new is replaced in alloc_count.cpp).
#include <cstdint>

std::uint64_t allocation_count();
