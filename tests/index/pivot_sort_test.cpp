// The pivot steps on one thread against the steps written out an item at a
// time, and on several threads, whose first partitions all the threads make
// together, against one thread: every item where the plain steps leave it,
// the same comparisons and depth.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "index/pivot_sort.h"
#include "run/run_state.h"
#include "support/test_support.h"

namespace {

// Prefixes alone decide (keys that fit them): the items need no records.
SortItems items_of(const std::vector<uint64_t>& values) {
    SortItems items(values.size());
    for (size_t k = 0; k < values.size(); ++k)
        items[k] = {values[k] << 8 | 1, static_cast<uint32_t>(k), static_cast<RecordRef>(k)};
    return items;
}

// The steps written out plainly, an item at a time, counting every
// comparison: the load indices in the order they leave, the comparisons and
// the most ranges pending at once (no restart: the cases never fill the
// stack).
struct PlainSteps {
    std::vector<uint32_t> order;
    uint64_t comparisons = 0;
    int deepest = 0;
};
PlainSteps plain_steps(const std::vector<uint64_t>& values) {
    PlainSteps out;
    const int64_t n = static_cast<int64_t>(values.size());
    std::vector<uint32_t> a(values.size());
    for (size_t k = 0; k < a.size(); ++k) a[k] = static_cast<uint32_t>(k);
    std::vector<std::pair<int64_t, int64_t>> stack = {{0, n - 1}};
    while (!stack.empty()) {
        auto [L, R] = stack.back();
        stack.pop_back();
        while (L < R) {
            const uint64_t pivot = values[a[static_cast<size_t>((L + R) / 2)]];
            int64_t i = L, j = R;
            auto below = [&](int64_t k) { return ++out.comparisons, values[a[static_cast<size_t>(k)]] < pivot; };
            auto above = [&](int64_t k) { return ++out.comparisons, values[a[static_cast<size_t>(k)]] > pivot; };
            do {
                while (below(i)) ++i;
                while (above(j)) --j;
                if (i <= j) std::swap(a[static_cast<size_t>(i++)], a[static_cast<size_t>(j--)]);
            } while (i <= j);
            if (L < j) {
                stack.push_back({i, R});
                out.deepest = std::max(out.deepest, static_cast<int>(stack.size()));
                R = j;
            } else if (i < R) {
                L = i;
            } else {
                break;
            }
        }
    }
    out.order = a;
    return out;
}

TEST(PivotSteps, TopPartitionsOnEveryThreadLeaveTheOneThreadOrder) {
    test_support::fresh_run();
    std::mt19937 random(17);
    auto drawn = [&](size_t n, uint64_t kinds) {
        std::vector<uint64_t> v(n);
        for (uint64_t& x : v) x = random() % kinds;
        return v;
    };
    // Runs of equal keys in the load order, as listings kept by areas hold
    // them: the scans meet long stretches on one side of the pivot.
    auto runs = [&](size_t n) {
        std::vector<uint64_t> v(n);
        for (size_t k = 0; k < n;) {
            const uint64_t key = random() % 50;
            for (size_t end = std::min(n, k + 1 + random() % 700); k < end; ++k) v[k] = key;
        }
        return v;
    };
    auto ascending = [](size_t n, uint64_t step) {
        std::vector<uint64_t> v(n);
        for (size_t k = 0; k < n; ++k) v[k] = k / step;
        return v;
    };
    auto descending = [](size_t n) {
        std::vector<uint64_t> v(n);
        for (size_t k = 0; k < n; ++k) v[k] = n - k;
        return v;
    };
    // Nearly all below one value: the parts of each partition far apart in
    // size, and the swaps few.
    auto lopsided = [&](size_t n) {
        std::vector<uint64_t> v = drawn(n, 1000);
        for (uint64_t& x : v)
            if (random() % 50 != 0) x = 3;
        return v;
    };
    struct Case {
        const char* name;
        std::vector<uint64_t> values;
    };
    const std::vector<Case> cases = {
        {"two keys", drawn(30000, 2)},
        {"three keys", drawn(7001, 3)},
        {"twenty keys", drawn(120000, 20)},
        {"mostly distinct", drawn(50000, 1u << 30)},
        {"all equal", std::vector<uint64_t>(40000, 9)},
        {"runs of equal keys", runs(90000)},
        {"ascending pairs", ascending(33333, 2)},
        {"descending", descending(20000)},
        {"lopsided", lopsided(60000)},
        {"small", drawn(300, 4)},
    };
    for (const Case& c : cases) {
        ScanIndex index;
        Progress& progress = run_state().progress();
        const uint64_t limit = pivot_work_bound(c.values.size());
        SortItems one = items_of(c.values);
        const PivotOutcome one_out = pivot_sort(index, one, limit, true, progress);
        ASSERT_TRUE(one_out.sorted) << c.name;
        ASSERT_EQ(one_out.restarts, 0) << c.name;
        // One thread, its long partitions swapping by blocks, against the
        // steps an item at a time.
        const PlainSteps plain = plain_steps(c.values);
        EXPECT_EQ(one_out.comparisons, plain.comparisons) << c.name;
        EXPECT_EQ(one_out.deepest, plain.deepest) << c.name;
        for (size_t k = 0; k < one.size(); ++k) ASSERT_EQ(one[k].ref, plain.order[k]) << c.name << ", entry " << k;
        for (unsigned workers : {2u, 3u, 8u}) {
            for (int64_t task_size : {8, 100, 16384}) {
                const std::string where =
                    std::string(c.name) + ", " + std::to_string(workers) + " threads, tasks of " + std::to_string(task_size);
                SortItems many = items_of(c.values);
                const PivotOutcome out = pivot_sort_on(index, many, limit, true, task_size, workers, progress);
                ASSERT_TRUE(out.sorted) << where;
                EXPECT_EQ(out.comparisons, one_out.comparisons) << where;
                EXPECT_EQ(out.deepest, one_out.deepest) << where;
                for (size_t k = 0; k < one.size(); ++k)
                    ASSERT_EQ(many[k].ref, one[k].ref) << where << ", entry " << k;
            }
        }
    }
}

// Where the one thread would give up, the threads give up too: the work
// bound met within the first partitions.
TEST(PivotSteps, TopPartitionsGiveUpAtTheWorkBound) {
    test_support::fresh_run();
    std::mt19937 random(3);
    std::vector<uint64_t> values(50000);
    for (uint64_t& x : values) x = random() % 7;
    ScanIndex index;
    Progress& progress = run_state().progress();
    for (uint64_t limit : {uint64_t {1000}, uint64_t {60000}, uint64_t {200000}}) {
        SortItems one = items_of(values);
        EXPECT_FALSE(pivot_sort(index, one, limit, true, progress).sorted) << limit;
        SortItems many = items_of(values);
        EXPECT_FALSE(pivot_sort_on(index, many, limit, true, 64, 4, progress).sorted) << limit;
    }
}

}  // namespace
