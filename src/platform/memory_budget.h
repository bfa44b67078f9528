// The conventional heap that the index draws on. JEX_CONVENTIONAL fixes its
// size; without it the heap has no fixed bound and offers what the machine
// has available. The budget only does the bookkeeping: the caller allocates
// what it was allowed to take, and a refusal of the system is its error.
#pragma once

#include <cstdint>

namespace platform::memory_budget {

constexpr const char* size_variable = "JEX_CONVENTIONAL";

// Whether the heap has a fixed size, and that size (0 when it has none).
bool bounded();
uint64_t heap_size();

// The free-space figure: the fixed size less what has been taken, or else
// the machine's available physical memory.
uint64_t free_bytes();

// Takes a block of the given size when it is at most the free figure of a
// fixed heap (always, without a fixed size). False takes nothing.
bool take(uint64_t bytes);
uint64_t taken();

// Forgets what was taken and reads the environment again at the next use.
void reset();

}  // namespace platform::memory_budget
