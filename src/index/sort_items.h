// What the sort puts in order: the references, each with its key prefix and
// its line offset beside it.
#pragma once

#include <cstdint>

#include "index/scan_index.h"

// Most comparisons read no record at all, and once the items are in order
// the search arrays are filled from them in one forward pass, without going
// back to the records. The partition steps only look at comparison results,
// so they take the same course as over the bare references.
struct SortItem {
    uint64_t prefix;
    uint32_t offset;
    RecordRef ref;
};
static_assert(sizeof(SortItem) == 16);

using SortItems = UnsetVector<SortItem>;
