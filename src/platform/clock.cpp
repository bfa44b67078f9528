#include "platform/clock.h"

#include <ctime>

namespace platform::clock {

namespace {

uint64_t now_ns(clockid_t id) {
    timespec ts {};
    ::clock_gettime(id, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

// The coarse clock is read in a few nanoseconds and still resolves a few
// milliseconds, far finer than a tick: the spinner reads it once per item of
// every long loop.
const uint64_t start_ns = now_ns(CLOCK_MONOTONIC_COARSE);
TickSource tick_source = nullptr;

}  // namespace

int32_t ticks() {
    if (tick_source != nullptr) return tick_source();
    uint64_t elapsed = now_ns(CLOCK_MONOTONIC_COARSE) - start_ns;
    // 18.2 ticks per second: 182 ticks every 10 seconds.
    return static_cast<int32_t>(elapsed * 182 / 10000000000ull);
}

uint64_t coarse_ms() { return now_ns(CLOCK_MONOTONIC_COARSE) / 1000000ull; }

void set_tick_source(TickSource source) { tick_source = source; }

bool is_real() { return tick_source == nullptr; }

}  // namespace platform::clock
