// How every reader reaches the records, wherever they live, and the array
// of references to them. The stores themselves: conventional_store.h and
// expanded_store.h.
#pragma once

#include <cstdint>

#include "index/scan_index.h"

// The record, accessible until the next map_record call.
IndexRecord map_record(ScanIndex& index, RecordRef ref);
// The record, accessible until the next map_pivot call.
IndexRecord map_pivot(ScanIndex& index, RecordRef ref);

// Takes the reference array (count entries) from the conventional heap;
// false when it cannot be had.
bool reserve_record_refs(ScanIndex& index, uint32_t count);
