#pragma once

#include <cstddef>
#include <cstdint>

#include "core/settings.h"
#include "index/scan_index.h"

// What a search reads, handed in: the search arrays of a sorted index of
// count records (at least one), and whether keys fit their prefixes. With
// longer keys the rest of a record's key is read through rest_at, which the
// caller makes safe for its threads.
struct SearchView {
    const uint64_t* tree = nullptr;
    size_t tree_size = 0;
    const uint64_t* sorted = nullptr;
    int64_t count = 0;
    bool short_keys = true;
    const char* (*rest_at)(const void* context, int64_t position) = nullptr;
    const void* context = nullptr;
};
// Several keys at once: their searches advance side by side, so the memory
// reads of one overlap those of the others.
void nearest_positions(const SearchView& view, const char* const* keys, size_t count, int64_t* positions);
// The same for keys that fit their prefixes, given as prefixes in ascending
// order: each search starts where the one before it ended, so the searches
// of many keys read the sorted prefixes once, front to back, and land where
// nearest_positions would.
void nearest_positions_in_order(const SearchView& view, const uint64_t* prefixes, size_t count, int64_t* positions);
// Where the search by halving over count entries lands for a key whose equal
// entries are lower .. upper - 1 (none when lower == upper: the key belongs
// before entry lower). Its course depends on nothing else.
int64_t halving_landing(int64_t count, int64_t lower, int64_t upper);
// The view of the index holding `records` sorted records; not const, as
// reading the rest of a key may map a window of the index.
SearchView search_view(ScanIndex& index, uint32_t records, bool short_keys);

// The record on which a search by halving for the key lands: one with an
// equal key when there is one, otherwise a neighbour of the key's place. The
// index must hold at least one record. The result stays accessible until the
// next access to the index.
IndexRecord find_nearest(ScanIndex& index, uint32_t records, bool short_keys, const char* key);
// The entry of the reference array on which that search lands.
int64_t nearest_position(ScanIndex& index, uint32_t records, bool short_keys, const char* key);

// Index keys hold at most eight characters, so a key prefix is the whole
// key and equal prefixes need no record read to be told apart.
bool keys_fit_prefix(const Settings& settings);

// Lays the sorted records' key prefixes out for find_nearest, reading them on
// up to `workers` threads; with_offsets (conventional storage only) fills
// sorted_offsets in the same pass.
void build_search_tree(ScanIndex& index, uint32_t count, uint64_t (*prefix_at)(const void* context, uint32_t k),
                       const void* context, unsigned workers = 1, bool with_offsets = false);

// Fills sorted_offsets for the first count records in key order: on up to
// `workers` threads in conventional storage, on the calling thread through
// the windows in expanded memory.
void build_sorted_offsets(ScanIndex& index, uint32_t count, unsigned workers);
