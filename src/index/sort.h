#pragma once

#include <cstdint>

#include "core/progress.h"
#include "core/settings.h"
#include "index/scan_index.h"

// Puts entries first .. count - 1 of the reference array into ascending key
// order, and records the key prefixes that the search uses; the spinner
// turns as it goes.
void sort_index(ScanIndex& index, const Settings& settings, int32_t first, int32_t count, Progress& progress);

// What the last sort did, for tests: key comparisons of the partition scans,
// restarts of the pass, and whether the work bound made it finish by the
// method that cannot degrade.
struct SortReport {
    uint64_t comparisons = 0;
    int restarts = 0;
    bool bounded_fallback = false;
    // The most ranges that were ever pending at once: the depth that decides
    // a restart, the same on any number of threads.
    int deepest = 0;
    // No two key prefixes were equal: the one order of the keys was reached
    // by sorting the prefixes directly, without the pivot steps.
    bool by_distinct_prefixes = false;
};
const SortReport& last_sort_report();

