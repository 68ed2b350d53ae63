#pragma once
// The bench binary replaces the global allocator to count allocations, so a code path that
// allocates shows up in its figures.

#include <cstdint>

std::uint64_t allocationCount();
