// The searches of keys in sorted order land where the search by halving of
// each key alone lands: on an equal entry when there is one (the one the
// halving meets first among several), otherwise on the neighbour it ends on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "index/lookup.h"

namespace {

// The halving itself, over the bare prefixes, step by step.
int64_t halving(const std::vector<uint64_t>& sorted, uint64_t key) {
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(sorted.size()) - 1;
    for (;;) {
        const int64_t mid = (low + high) / 2;
        if (sorted[mid] == key) return mid;
        if (sorted[mid] > key)
            high = mid - 1;
        else
            low = mid + 1;
        if (low > high) return mid;
    }
}

struct Case {
    const char* name;
    size_t entries;
    uint64_t spread;  // entries and keys drawn from 0 .. spread - 1
    size_t keys;
};

TEST(SearchInOrder, LandsWhereTheHalvingOfEachKeyLands) {
    const Case cases[] = {
        {"one entry", 1, 5, 20},
        {"two entries", 2, 6, 30},
        {"few entries, many keys", 7, 20, 500},
        {"distinct", 1000, 1u << 30, 3000},
        {"many equal", 1000, 40, 3000},
        {"all equal", 257, 1, 50},
        {"keys beyond both ends", 300, 1000, 800},
        {"large", 100000, 1u << 20, 20000},
    };
    for (const Case& c : cases) {
        std::mt19937_64 random(c.entries * 31 + c.keys);
        std::vector<uint64_t> sorted(c.entries);
        // "keys beyond both ends": entries in the middle of the spread only.
        const bool middle = std::string(c.name) == "keys beyond both ends";
        for (uint64_t& e : sorted) e = middle ? 300 + random() % 400 : random() % c.spread;
        std::sort(sorted.begin(), sorted.end());
        std::vector<uint64_t> keys(c.keys);
        for (size_t k = 0; k < keys.size(); ++k)
            keys[k] = k % 3 == 0 ? sorted[random() % sorted.size()] : random() % c.spread;
        std::sort(keys.begin(), keys.end());
        SearchView view;
        view.sorted = sorted.data();
        view.count = static_cast<int64_t>(sorted.size());
        view.short_keys = true;
        std::vector<int64_t> landed(keys.size(), -1);
        nearest_positions_in_order(view, keys.data(), keys.size(), landed.data());
        for (size_t k = 0; k < keys.size(); ++k) {
            ASSERT_EQ(landed[k], halving(sorted, keys[k])) << c.name << ", key " << k << " = " << keys[k];
        }
    }
}

// The halving's landing from the place of a key's equal entries alone, for
// every place in indexes of every size up to 70 entries.
TEST(SearchInOrder, TheLandingFollowsFromTheKeysPlace) {
    for (int64_t count = 1; count <= 70; ++count) {
        for (int64_t lower = 0; lower <= count; ++lower) {
            for (int64_t upper = lower; upper <= std::min(count, lower + 3); ++upper) {
                // Entries 2 below the place, 3 for the equal ones, 4 after.
                std::vector<uint64_t> sorted(static_cast<size_t>(count));
                for (int64_t e = 0; e < count; ++e) sorted[static_cast<size_t>(e)] = e < lower ? 2 : e < upper ? 3 : 4;
                ASSERT_EQ(halving_landing(count, lower, upper), halving(sorted, 3))
                    << count << " entries, equal ones " << lower << " .. " << upper;
            }
        }
    }
}

}  // namespace
