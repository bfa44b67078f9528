// The pivot steps of the sort: partitions around the item in the middle of
// the range, the left part taken on at once and the right part put on a stack
// of 255 pending ranges, the whole pass started again (keeping the order
// reached) when a range ends with the stack full. Within a work bound, so
// that crafted orders cannot make them quadratic.
#pragma once

#include <cstdint>

#include "core/progress.h"
#include "index/scan_index.h"
#include "index/sort_items.h"

// What the steps did: whether they put the items in order or were given up
// (the work bound met, a partition chain deeper than the stack, or too many
// restarts; the order reached so far then stays), with the key comparisons
// of the partition scans, the restarts of the pass and the most ranges ever
// pending at once (the depth that decides a restart).
struct PivotOutcome {
    bool sorted = false;
    uint64_t comparisons = 0;
    int restarts = 0;
    int deepest = 0;
};

// The comparisons the steps may make for n items: 4 n (log2 n + 2).
uint64_t pivot_work_bound(uint64_t n);

// short_keys: keys fit their prefixes, so no record is read. The spinner
// turns once per range taken up.
PivotOutcome pivot_sort(ScanIndex& index, SortItems& items, uint64_t limit, bool short_keys, Progress& progress);

// The same steps on up to `workers` threads, ranges of at least task_size
// items put aside for any thread to take up, the first partitions made by
// all of them together: the same order, comparisons and depth as on one
// thread, as long as it does not give up. It gives up
// wherever the one thread would give up or restart (the items are then in
// no order that the steps would reach): only the steps from the start say
// where the pass stood at that moment. Records in conventional memory only:
// the windows of expanded memory are not shared.
PivotOutcome pivot_sort_on(ScanIndex& index, SortItems& items, uint64_t limit, bool short_keys, int64_t task_size,
                           unsigned workers, Progress& progress);

// The order that cannot degrade, for items the steps gave up on: by key,
// equal keys in load order (the references grow with it).
void sort_keeping_load_order(ScanIndex& index, SortItems& items, bool short_keys);
