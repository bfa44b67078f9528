// Where the records live and how every reader reaches them.
#pragma once

#include <cstdint>

#include "index/scan_index.h"

// The record, accessible until the next map_record call.
IndexRecord map_record(RecordRef ref);
// The record, accessible until the next map_pivot call.
IndexRecord map_pivot(RecordRef ref);

// Takes the reference array (count entries) from the conventional heap;
// false when it cannot be had.
bool reserve_record_refs(uint32_t count);

// Whether the conventional heap can still take a block of index_size bytes.
bool conventional_fits(uint64_t index_size);
// Allocates the records block and loads every scan line's record into it.
void load_conventional(uint64_t index_size);

// Whether expanded memory can take the index.
bool expanded_fits(uint64_t index_size);
void load_expanded(uint64_t index_size);
void release_expanded();
