// Test hook, in the manner of the file calls': the program's allocations are
// counted from the moment the hook is armed, and the Nth of them is refused,
// as a machine without the memory would refuse it. The program's own pages
// and the expanded pages ask it; a test binary's operator new asks it too.
// Disarmed, it counts nothing and refuses nothing.
#pragma once

#include <cstdint>

namespace platform::memory_faults {

// From now on the nth allocation (1: the next) is refused, once.
void refuse_nth(uint64_t nth);
// Counts an allocation about to be made; true when it is to be refused.
// Safe on any thread; allocates nothing.
bool refused();
// The allocations counted since refuse_nth.
uint64_t counted();
// Disarms the hook and clears the count.
void reset();

}  // namespace platform::memory_faults
