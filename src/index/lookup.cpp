#include "index/lookup.h"

#include "index/storage.h"
#include "run/fatal.h"
#include "run/run_state.h"

#include <new>

bool keys_fit_prefix() { return run_state().settings.scan_name_length <= 8; }

void build_search_tree(uint32_t count, uint64_t (*prefix_at)(const void*, uint32_t), const void* context) {
    std::vector<uint64_t>& tree = run_state().index.search_tree;
    tree.clear();
    if (count == 0) return;
    int levels = 0;
    while ((static_cast<uint64_t>(count) >> levels) != 0) ++levels;
    try {
        tree.assign((static_cast<size_t>(1) << levels) - 1, 0);
    } catch (const std::bad_alloc&) {
        abort_with_error(2, "");
    }
    struct Node {
        size_t position;
        int64_t low, high;
    };
    std::vector<Node> pending;
    pending.reserve(static_cast<size_t>(levels) + 1);
    pending.push_back({0, 0, static_cast<int64_t>(count) - 1});
    while (!pending.empty()) {
        Node node = pending.back();
        pending.pop_back();
        int64_t mid = (node.low + node.high) / 2;
        tree[node.position] = prefix_at(context, static_cast<uint32_t>(mid));
        if (mid + 1 <= node.high) pending.push_back({2 * node.position + 2, mid + 1, node.high});
        if (node.low <= mid - 1) pending.push_back({2 * node.position + 1, node.low, mid - 1});
    }
}

IndexRecord find_nearest(const char* key) {
    return map_record(run_state().index.record_refs[static_cast<size_t>(nearest_position(key))]);
}

int64_t nearest_position(const char* key) {
    const ScanIndex& index = run_state().index;
    const bool short_keys = keys_fit_prefix();
    const uint64_t* tree = index.search_tree.data();
    const size_t tree_size = index.search_tree.size();
    const uint64_t prefix = key_prefix(key);
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(run_state().counters.scan_records) - 1;
    int64_t mid = 0;
    size_t position = 0;
    while (low <= high) {
        // Four levels down lie sixteen neighbours: fetch them early.
        size_t ahead = 16 * position + 15;
        if (ahead < tree_size) __builtin_prefetch(tree + ahead);
        if (ahead + 8 < tree_size) __builtin_prefetch(tree + ahead + 8);
        mid = (low + high) / 2;
        int c = compare_prefixed(
            tree[position], prefix,
            [&] { return short_keys ? "" : map_record(index.record_refs[static_cast<size_t>(mid)]).key() + 8; },
            [&] { return key + 8; });
        if (c > 0) {
            high = mid - 1;
            position = 2 * position + 1;
        } else if (c < 0) {
            low = mid + 1;
            position = 2 * position + 2;
        } else {
            break;
        }
    }
    return mid;
}

void nearest_positions(const char* const* keys, size_t count, int64_t* positions) {
    const ScanIndex& index = run_state().index;
    const bool short_keys = keys_fit_prefix();
    const uint64_t* tree = index.search_tree.data();
    const size_t tree_size = index.search_tree.size();
    constexpr size_t most = 16;
    struct Search {
        int64_t low, high, mid;
        size_t position;
        uint64_t prefix;
        uint64_t node;  // tree[position], read a round before it is needed
    } searches[most];
    for (size_t start = 0; start < count; start += most) {
        const size_t n = count - start < most ? count - start : most;
        size_t active = 0;
        size_t order[most];
        for (size_t k = 0; k < n; ++k) {
            searches[k] = {0, static_cast<int64_t>(run_state().counters.scan_records) - 1, 0, 0,
                           key_prefix(keys[start + k]), tree[0]};
            order[active++] = k;
        }
        while (active > 0) {
            size_t still = 0;
            for (size_t a = 0; a < active; ++a) {
                const size_t k = order[a];
                Search& s = searches[k];
                s.mid = (s.low + s.high) / 2;
                const char* key = keys[start + k];
                int c = compare_prefixed(
                    s.node, s.prefix,
                    [&] {
                        return short_keys ? "" : map_record(index.record_refs[static_cast<size_t>(s.mid)]).key() + 8;
                    },
                    [&] { return key + 8; });
                if (c > 0) {
                    s.high = s.mid - 1;
                    s.position = 2 * s.position + 1;
                } else if (c < 0) {
                    s.low = s.mid + 1;
                    s.position = 2 * s.position + 2;
                }
                if (c == 0 || s.low > s.high) {
                    positions[start + k] = s.mid;
                    continue;
                }
                // A plain read, not a prefetch hint: the hint may be dropped
                // on a translation miss, the read is not, and the other
                // searches run while it is under way.
                s.node = s.position < tree_size ? tree[s.position] : 0;
                order[still++] = k;
            }
            active = still;
        }
    }
}
