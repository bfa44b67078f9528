#include "index/sort.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <vector>

#include "index/lookup.h"
#include "index/storage.h"
#include "core/fatal_error.h"
#include "run/run_state.h"
#include "screen/spinner.h"
#include "screen/text_screen.h"

namespace {

// A reference with its key prefix beside it, so that most comparisons read
// no record at all. The partition steps only look at comparison results, so
// they take the same course as over the bare references.
struct SortItem {
    uint32_t high;
    uint32_t low;
    RecordRef ref;
    uint64_t prefix() const { return static_cast<uint64_t>(high) << 32 | low; }
};

SortReport report;

constexpr int stack_size = 255;
constexpr int restart_limit = 8;

// The partition scans of the pivot method, step by step, within a work
// bound. False when they were given up: the order reached so far stays.
bool pivot_sort(std::vector<SortItem>& items, int64_t first, int64_t count, uint64_t limit) {
    struct Range {
        int64_t low, high;
    };
    Range stack[stack_size];
    uint64_t& comparisons = report.comparisons;
    const bool short_keys = keys_fit_prefix();
    for (;;) {  // a pass over the whole range
        stack[0] = {first, count - 1};
        int depth = 1;
        do {
            show_activity(1);
            --depth;
            int64_t L = stack[depth].low;
            int64_t R = stack[depth].high;
            while (L < R) {
                int64_t i = L;
                int64_t j = R;
                const SortItem pivot = items[static_cast<size_t>((L + R) / 2)];
                const char* pivot_key = map_pivot(pivot.ref).key();
                const uint64_t pivot_prefix = pivot.prefix();
                auto compare = [&](const SortItem& item) {
                    ++comparisons;
                    return compare_prefixed(
                        item.prefix(), pivot_prefix, [&] { return short_keys ? "" : map_record(item.ref).key() + 8; },
                        [&] { return short_keys ? "" : pivot_key + 8; });
                };
                for (;;) {
                    while (compare(items[static_cast<size_t>(i)]) < 0) ++i;
                    while (compare(items[static_cast<size_t>(j)]) > 0) --j;
                    if (comparisons > limit) return false;
                    if (i <= j) {
                        std::swap(items[static_cast<size_t>(i)], items[static_cast<size_t>(j)]);
                        ++i;
                        --j;
                    }
                    if (i > j) break;
                }
                if (L < j) {
                    if (depth == stack_size) return false;  // the stack is full
                    stack[depth++] = {i, R};
                    R = j;
                } else if (i < R) {
                    L = i;
                } else {
                    break;
                }
            }
            if (depth == stack_size) break;  // restart with the whole range
        } while (depth != 0);
        if (depth == 0) return true;
        if (report.restarts == restart_limit) return false;
        ++report.restarts;
    }
}

}  // namespace

const SortReport& last_sort_report() { return report; }

void sort_index(int32_t first, int32_t count) {
    RunState& rs = run_state();
    ScanIndex& index = rs.index;
    report = SortReport {};
    if (rs.settings.display_type == 0)
        std::fputs("Sorting index\n", stdout);
    else
        draw_text("Sorting Index      ", 60, 25, 0x78);
    show_activity(1);
    index.search_tree.clear();
    if (count <= 0) return;
    std::vector<SortItem> items;
    try {
        items.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        abort_with_error(2, "");
    }
    for (int32_t k = 0; k < count; ++k) {
        RecordRef ref = index.record_refs[static_cast<size_t>(first + k)];
        uint64_t p = key_prefix(map_record(ref).key());
        items[static_cast<size_t>(k)] = {static_cast<uint32_t>(p >> 32), static_cast<uint32_t>(p), ref};
    }
    if (count >= 2) {
        uint64_t n = static_cast<uint64_t>(count);
        uint64_t log2n = 0;
        while ((n >> (log2n + 1)) != 0) ++log2n;
        uint64_t limit = 4 * n * (log2n + 2);
        // Items are indexed from 0 here; 'first' only places them back.
        if (!pivot_sort(items, 0, count, limit)) {
            report.bounded_fallback = true;
            // Equal keys in load order: the references grow with it.
            const bool short_keys = keys_fit_prefix();
            std::sort(items.begin(), items.end(), [short_keys](const SortItem& a, const SortItem& b) {
                int c = compare_prefixed(
                    a.prefix(), b.prefix(), [&] { return short_keys ? "" : map_record(a.ref).key() + 8; },
                    [&] { return short_keys ? "" : map_pivot(b.ref).key() + 8; });
                return c != 0 ? c < 0 : a.ref < b.ref;
            });
        }
    }
    for (int32_t k = 0; k < count; ++k) index.record_refs[static_cast<size_t>(first + k)] = items[static_cast<size_t>(k)].ref;
    // The search covers the whole index, which this sort has ordered.
    if (first == 0)
        build_search_tree(
            static_cast<uint32_t>(count),
            [](const void* context, uint32_t k) {
                return (*static_cast<const std::vector<SortItem>*>(context))[k].prefix();
            },
            &items);
}
