/*
 * Finds where a key lands when sorted records are searched by halving, and returns the last
 * position probed when nothing matches. build_search_tree must run once the sorted prefixes are in
 * place. Searches then go through a SearchView, which takes its early probes from that tree, later
 * ones from the sorted prefixes, and reads a record's text just to settle ties. halving_landing
 * follows the same midpoints without looking at keys, so the rounding of the midpoint has to stay
 * identical in all of them.
 */
#include "index/lookup.h"

#include "core/constants.h"
#include "index/storage.h"
#include "platform/threads.h"
#include "core/fatal_error.h"

#include <new>

// The prefix covers the first 8 characters, so names up to that length are compared without
// reading a record.
bool keys_fit_prefix(const Settings& settings) { return settings.scan_name_length <= 8; }

namespace {

// Levels of the halving kept in the top tree: 16383 prefixes, 128 KB.
constexpr int top_levels = 14;

}  // namespace

// Lays out the first probes of the halving as a heap: the children of slot p are 2p+1 and 2p+2.
// With 5 prefixes there are 3 levels and 7 slots; slots 0, 1, 2, 4 and 6 take positions 2, 0, 3, 1
// and 4. Slots 3 and 5 stay 0 and are not read, because a search ends before it reaches them.
void build_search_tree(ScanIndex& index) {
    std::vector<uint64_t>& tree = index.search_tree;
    tree.clear();
    const size_t count = index.sorted_prefixes.size();
    if (count == 0) return;
    int levels = 0;
    while ((static_cast<uint64_t>(count) >> levels) != 0) ++levels;
    if (levels > top_levels) levels = top_levels;
    try {
        tree.assign((static_cast<size_t>(1) << levels) - 1, 0);
    } catch (const std::bad_alloc&) {
        abort_with_error(error::out_of_memory, "");
    }
    struct Node {
        size_t position;
        int64_t low, high;
    };
    std::vector<Node> pending;
    // The walk goes depth first and leaves at most one sibling waiting per level, so the stack
    // never outgrows this.
    pending.reserve(static_cast<size_t>(levels) + 1);
    pending.push_back({0, 0, static_cast<int64_t>(count) - 1});
    while (!pending.empty()) {
        Node node = pending.back();
        pending.pop_back();
        // Drops ranges below the levels kept; searches read those probes from sorted_prefixes.
        if (node.position >= tree.size()) continue;
        int64_t mid = (node.low + node.high) / 2;
        tree[node.position] = index.sorted_prefixes[static_cast<size_t>(mid)];
        if (mid + 1 <= node.high) pending.push_back({2 * node.position + 2, mid + 1, node.high});
        if (node.low <= mid - 1) pending.push_back({2 * node.position + 1, node.low, mid - 1});
    }
}

IndexRecord find_nearest(ScanIndex& index, uint32_t records, bool short_keys, const char* key) {
    return map_record(index, index.record_refs[static_cast<size_t>(nearest_position(index, records, short_keys, key))]);
}

// Needs at least one record, since the first probe is read before the range is tested.
int64_t nearest_position(ScanIndex& index, uint32_t records, bool short_keys, const char* key) {
    int64_t position = 0;
    nearest_positions(search_view(index, records, short_keys), &key, 1, &position);
    return position;
}

namespace {

const char* record_key_rest(const void* context, int64_t position) {
    // The context is the ScanIndex that search_view was given, not const.
    ScanIndex& index = *const_cast<ScanIndex*>(static_cast<const ScanIndex*>(context));
    return map_record(index, index.record_refs[static_cast<size_t>(position)]).key() + 8;
}

}  // namespace

// The view borrows the index's arrays, so rebuilding them invalidates it. records must equal the
// count the tree was built from, or tree slots and midpoints no longer match.
SearchView search_view(ScanIndex& index, uint32_t records, bool short_keys) {
    SearchView view;
    view.tree = index.search_tree.data();
    view.tree_size = index.search_tree.size();
    view.sorted = index.sorted_prefixes.data();
    view.count = records;
    view.short_keys = short_keys;
    view.rest_at = record_key_rest;
    view.context = &index;
    return view;
}

