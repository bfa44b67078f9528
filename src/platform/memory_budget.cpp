#include "platform/memory_budget.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/env_size.h"
#include "platform/system_calls.h"

namespace platform::memory_budget {

namespace {

struct Budget {
    bool read = false;
    bool bounded = false;
    uint64_t size = 0;
    uint64_t taken = 0;
};

Budget budget;

Budget& current() {
    if (!budget.read) {
        budget.read = true;
        budget.bounded = environment_size(size_variable, budget.size);
        if (!budget.bounded) budget.size = 0;
    }
    return budget;
}

// The kernel's estimate of what new allocations can have without swapping,
// reclaimable file cache included; the free pages alone leave that cache
// out and can be a small part of the memory truly available.
bool kernel_available_memory(uint64_t& bytes) {
    std::string text;
    if (!read_small_file("/proc/meminfo", text)) return false;
    // Line by line, each matched from its start.
    for (size_t at = 0;;) {
        unsigned long long kb = 0;
        if (std::sscanf(text.c_str() + at, "MemAvailable: %llu kB", &kb) == 1) {
            bytes = static_cast<uint64_t>(kb) * 1024;
            return true;
        }
        const size_t end = text.find('\n', at);
        if (end == std::string::npos) return false;
        at = end + 1;
    }
}

uint64_t available_physical_memory() {
    uint64_t bytes = 0;
    if (kernel_available_memory(bytes)) return bytes;
    long pages = ::sysconf(_SC_AVPHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return UINT64_MAX;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

}  // namespace

bool bounded() { return current().bounded; }

uint64_t heap_size() { return current().size; }

uint64_t free_bytes() {
    const Budget& b = current();
    if (!b.bounded) return available_physical_memory();
    return b.size - b.taken;
}

bool take(uint64_t bytes) {
    Budget& b = current();
    if (b.bounded && bytes > b.size - b.taken) return false;
    b.taken += bytes;
    return true;
}

uint64_t taken() { return current().taken; }

void reset() { budget = Budget {}; }

}  // namespace platform::memory_budget
