// The run the screen shows. The driver hands its settings, counters and
// abort flag to the screen once per run; the screen reads the display type
// and the figures from them, and the abort key sets the flag.
#pragma once

#include <cstdint>

#include "core/run_counters.h"
#include "core/settings.h"

void show_run(const Settings& settings, const RunCounters& counters, uint8_t& abort_requested);
const Settings& shown_settings();
const RunCounters& shown_counters();
uint8_t& shown_abort_flag();