// Runs up to 16 searches in turn, one probe each per round. Without a match the result can be
// either neighbour: among 5 records, a key between positions 1 and 2 probes 2, 0, 1 and gives 1,
// while one between 2 and 3 probes 2, 3 and gives 3.
void nearest_positions(const SearchView& view, const char* const* keys, size_t count, int64_t* positions) {
    const bool short_keys = view.short_keys;
    const uint64_t* tree = view.tree;
    const size_t tree_size = view.tree_size;
    const uint64_t* sorted = view.sorted;
    constexpr size_t most = 16;
    struct Search {
        int64_t low, high, mid;
        size_t position;
        uint64_t prefix;
        uint64_t node;  // the prefix at mid, read a round before it is needed
    } searches[most];
    // The prefix the probe at mid compares with; a plain read, not a hint:
    // the other searches run while it is under way.
    auto read_node = [&](const Search& s) { return s.position < tree_size ? tree[s.position] : sorted[s.mid]; };
    for (size_t start = 0; start < count; start += most) {
        const size_t n = count - start < most ? count - start : most;
        size_t active = 0;
        size_t order[most];
        for (size_t k = 0; k < n; ++k) {
            Search& s = searches[k];
            s = {0, view.count - 1, 0, 0, key_prefix(keys[start + k]), 0};
            s.mid = (s.low + s.high) / 2;
            s.node = read_node(s);
            order[active++] = k;
        }
        while (active > 0) {
            size_t still = 0;
            for (size_t a = 0; a < active; ++a) {
                const size_t k = order[a];
                Search& s = searches[k];
                const char* key = keys[start + k];
                int c = compare_prefixed(
                    s.node, s.prefix,
                    [&] { return short_keys ? "" : view.rest_at(view.context, s.mid); },
                    [&] { return key + 8; });
                if (c > 0) {
                    s.high = s.mid - 1;
                    // Moves to the child slot in step with the range, so that tree[position] stays
                    // equal to sorted[mid].
                    s.position = 2 * s.position + 1;
                } else if (c < 0) {
                    s.low = s.mid + 1;
                    s.position = 2 * s.position + 2;
                }
                if (c == 0 || s.low > s.high) {
                    positions[start + k] = s.mid;
                    continue;
                }
                s.mid = (s.low + s.high) / 2;
                s.node = read_node(s);
                // Packs the unfinished searches in place; still never passes a, so no unread entry
                // is overwritten.
                order[still++] = k;
            }
            active = still;
        }
    }
}

// Gives the landing for a key equal to positions lower to upper - 1; lower == upper means no
// match. For count 5, lower 3 and upper 5, it probes 2, then returns 3.
int64_t halving_landing(int64_t count, int64_t lower, int64_t upper) {
    int64_t low = 0;
    int64_t high = count - 1;
    for (;;) {
        const int64_t mid = (low + high) / 2;
        // One unsigned comparison tests both bounds: a mid below lower wraps to a huge value and
        // fails.
        if (static_cast<uint64_t>(mid - lower) < static_cast<uint64_t>(upper - lower)) return mid;
        // Chosen without a branch: which way each step goes is unforeseeable.
        const bool after = mid >= upper;
        high = after ? mid - 1 : high;
        low = after ? low : mid + 1;
        if (low > high) return mid;
    }
}

void nearest_positions_in_order(const SearchView& view, const uint64_t* prefixes, size_t count, int64_t* positions) {
    search_in_order(
        view, count, [prefixes](size_t k) { return SoughtPrefix {prefixes[k], false}; },
        [positions](size_t k, int64_t position) { positions[k] = position; });
}

void build_sorted_offsets(ScanIndex& index, uint32_t count, unsigned workers, Progress& progress) {
    index.sorted_offsets.clear();
    try {
        index.sorted_offsets.resize(count);
    } catch (const std::bad_alloc&) {
        abort_with_error(error::out_of_memory, "");
    }
    // This branch stays on the calling thread, as map_record works on the shared index.
    if (index.ems_in_use) {
        for (uint32_t k = 0; k < count; ++k)
            index.sorted_offsets[k] = static_cast<uint32_t>(map_record(index, index.record_refs[k]).line_offset());
        return;
    }
    // Each k writes just its own element of the already sized vector, so the workers need no lock.
    platform::threads::for_each_piece(
        count, 64 * 1024, workers,
        [&](size_t begin, size_t end) {
            for (size_t k = begin; k < end; ++k)
                index.sorted_offsets[k] = static_cast<uint32_t>(index.conventional_record(index.record_refs[k]).line_offset());
        },
        [&progress] { progress.tick(activity::disc); });
}
