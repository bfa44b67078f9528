// The sort's work bound against orders crafted for its middle pivot, and
// big listings of equal, ascending and descending keys: the comparison count
// stays within 4 n (log2 n + 2), whatever the order, so the time is
// O(n log n) without measuring it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/tuning.h"
#include "index/index_test_support.h"
#include "index/sort.h"
#include "platform/threads.h"

namespace {

using index_test::build;
using index_test::Loaded;
using test_support::TempDir;

std::string key_of(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%07d", value);
    return text;
}

// Keys in load order such that every range the pivot steps take up has its
// largest (or smallest) remaining key in the middle position: each
// partition then splits off one element. Found by playing the steps on
// load positions: with the maximum in the middle, the scans swap it with
// the last element and go on without it; with the minimum, it is swapped
// with the first.
std::vector<std::string> middle_pivot_killer(int n, bool max_pivot) {
    std::vector<int> at(static_cast<size_t>(n));  // load index at each position
    for (int k = 0; k < n; ++k) at[static_cast<size_t>(k)] = k;
    std::vector<int> value(static_cast<size_t>(n), 0);
    int low = 0, high = n - 1;
    int next_small = 0, next_large = n - 1;
    while (low < high) {
        const size_t middle = static_cast<size_t>((low + high) / 2);
        if (max_pivot) {
            value[static_cast<size_t>(at[middle])] = next_large--;
            std::swap(at[middle], at[static_cast<size_t>(high--)]);
        } else {
            value[static_cast<size_t>(at[middle])] = next_small++;
            std::swap(at[middle], at[static_cast<size_t>(low++)]);
        }
    }
    value[static_cast<size_t>(at[static_cast<size_t>(low)])] = max_pivot ? next_large : next_small;
    std::vector<std::string> keys;
    keys.reserve(static_cast<size_t>(n));
    for (int v : value) keys.push_back(key_of(v));
    return keys;
}

std::string scan_of(const std::vector<std::string>& keys, std::map<int, int>& load_index_by_offset) {
    std::string scan;
    scan.reserve(keys.size() * 12);
    for (size_t k = 0; k < keys.size(); ++k) {
        load_index_by_offset[static_cast<int>(scan.size())] = static_cast<int>(k);
        scan += keys[k] + " x\n";
    }
    return scan;
}

uint64_t work_bound(uint64_t n) {
    uint64_t log2n = 0;
    while ((n >> (log2n + 1)) != 0) ++log2n;
    return 4 * n * (log2n + 2);
}

struct OrderCase {
    const char* name;
    bool falls_back;
};

std::vector<std::string> keys_for(const std::string& name) {
    const int killer_n = 200000;
    const int big_n = 1000000;
    if (name == "MaximumInTheMiddle") return middle_pivot_killer(killer_n, true);
    if (name == "MinimumInTheMiddle") return middle_pivot_killer(killer_n, false);
    if (name == "MillionEqualKeys") return std::vector<std::string>(big_n, "same");
    std::vector<std::string> keys;
    keys.reserve(big_n);
    for (int k = 0; k < big_n; ++k) keys.push_back(key_of(name == "MillionAscending" ? k : big_n - 1 - k));
    return keys;
}

class SortWorkBound : public testing::TestWithParam<OrderCase> {};

TEST_P(SortWorkBound, StaysWithinIt) {
    const OrderCase& c = GetParam();
    const std::vector<std::string> keys = keys_for(c.name);
    const uint64_t n = keys.size();
    std::map<int, int> load_index;
    TempDir dir;
    // The pivot steps themselves, also where the prefixes alone would
    // decide the order.
    // One thread first: the threaded sort (the default here) must leave the
    // same order with the same report, giving up where the steps give up.
    std::vector<Loaded> one;
    SortReport one_report;
    std::vector<Loaded> got;
    {
        const ScopedTuning one_thread(Tuning {.threads = 1, .pivot_sort = true});
        one = build(dir, scan_of(keys, load_index));
        one_report = last_sort_report();
    }
    {
        const ScopedTuning four_threads(Tuning {.threads = 4, .pivot_sort = true});
        got = build(dir, scan_of(keys, load_index));
    }
    const SortReport& report = last_sort_report();
    EXPECT_EQ(report.comparisons, one_report.comparisons);
    EXPECT_EQ(report.restarts, one_report.restarts);
    EXPECT_EQ(report.deepest, one_report.deepest);
    EXPECT_EQ(report.bounded_fallback, one_report.bounded_fallback);
    ASSERT_EQ(got.size(), one.size());
    for (size_t k = 0; k < got.size(); ++k)
        ASSERT_TRUE(got[k].key == one[k].key && got[k].offset == one[k].offset) << "entry " << k;
    EXPECT_EQ(report.bounded_fallback, c.falls_back);
    // Given up at the bound: at most one partition scan beyond it.
    EXPECT_LE(report.comparisons, work_bound(n) + n + 2);
    ASSERT_EQ(got.size(), n);
    for (size_t k = 1; k < got.size(); ++k) {
        ASSERT_LE(got[k - 1].key, got[k].key) << "at " << k;
        if (c.falls_back && got[k - 1].key == got[k].key) {
            ASSERT_LT(load_index[got[k - 1].offset], load_index[got[k].offset]) << "equal keys in load order";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, SortWorkBound,
                         testing::Values(OrderCase {"MaximumInTheMiddle", true}, OrderCase {"MinimumInTheMiddle", true},
                                         OrderCase {"MillionEqualKeys", false}, OrderCase {"MillionAscending", false},
                                         OrderCase {"MillionDescending", false}),
                         [](const testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// Without the bound the crafted orders cost about n^2 / 2 comparisons: the
// fixture really is the worst case for these steps, so the test above can
// fail.
TEST(SortWorkBoundFixture, TheCraftedOrdersDefeatThePlainSteps) {
    const int n = 2000;
    for (bool max_pivot : {true, false}) {
        std::vector<std::string> keys = middle_pivot_killer(n, max_pivot);
        // The steps, without the bound, on the keys themselves.
        std::vector<std::string> a = keys;
        uint64_t comparisons = 0;
        std::vector<std::pair<int, int>> stack {{0, n - 1}};
        while (!stack.empty()) {
            auto [L, R] = stack.back();
            stack.pop_back();
            while (L < R) {
                int i = L, j = R;
                const std::string pivot = a[static_cast<size_t>((L + R) / 2)];
                do {
                    while (++comparisons, a[static_cast<size_t>(i)] < pivot) ++i;
                    while (++comparisons, a[static_cast<size_t>(j)] > pivot) --j;
                    if (i <= j) std::swap(a[static_cast<size_t>(i++)], a[static_cast<size_t>(j--)]);
                } while (i <= j);
                if (L < j) {
                    stack.push_back({i, R});
                    R = j;
                } else if (i < R) {
                    L = i;
                } else {
                    break;
                }
            }
        }
        ASSERT_TRUE(std::is_sorted(a.begin(), a.end()));
        EXPECT_GT(comparisons, static_cast<uint64_t>(n) * n / 4) << (max_pivot ? "maximum" : "minimum");
        EXPECT_GT(comparisons, 10 * work_bound(n)) << (max_pivot ? "maximum" : "minimum");
    }
}

}  // namespace
