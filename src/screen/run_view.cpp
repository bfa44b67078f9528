#include "screen/run_view.h"

namespace {

// Before a run is handed over: a run of its own, minimal and untouched.
const Settings no_settings;
const RunCounters no_counters;
uint8_t no_abort = 0;

const Settings* settings_shown = &no_settings;
const RunCounters* counters_shown = &no_counters;
uint8_t* abort_flag = &no_abort;

}  // namespace

void show_run(const Settings& settings, const RunCounters& counters, uint8_t& abort_requested) {
    settings_shown = &settings;
    counters_shown = &counters;
    abort_flag = &abort_requested;
}

const Settings& shown_settings() { return *settings_shown; }
const RunCounters& shown_counters() { return *counters_shown; }
uint8_t& shown_abort_flag() { return *abort_flag; }
