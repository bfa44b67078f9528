#include "index/pivot_sort.h"

#include <algorithm>
#include <atomic>

#include "core/constants.h"
#include "index/storage.h"
#include "platform/task_stack.h"
#include "platform/threads.h"

namespace {

// Pending ranges at the most; a range that ends with this many pending
// starts the pass again.
constexpr int stack_size = 255;
// Restarts before the steps give up.
constexpr int restart_limit = 8;

// One partition of L .. R by the pivot in the middle; i and j end where the
// scans leave them. False when the comparisons passed the limit during it.
inline bool partition(ScanIndex& index, SortItems& items, int64_t L, int64_t R, int64_t& i, int64_t& j,
                      uint64_t& comparisons, uint64_t limit, bool short_keys) {
    i = L;
    j = R;
    const SortItem pivot = items[static_cast<size_t>((L + R) / 2)];
    const char* pivot_key = map_pivot(index, pivot.ref).key();
    const uint64_t pivot_prefix = pivot.prefix;
    auto compare = [&](const SortItem& item) {
        ++comparisons;
        return compare_prefixed(
            item.prefix, pivot_prefix, [&] { return short_keys ? "" : map_record(index, item.ref).key() + 8; },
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
        if (i > j) return true;
    }
}

// The steps on several threads. Ranges apart from each other are sorted
// apart: wherever and in whatever order they are done, every partition sees
// the same entries and leaves the same result, so the order and the
// comparison count are those of the one thread. What depends on the order
// of the work, the stack depth, is kept as the one thread keeps it: a range
// put aside at depth d is taken up at depth d. The first thread to meet the
// work bound, a full stack or a restart gives up.
class ParallelPivotSort {
public:
    ParallelPivotSort(ScanIndex& index, SortItems& items, uint64_t limit, bool short_keys, int64_t task_size)
        : index_(index), items_(items), limit_(limit), short_keys_(short_keys), task_size_(task_size),
          tasks_({{0, static_cast<int64_t>(items.size()) - 1, 0}}) {}

    PivotOutcome run(unsigned workers, Progress& progress) {
        platform::threads::run(
            workers, [this](unsigned) { tasks_.work([this](const Task& t) { take_up(t); }); },
            [&progress] { progress.tick(activity::outline); });
        PivotOutcome out;
        out.comparisons = comparisons_.load();
        out.deepest = deepest_.load();
        out.sorted = !tasks_.given_up() && out.comparisons <= limit_;
        return out;
    }

private:
    // A range put aside, and the depth at which the one thread takes it up.
    struct Task {
        int64_t low, high;
        int depth;
    };

    void take_up(const Task& t) {
        uint64_t comparisons = 0;
        int deepest = 0;
        const bool on = sort_range(t, comparisons, deepest);
        add_comparisons(comparisons);
        for (int d = deepest_.load(); d < deepest && !deepest_.compare_exchange_weak(d, deepest);) {
        }
        if (!on) tasks_.give_up();
    }

    // Adds to the shared count; false once it is past the bound.
    bool add_comparisons(uint64_t& comparisons) {
        const uint64_t total = comparisons_.fetch_add(comparisons) + comparisons;
        comparisons = 0;
        return total <= limit_;
    }

    // The steps from taking up t.low .. t.high at t.depth until every range
    // below it is done, counting into comparisons and deepest; false where
    // the one thread would give up or restart.
    bool sort_range(const Task& t, uint64_t& comparisons, int& deepest) {
        struct Range {
            int64_t low, high;
            bool elsewhere;  // taken up by another thread
        };
        Range stack[stack_size];
        int depth = t.depth;
        int64_t L = t.low;
        int64_t R = t.high;
        for (;;) {
            while (L < R) {
                if (tasks_.given_up()) return true;
                int64_t i;
                int64_t j;
                partition(index_, items_, L, R, i, j, comparisons, UINT64_MAX, short_keys_);
                // The shared count is brought up to date now and then, not
                // after every partition: the threads would queue for it.
                if (comparisons >= flush_every && !add_comparisons(comparisons)) return false;
                if (L < j) {
                    if (depth == stack_size) return false;
                    const bool elsewhere = R - i + 1 >= task_size_;
                    if (elsewhere) tasks_.push({i, R, depth});
                    stack[depth++] = {i, R, elsewhere};
                    deepest = std::max(deepest, depth);
                    R = j;
                } else if (i < R) {
                    L = i;
                } else {
                    break;
                }
            }
            if (depth == stack_size) return false;
            do {
                if (depth == t.depth) return true;
                --depth;
            } while (stack[depth].elsewhere);
            L = stack[depth].low;
            R = stack[depth].high;
        }
    }

    static constexpr uint64_t flush_every = 1 << 16;
    // Read by every thread; each range of the items is written by the one
    // thread that has taken it up.
    ScanIndex& index_;
    SortItems& items_;
    const uint64_t limit_;
    const bool short_keys_;
    const int64_t task_size_;
    platform::threads::TaskStack<Task> tasks_;
    std::atomic<uint64_t> comparisons_ {0};  // added to by every thread; read once they are done
    std::atomic<int> deepest_ {0};           // raised by every thread; read once they are done
};

}  // namespace

uint64_t pivot_work_bound(uint64_t n) {
    uint64_t log2n = 0;
    while ((n >> (log2n + 1)) != 0) ++log2n;
    return 4 * n * (log2n + 2);
}

PivotOutcome pivot_sort(ScanIndex& index, SortItems& items, uint64_t limit, bool short_keys, Progress& progress) {
    struct Range {
        int64_t low, high;
    };
    Range stack[stack_size];
    PivotOutcome out;
    const int64_t count = static_cast<int64_t>(items.size());
    for (;;) {  // a pass over the whole range
        stack[0] = {0, count - 1};
        int depth = 1;
        do {
            progress.tick(activity::outline);
            --depth;
            int64_t L = stack[depth].low;
            int64_t R = stack[depth].high;
            while (L < R) {
                int64_t i;
                int64_t j;
                if (!partition(index, items, L, R, i, j, out.comparisons, limit, short_keys)) return out;
                if (L < j) {
                    if (depth == stack_size) return out;  // the stack is full
                    stack[depth++] = {i, R};
                    out.deepest = std::max(out.deepest, depth);
                    R = j;
                } else if (i < R) {
                    L = i;
                } else {
                    break;
                }
            }
            if (depth == stack_size) break;  // restart with the whole range
        } while (depth != 0);
        if (depth == 0) {
            out.sorted = true;
            return out;
        }
        if (out.restarts == restart_limit) return out;
        ++out.restarts;
    }
}

PivotOutcome pivot_sort_on(ScanIndex& index, SortItems& items, uint64_t limit, bool short_keys, int64_t task_size,
                           unsigned workers, Progress& progress) {
    return ParallelPivotSort(index, items, limit, short_keys, task_size).run(workers, progress);
}

void sort_keeping_load_order(ScanIndex& index, SortItems& items, bool short_keys) {
    std::sort(items.begin(), items.end(), [&index, short_keys](const SortItem& a, const SortItem& b) {
        int c = compare_prefixed(
            a.prefix, b.prefix, [&] { return short_keys ? "" : map_record(index, a.ref).key() + 8; },
            [&] { return short_keys ? "" : map_pivot(index, b.ref).key() + 8; });
        return c != 0 ? c < 0 : a.ref < b.ref;
    });
}
