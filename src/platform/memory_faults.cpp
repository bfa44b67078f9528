#include "platform/memory_faults.h"

#include <atomic>

namespace platform::memory_faults {

namespace {

// Set and cleared by the test's thread; read by every thread that allocates.
std::atomic<bool> armed {false};
std::atomic<uint64_t> count {0};    // counted up by every thread that allocates while armed
std::atomic<uint64_t> refuse_at {0};  // 0: none still to come

}  // namespace

void refuse_nth(uint64_t nth) {
    count = 0;
    refuse_at = nth;
    armed = true;
}

bool refused() {
    if (!armed.load(std::memory_order_relaxed)) return false;
    const uint64_t n = ++count;
    uint64_t due = refuse_at.load();
    // Only one thread may meet the refusal, however many reach it together.
    return due != 0 && n == due && refuse_at.compare_exchange_strong(due, 0);
}

uint64_t counted() { return count.load(); }

void reset() {
    armed = false;
    refuse_at = 0;
    count = 0;
}

}  // namespace platform::memory_faults
