// The sort by the bytes of a number beside each item, most significant
// first: the items are moved into the 256 buckets of one byte, and each
// bucket is sorted by the next, small ones by insertion. Equal numbers end in
// no particular order.
#pragma once

#include <cstddef>
#include <vector>

#include "core/progress.h"
#include "index/sort_items.h"

// A range of items still to be sorted from the byte at `shift` down.
struct RadixTask {
    size_t begin, count;
    int shift;
};

// Sorts the items by their key prefixes on up to `workers` threads, from the
// given ranges on (all the items from the first byte when none). The
// spinner turns while the threads work.
void radix_sort_by_prefix(SortItems& items, unsigned workers, Progress& progress, std::vector<RadixTask> ranges = {});
// Sorts them by their references: in either storage the references grow in
// load order.
void radix_sort_by_ref(SortItems& items, unsigned workers, Progress& progress);
