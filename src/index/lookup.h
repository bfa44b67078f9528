#pragma once

#include <cstdint>

#include "index/scan_index.h"

// The record on which a search by halving for the key lands: one with an
// equal key when there is one, otherwise a neighbour of the key's place. The
// index must hold at least one record. The result stays accessible until the
// next access to the index.
IndexRecord find_nearest(const char* key);

// Lays the sorted records' key prefixes out for find_nearest.
void build_search_tree(uint32_t count, uint64_t (*prefix_at)(const void* context, uint32_t k), const void* context);
