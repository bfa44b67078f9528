#include "run/run_state.h"

#include "platform/ems.h"
#include "platform/system_calls.h"
#include "platform/memory_budget.h"
#include "screen/main_screen.h"
#include "screen/spinner.h"
#include "screen/terminal_screen.h"

namespace {
// Made at the first use, inside the program: memory that runs out at once
// is then an error the program reports, not a failure before it starts.
RunState* state = nullptr;

void make_state() { state = new RunState(); }
}  // namespace

RunState& run_state() {
    if (state == nullptr) make_state();
    return *state;
}

IndexPhase index_phase(RunState& rs) {
    return IndexPhase {rs.index, rs.settings, rs.counters, rs.scan_stream, rs.abort_requested, rs.progress()};
}

void reset_run_state() {
    delete state;
    make_state();
    // The index's memory goes with the run: a fresh run finds every
    // expanded-memory page free and nothing taken from the heap.
    platform::ems::reset();
    platform::memory_budget::reset();
    platform::faults::reset();
    // And so does what the screen remembers of it.
    reset_screen_state();
    reset_main_screen_state();
    reset_spinner_state();
}
