// What the index phase reads and fills, handed in by the driver from its run:
// the phase keeps no run of its own.
#pragma once

#include <cstdint>

#include "core/progress.h"
#include "core/run_counters.h"
#include "core/settings.h"
#include "index/scan_index.h"
#include "platform/files.h"

struct IndexPhase {
    ScanIndex& index;
    const Settings& settings;
    // scan_records: the lines counted, then the records loaded.
    RunCounters& counters;
    platform::InputFile& scan;
    // Set by the key polls when ESC is typed; the phase stops where it sees it.
    const uint8_t& abort_requested;
    // What the phase shows of itself, and its polls of the stop.
    Progress& progress;
};
