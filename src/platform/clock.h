// Timer ticks at 18.2 per second since the program started.
#pragma once

#include <cstdint>

namespace platform::clock {

int32_t ticks();
// A cheap, coarse millisecond reading for rate limits in hot loops.
uint64_t coarse_ms();

// Test hook: when set, ticks() returns this function's value instead.
using TickSource = int32_t (*)();
void set_tick_source(TickSource source);
// False while a test's tick source is set.
bool is_real();

}  // namespace platform::clock
