#pragma once

#include <cstddef>
#include <cstdint>

#include "core/progress.h"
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
// A sought key as the ordered search takes it: its prefix, and whether the
// key goes on past its eighth byte. Over index keys of at most eight bytes
// such a key sorts after every one that shares its prefix (they are first
// parts of it), so the halving goes past them all.
struct SoughtPrefix {
    uint64_t prefix;
    bool longer;
};
// The same over an index whose keys fit their prefixes, with the sought keys
// given by sought_at(k), k = 0 .. count - 1, in ascending order of their
// prefixes (a longer key and one of its first parts in either order), and
// each landing handed to landed(k, position) as it is found.
template <typename SoughtAt, typename Landed>
void search_in_order(const SearchView& view, size_t count, SoughtAt sought_at, Landed landed);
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

// Lays the top of the halving out for find_nearest from sorted_prefixes,
// which the sort has filled.
void build_search_tree(ScanIndex& index);

// Fills sorted_offsets for the first count records in key order: on up to
// `workers` threads in conventional storage, on the calling thread through
// the windows in expanded memory.
void build_sorted_offsets(ScanIndex& index, uint32_t count, unsigned workers, Progress& progress);

// The first entry from `from` on that is not before the key (before: an
// entry before it), given that none before `from` is: steps that double
// from `from`, then halving within the last step.
template <typename Before>
int64_t first_not_before(const uint64_t* sorted, int64_t count, int64_t from, Before before) {
    if (from >= count || !before(sorted[from])) return from;
    int64_t low = from;  // before the key
    int64_t step = 1;
    int64_t high = from + 1;
    while (high < count && before(sorted[high])) {
        low = high;
        step *= 2;
        high = low + step;
    }
    if (high > count) high = count;
    while (high - low > 1) {
        const int64_t mid = low + (high - low) / 2;
        if (before(sorted[mid]))
            low = mid;
        else
            high = mid;
    }
    return high;
}

template <typename SoughtAt, typename Landed>
void search_in_order(const SearchView& view, size_t count, SoughtAt sought_at, Landed landed) {
    const uint64_t* sorted = view.sorted;
    const int64_t n = view.count;
    int64_t lower = 0;
    int64_t upper = 0;
    uint64_t last = 0;
    for (size_t k = 0; k < count; ++k) {
        const SoughtPrefix sought = sought_at(k);
        const uint64_t p = sought.prefix;
        if (k == 0 || p != last) {
            lower = first_not_before(sorted, n, lower, [p](uint64_t e) { return e < p; });
            upper = first_not_before(sorted, n, lower, [p](uint64_t e) { return e <= p; });
            last = p;
        }
        if (sought.longer)
            // The entries of its prefix are all below it: none is equal.
            landed(k, halving_landing(n, upper, upper));
        else
            // A single equal entry is where any halving ends.
            landed(k, upper == lower + 1 ? lower : halving_landing(n, lower, upper));
    }
}
