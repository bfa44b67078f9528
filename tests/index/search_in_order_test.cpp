// The fast searches land where the search by halving of each key alone
// lands: on an equal entry when there is one (the one the halving meets
// first among several), otherwise on the neighbour it ends on. Held against
// the halving written out step by step over the keys themselves, for keys
// shorter than, equal to and longer than the index keys.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "index/index_test_support.h"
#include "index/lookup.h"
#include "index/scan_index.h"

namespace {

// The halving itself, over the bare prefixes, step by step.
int64_t halving(const std::vector<uint64_t>& sorted, uint64_t key) {
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(sorted.size()) - 1;
    for (;;) {
        const int64_t mid = (low + high) / 2;
        if (sorted[mid] == key)
            return mid;
        if (sorted[mid] > key)
            high = mid - 1;
        else
            low = mid + 1;
        if (low > high)
            return mid;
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
        for (uint64_t& e : sorted)
            e = middle ? 300 + random() % 400 : random() % c.spread;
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
                for (int64_t e = 0; e < count; ++e)
                    sorted[static_cast<size_t>(e)] = e < lower ? 2 : e < upper ? 3 : 4;
                ASSERT_EQ(halving_landing(count, lower, upper), halving(sorted, 3))
                    << count << " entries, equal ones " << lower << " .. " << upper;
            }
        }
    }
}

// ------------------------------------------------ against the plain halving

// Bytes that sort around each other: digits, upper case, '_' between upper
// and lower case, lower case, and two bytes above 0x7F.
const char key_bytes[] = "-0Ba_b\x80\xe9";

std::string random_key(std::mt19937& random, size_t most) {
    std::string key(random() % (most + 1), 'a');
    for (char& c : key)
        c = key_bytes[random() % (sizeof key_bytes - 1)];
    return key;
}

// An index of keys of at most `most` bytes: few distinct ones, each many
// times, and first parts and extensions of each other.
std::vector<std::string> random_index(std::mt19937& random, size_t count, size_t most) {
    std::vector<std::string> pool;
    for (size_t k = 0; k < 1 + count / 4; ++k) {
        std::string key = random_key(random, most);
        if (!pool.empty() && random() % 3 == 0) {
            // A first part of one already there, or one with more after it.
            key = pool[random() % pool.size()];
            if (random() % 2 == 0 && !key.empty())
                key.resize(random() % key.size());
            else
                key = (key + random_key(random, most)).substr(0, most);
        }
        pool.push_back(key);
    }
    std::vector<std::string> keys(count);
    for (std::string& key : keys)
        key = pool[random() % pool.size()];
    std::sort(keys.begin(), keys.end(),
              [](const std::string& a, const std::string& b) { return index_test::compare_bytes(a, b) < 0; });
    return keys;
}

// Sought keys: those of the index, their first parts, the same with more
// after them (longer than any index key too), and others.
std::vector<std::string> random_sought(std::mt19937& random, const std::vector<std::string>& index, size_t count) {
    std::vector<std::string> sought;
    for (size_t k = 0; k < count; ++k) {
        std::string key = index[random() % index.size()];
        switch (random() % 4) {
            case 0:
                break;
            case 1:
                key.resize(key.empty() ? 0 : random() % key.size());
                break;
            case 2:
                key = (key + random_key(random, 12)).substr(0, 12);
                break;
            default:
                key = random_key(random, 12);
                break;
        }
        sought.push_back(key);
    }
    return sought;
}

struct Index {
    std::vector<std::string> keys;
    ScanIndex arrays;  // the sorted prefixes and the top of the halving
};

const char* rest_of(const void* context, int64_t position) {
    return static_cast<const Index*>(context)->keys[static_cast<size_t>(position)].c_str() + 8;
}

SearchView view_of(Index& index, bool short_keys) {
    index.arrays.sorted_prefixes.clear();
    for (const std::string& key : index.keys)
        index.arrays.sorted_prefixes.push_back(key_prefix(key.c_str()));
    build_search_tree(index.arrays);
    SearchView view;
    view.tree = index.arrays.search_tree.data();
    view.tree_size = index.arrays.search_tree.size();
    view.sorted = index.arrays.sorted_prefixes.data();
    view.count = static_cast<int64_t>(index.keys.size());
    view.short_keys = short_keys;
    view.rest_at = rest_of;
    view.context = &index;
    return view;
}

// Both states of keys_fit_prefix: index keys of at most eight bytes (read
// from their prefixes alone), and index keys of up to twelve (the rest read
// from the records); sought keys of 0 to 12 bytes in both.
TEST(SearchLanding, EveryFastSearchLandsWhereThePlainHalvingLands) {
    struct Size {
        size_t entries;
        int trials;
    } sizes[] = {{1, 40}, {2, 60}, {3, 60}, {7, 100}, {40, 200}, {300, 100}, {20000, 4}, {70000, 2}};
    std::mt19937 random(2027);
    size_t longer_sought = 0;
    size_t equal_prefix_probes = 0;
    for (const bool short_keys : {true, false}) {
        for (const Size& size : sizes) {
            for (int trial = 0; trial < size.trials; ++trial) {
                Index index;
                index.keys = random_index(random, size.entries, short_keys ? 8 : 12);
                const SearchView view = view_of(index, short_keys);
                const std::vector<std::string> sought = random_sought(random, index.keys, 200);
                std::vector<int64_t> expected;
                for (const std::string& key : sought) {
                    expected.push_back(index_test::plain_halving(index.keys, key));
                    if (key.size() > 8)
                        ++longer_sought;
                    if (key_prefix(key.c_str()) == index.arrays.sorted_prefixes[static_cast<size_t>(expected.back())] &&
                        key != index.keys[static_cast<size_t>(expected.back())])
                        ++equal_prefix_probes;
                }
                const std::string what = std::string(short_keys ? "short" : "long") + " index keys, " +
                                         std::to_string(size.entries) + " entries, trial " + std::to_string(trial);

                // Side by side, through the top of the halving.
                std::vector<const char*> key_list;
                for (const std::string& key : sought)
                    key_list.push_back(key.c_str());
                std::vector<int64_t> landed(sought.size(), -1);
                nearest_positions(view, key_list.data(), key_list.size(), landed.data());
                for (size_t k = 0; k < sought.size(); ++k)
                    ASSERT_EQ(landed[k], expected[k]) << what << ", side by side, key '" << sought[k] << "'";

                // In order of their prefixes, as the groups search.
                if (!short_keys)
                    continue;
                std::vector<size_t> order(sought.size());
                for (size_t k = 0; k < order.size(); ++k)
                    order[k] = k;
                std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                    return key_prefix(sought[a].c_str()) < key_prefix(sought[b].c_str());
                });
                std::fill(landed.begin(), landed.end(), -1);
                search_in_order(
                    view, order.size(),
                    [&](size_t j) {
                        const std::string& key = sought[order[j]];
                        return SoughtPrefix{key_prefix(key.c_str()), key.size() > 8};
                    },
                    [&](size_t j, int64_t position) { landed[order[j]] = position; });
                for (size_t k = 0; k < sought.size(); ++k)
                    ASSERT_EQ(landed[k], expected[k]) << what << ", in order, key '" << sought[k] << "'";
            }
        }
    }
    // The cases that matter were met: keys longer than every index key, and
    // landings whose key shares the sought key's prefix without being it.
    EXPECT_GT(longer_sought, 10000u);
    EXPECT_GT(equal_prefix_probes, 1000u);
}

}  // namespace
