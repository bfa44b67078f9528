// The test binary's operator new, which asks the memory hook
// (platform/memory_faults.h) before each allocation while it is armed, and
// when refused does what the library's does when the system refuses: runs
// the new-handler (the memory reserve's), and throws std::bad_alloc when
// there is none. Disarmed, it is malloc and free.
#pragma once

#include <cstdint>

namespace refused_memory {

// The runs of the new-handler since the last reset(), by every thread.
uint64_t handler_runs();
void reset();

}  // namespace refused_memory
