#include "run/run_state.h"

#include "platform/ems.h"
#include "platform/files.h"
#include "platform/memory_budget.h"

namespace {
// Made at the first use, inside the program: memory that runs out at once
// is then an error the program reports, not a failure before it starts.
RunState* state = nullptr;
}

RunState& run_state() {
    if (state == nullptr) state = new RunState();
    return *state;
}

void reset_run_state() {
    delete state;
    state = new RunState();
    // The index's memory goes with the run: a fresh run finds every
    // expanded-memory page free and nothing taken from the heap.
    platform::ems::reset();
    platform::memory_budget::reset();
    platform::faults::reset();
}
