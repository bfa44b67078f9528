// The records in conventional memory: one block of pages holding every
// slot, a reference being the slot's byte offset in it.
#pragma once

#include <cstdint>

#include "index/index_phase.h"

// Whether the conventional heap can still take a block of index_size bytes.
bool conventional_fits(uint64_t index_size);
// Allocates the records block and loads every scan line's record into it.
void load_conventional(const IndexPhase& phase, uint64_t index_size);
