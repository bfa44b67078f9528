#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <stdlib.h>
#include <string>
#include <vector>

#include "core/tuning.h"
#include "index/index_test_support.h"
#include "index/lookup.h"
#include "index/sort.h"
#include "platform/ems.h"
#include "platform/memory_budget.h"
#include "platform/threads.h"
#include "run/run_state.h"

namespace {

using index_test::build;
using index_test::Loaded;
using test_support::TempDir;

// The pivot method step by step, written as plainly as possible, over load
// indices: the order it leaves decides which of several equal keys a lookup
// lands on, so the program must leave exactly the same order.
std::vector<int> reference_sort(int n, const std::function<int(int, int)>& compare) {
    // The sort moves load indices, not keys, so the result names the record at each position even
    // where keys are equal.
    std::vector<int> a(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k)
        a[static_cast<size_t>(k)] = k;
    if (n < 2)
        return a;
    struct Range {
        int low, high;
    };
    std::vector<Range> stack(255);
    for (;;) {
        stack[0] = {0, n - 1};
        int depth = 1;
        bool restart = false;
        while (depth != 0 && !restart) {
            --depth;
            int L = stack[static_cast<size_t>(depth)].low, R = stack[static_cast<size_t>(depth)].high;
            while (L < R) {
                int i = L, j = R;
                // The pivot is held as a load index, not a position: the swaps below may move it,
                // and the comparisons must go on using the same key.
                const int pivot = a[static_cast<size_t>((L + R) / 2)];
                do {
                    while (compare(a[static_cast<size_t>(i)], pivot) < 0)
                        ++i;
                    while (compare(a[static_cast<size_t>(j)], pivot) > 0)
                        --j;
                    // Both scans stop on keys equal to the pivot, so equal keys are exchanged too.
                    // Three equal keys 0, 1, 2 end as 2, 1, 0: the ends swap, the middle swaps
                    // with itself, and i = 2, j = 0 ends the loop. Stopping only on unequal keys
                    // would leave another order.
                    if (i <= j)
                        std::swap(a[static_cast<size_t>(i++)], a[static_cast<size_t>(j--)]);
                } while (i <= j);
                if (L < j) {
                    // The right part waits on the stack while the left part is split further. It
                    // may hold one entry or none; when popped it then fails the L < R test and is
                    // dropped.
                    stack[static_cast<size_t>(depth++)] = {i, R};
                    R = j;
                } else if (i < R) {
                    // Nothing is left to sort on the left, so the right part is taken up at once,
                    // without passing through the stack.
                    L = i;
                } else {
                    break;
                }
            }
            if (depth == 255)
                restart = true;
        }
        if (!restart)
            return a;
    }
}

// A scan file with one line per key; records remember their line by offset.
std::string scan_of(const std::vector<std::string>& keys, std::map<int, int>& load_index_by_offset) {
    std::string scan;
    for (size_t k = 0; k < keys.size(); ++k) {
        // The offset is taken before the line is added, so it marks the line's start: keys "a" and
        // "bc" get offsets 0 and 4, as "a x" and its line feed take four bytes.
        load_index_by_offset[static_cast<int>(scan.size())] = static_cast<int>(k);
        scan += keys[k] + " x\n";
    }
    return scan;
}

// The prefix taken with one load of eight bytes is the one taken byte by
// byte, wherever the key's zero byte lies and whatever follows it.
TEST(KeyPrefix, OneLoadGivesWhatTheBytesGive) {
    std::mt19937 random(23);
    // Zero is listed twice so that it turns up more often, and the values on both sides of 0x80
    // would expose a signed byte widened into the prefix.
    const unsigned char pieces[] = {0, 0, 1, 'a', 'Z', 0x7F, 0x80, 0x81, 0xFE, 0xFF, '.', ' '};
    for (int k = 0; k < 200000; ++k) {
        char bytes[16];
        for (char& b : bytes) b = static_cast<char>(pieces[random() % sizeof pieces]);
        // A zero within or right after the first eight bytes, or none.
        const unsigned end = random() % 10;
        // Ends 0 to 7 put a zero inside the eight bytes and 8 puts it right after them; 9 adds
        // none, though the drawn bytes may hold zeros of their own. The random bytes behind a zero
        // must not reach the prefix.
        if (end < 9) bytes[end] = 0;
        ASSERT_EQ(key_prefix_of_eight(bytes), key_prefix(bytes)) << testing::PrintToString(std::string(bytes, 16));
    }
}

TEST(SortIndex, KeyOrderIsByUnsignedBytes) {
    TempDir dir;
    // Seven lines, of which the last two begin with bytes outside the plain letters and digits.
    // The first expectation has five keys because those two lines give no record; the second has
    // all seven.
    const std::string scan = "b\na\nab\na1\nB\n\xE9z\n\x7Fz\n";
    auto keys = [&](const std::vector<std::string>& options) {
        std::vector<std::string> out;
        for (const Loaded& l : build(dir, scan, options))
            out.push_back(l.key);
        return out;
    };
    // Upper case before lower case, digits before letters, a prefix before
    // its extensions; 0x7F and 0xE9 end a filename run.
    EXPECT_EQ(keys({"/c"}), (std::vector<std::string>{"B", "a", "a1", "ab", "b"}));
    // Whole fields keep them: a byte above 0x7F sorts last.
    EXPECT_EQ(keys({"/c", "/s"}), (std::vector<std::string>{"B", "a", "a1", "ab", "b", "\x7Fz", "\xE9z"}));
}

TEST(SortIndex, LeavesTheSameOrderAsThePlainStepsWithEqualKeys) {
    std::mt19937 random(7);
    // Many duplicates, prefixes of each other, and keys longer than eight
    // characters that differ only at the end.
    const std::vector<std::string> alphabet = {"a", "ab", "abc",      "abcdefgh", "abcdefghij", "abcdefghik",
                                               "b", "zz", "abcdefgg", "m",        "m1",         "abcdefghijkl"};
    // Keys of at most eight characters are told apart by their prefixes
    // alone; longer ones need the records.
    for (int round = 0; round < 12; ++round) {
        const size_t length = round % 2 ? 20 : 8;
        int n = round < 6 ? 40 + round : 3000 + round * 17;
        std::vector<std::string> keys;
        for (int k = 0; k < n; ++k)
            keys.push_back(alphabet[random() % alphabet.size()].substr(0, length));
        std::map<int, int> load_index;
        TempDir dir;
        std::vector<Loaded> got = build(dir, scan_of(keys, load_index), {"/fls=" + std::to_string(length)});
        ASSERT_EQ(got.size(), keys.size());
        EXPECT_FALSE(last_sort_report().bounded_fallback);
        std::vector<int> want = reference_sort(n, [&](int x, int y) { return index_test::compare_bytes(keys[x], keys[y]); });
        for (int k = 0; k < n; ++k)
            ASSERT_EQ(load_index[got[static_cast<size_t>(k)].offset], want[static_cast<size_t>(k)])
                << "round " << round << " position " << k;
    }
}

TEST(FindNearest, LandsWhereTheSearchByHalvingLands) {
    TempDir dir;
    build(dir, "alpha\nbeta\ngamma\n");
    // A key that is absent lands on the last entry probed, which can lie on either side of it:
    // "delta" passes beta and ends on gamma above it, while "b" ends on alpha below it.
    struct Case {
        const char* key;
        const char* lands;
    } cases[] = {{"beta", "beta"}, {"b", "alpha"},     {"delta", "gamma"}, {"zzz", "gamma"},
                 {"a", "alpha"},   {"gamma", "gamma"}, {"", "alpha"}};
    for (const Case& c : cases)
        EXPECT_STREQ(test_support::nearest_in_run(c.key).key(), c.lands) << c.key;

    // With one entry the first probe is also the last, so smaller, equal and larger keys all land
    // on it.
    build(dir, "only\n");
    for (const char* key : {"a", "only", "zzzzzzzzzz"})
        EXPECT_STREQ(test_support::nearest_in_run(key).key(), "only");
}

void check_lookups(const std::string& length) {
    std::mt19937 random(11);
    std::vector<std::string> keys;
    for (int k = 0; k < 40000; ++k) {
        std::string key;
        int size = 1 + static_cast<int>(random() % 12);
        for (int c = 0; c < size; ++c)
            key += static_cast<char>('a' + random() % 3);
        keys.push_back(key);
    }
    std::map<int, int> load_index;
    TempDir dir;
    std::vector<Loaded> got = build(dir, scan_of(keys, load_index), {"/fls=" + length});
    std::vector<std::string> sorted;
    for (const Loaded& l : got)
        sorted.push_back(l.key);
    std::vector<std::string> queries;
    for (int q = 0; q < 4000; ++q)
        queries.push_back(q % 2 ? keys[random() % keys.size()] : keys[random() % keys.size()] + "b");
    std::vector<const char*> batch;
    for (const std::string& q : queries)
        batch.push_back(q.c_str());
    std::vector<int64_t> landed(queries.size());
    test_support::nearest_positions_in_run(batch.data(), batch.size(), landed.data());
    for (size_t q = 0; q < queries.size(); ++q) {
        const int64_t want = index_test::plain_halving(sorted, queries[q]);
        IndexRecord r = test_support::nearest_in_run(queries[q].c_str());
        ASSERT_EQ(r.line_offset(), got[static_cast<size_t>(want)].offset) << queries[q] << " length " << length;
        ASSERT_EQ(landed[q], want) << "side by side: " << queries[q];
    }
}

TEST(FindNearest, AgreesWithThePlainSearchOnDuplicatesAndLongKeys) {
    check_lookups("8");
    check_lookups("20");
}

// Values handed out by an adversary during the sort, so that every pivot
// is as bad as it can be: the keys then make the plain steps quadratic.
std::vector<std::string> pivot_killer(int n) {
    const int gas = n;
    // Each item starts at n, above every value that will be handed out. When two such items meet,
    // one is fixed at the next value from 0 up. A fixed value stays, and later ones are larger, so
    // answers already given remain true and sorting the finished keys repeats the same
    // comparisons.
    std::vector<int> value(static_cast<size_t>(n), gas);
    int solid = 0;
    int candidate = 0;
    reference_sort(n, [&](int x, int y) {
        // The item last seen undecided against a fixed one is probably the pivot, so it is fixed
        // first and gets a low value, which makes the split lopsided. For n = 3, item 0 gets 0,
        // the pivot 1 gets 1, and item 2 keeps 3.
        if (value[static_cast<size_t>(x)] == gas && value[static_cast<size_t>(y)] == gas)
            value[static_cast<size_t>(x == candidate ? x : y)] = solid++;
        if (value[static_cast<size_t>(x)] == gas)
            candidate = x;
        else if (value[static_cast<size_t>(y)] == gas)
            candidate = y;
        return (value[static_cast<size_t>(x)] > value[static_cast<size_t>(y)]) -
               (value[static_cast<size_t>(x)] < value[static_cast<size_t>(y)]);
    });
    std::vector<std::string> keys;
    for (int v : value) {
        char text[16];
        // Padding to seven digits makes byte order agree with numeric order and keeps the whole
        // number within the eight-byte prefix.
        std::snprintf(text, sizeof text, "%07d", v);
        keys.push_back(text);
    }
    return keys;
}

TEST(SortIndex, AdversarialOrdersStayWithinTheWorkBound) {
    const int n = 3000;
    uint64_t log2n = 11;
    const uint64_t bound = 4ull * n * (log2n + 2);
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        bool falls_back;
    };
    std::vector<Case> cases;
    cases.push_back({"pivot killer", pivot_killer(n), true});
    std::vector<std::string> equal(n, "same"), ascending, descending;
    for (int k = 0; k < n; ++k) {
        char text[16];
        std::snprintf(text, sizeof text, "%07d", k);
        ascending.push_back(text);
    }
    descending.assign(ascending.rbegin(), ascending.rend());
    cases.push_back({"all equal", equal, false});
    cases.push_back({"ascending", ascending, false});
    cases.push_back({"descending", descending, false});
    for (const Case& c : cases) {
        std::map<int, int> load_index;
        TempDir dir;
        std::vector<Loaded> got;
        {
            const ScopedTuning pivot_steps(Tuning {.pivot_sort = true});
            got = build(dir, scan_of(c.keys, load_index));
        }
        const SortReport& report = last_sort_report();
        EXPECT_EQ(report.bounded_fallback, c.falls_back) << c.name;
        // Given up at the bound: at most one partition scan beyond it.
        EXPECT_LE(report.comparisons, bound + n + 2) << c.name;
        ASSERT_EQ(got.size(), c.keys.size());
        for (size_t k = 1; k < got.size(); ++k) {
            ASSERT_LE(got[k - 1].key, got[k].key) << c.name << " at " << k;
            if (c.falls_back && got[k - 1].key == got[k].key) {
                ASSERT_LT(load_index[got[k - 1].offset], load_index[got[k].offset]) << "equal keys in load order";
            }
        }
    }
}

// What a sorted index holds and what its searches give: the arrays the
// main loop reads and the landing of every query.
struct SortedIndex {
    std::vector<Loaded> records;
    std::vector<uint64_t> prefixes, tree;
    std::vector<uint32_t> offsets;
    std::vector<int64_t> landings;
    bool by_distinct_prefixes = false;
    SortReport report;
};

SortedIndex sorted_index(const TempDir& dir, const std::string& scan, const std::vector<std::string>& options,
                         const std::vector<std::string>& queries, bool pivot) {
    SortedIndex got;
    {
        Tuning t = tuning();
        t.pivot_sort = pivot;
        const ScopedTuning pivot_steps(t);
        got.records = build(dir, scan, options);
    }
    const ScanIndex& index = run_state().index;
    got.prefixes.assign(index.sorted_prefixes.begin(), index.sorted_prefixes.end());
    got.offsets.assign(index.sorted_offsets.begin(), index.sorted_offsets.end());
    got.tree = index.search_tree;
    got.by_distinct_prefixes = last_sort_report().by_distinct_prefixes;
    got.report = last_sort_report();
    std::vector<const char*> batch;
    for (const std::string& q : queries)
        batch.push_back(q.c_str());
    got.landings.resize(queries.size());
    test_support::nearest_positions_in_run(batch.data(), batch.size(), got.landings.data());
    return got;
}

// The references, the search arrays, every landing and, with_steps, what
// the pivot steps did.
void expect_same_index(const SortedIndex& got, const SortedIndex& want, bool with_steps, const std::string& where) {
    ASSERT_EQ(got.records.size(), want.records.size()) << where;
    for (size_t k = 0; k < got.records.size(); ++k)
        ASSERT_EQ(got.records[k].offset, want.records[k].offset) << where << " entry " << k;
    EXPECT_EQ(got.prefixes, want.prefixes) << where;
    EXPECT_EQ(got.offsets, want.offsets) << where;
    EXPECT_EQ(got.tree, want.tree) << where;
    EXPECT_EQ(got.landings, want.landings) << where;
    if (with_steps) {
        EXPECT_EQ(got.report.comparisons, want.report.comparisons) << where;
        EXPECT_EQ(got.report.restarts, want.report.restarts) << where;
        EXPECT_EQ(got.report.deepest, want.report.deepest) << where;
        EXPECT_EQ(got.report.bounded_fallback, want.report.bounded_fallback) << where;
    }
}

// The order reached by sorting the prefixes is the one the pivot steps
// reach, and keys with equal prefixes go to the pivot steps, whether the
// sample before the sort or the sort by prefixes finds them: the references,
// the search arrays, every landing and what the steps did agree, in both
// storages and on one thread or several.
TEST(SortIndex, DistinctPrefixesGiveWhatThePivotStepsGive) {
    std::mt19937 random(5);
    auto random_keys = [&](int n, int length, const std::string& letters) {
        std::vector<std::string> keys;
        for (int k = 0; k < n; ++k) {
            std::string key;
            for (int c = 0; c < length; ++c)
                key += letters[random() % letters.size()];
            keys.push_back(key);
        }
        return keys;
    };
    auto numbered = [](int n, const std::string& head, bool descending) {
        std::vector<std::string> keys;
        for (int k = 0; k < n; ++k) {
            char text[16];
            std::snprintf(text, sizeof text, "%07d", descending ? n - 1 - k : k);
            keys.push_back(head + text);
        }
        return keys;
    };
    // Distinct keys of many first letters, shuffled: many buckets, filled
    // from runs of pieces on several threads.
    auto spread = [&](int n) {
        std::vector<std::string> keys;
        for (int k = 0; k < n; ++k) {
            char text[16];
            std::snprintf(text, sizeof text, "%c%06d", 'a' + k % 26, k);
            keys.push_back(text);
        }
        std::shuffle(keys.begin(), keys.end(), random);
        return keys;
    };
    // The same with a few keys repeated far apart, so few that a sample
    // misses them: the sort by prefixes meets them.
    auto spread_repeating = [&](int n, int repeats) {
        std::vector<std::string> keys = spread(n);
        for (int r = 0; r < repeats; ++r) keys[n - 1 - r] = keys[static_cast<size_t>(r) * 7];
        return keys;
    };
    struct Case {
        const char* name;
        std::vector<std::string> keys;
        int length;  // /fls=
        bool distinct_prefixes;
    };
    const std::vector<Case> cases = {
        {"random distinct", numbered(6000, "", false), 8, true},
        {"random with duplicates", random_keys(6000, 3, "abc"), 8, false},
        {"pivot killer", pivot_killer(3000), 8, true},
        {"descending", numbered(6000, "", true), 8, true},
        {"long keys, prefixes distinct", random_keys(6000, 14, "abcdefghijklmnopqrstuvwxyz"), 20, true},
        {"long keys sharing their prefix", numbered(6000, "commonpr", false), 20, false},
        {"one key", {"single"}, 8, true},
        {"many first letters", spread(70000), 8, true},
        {"many first letters, two repeated", spread_repeating(70000, 2), 8, false},
    };
    for (Case c : cases) {
        if (std::string(c.name) == "random distinct")
            std::shuffle(c.keys.begin(), c.keys.end(), random);
        std::vector<std::string> queries;
        for (int q = 0; q < 500; ++q) {
            const std::string& k = c.keys[random() % c.keys.size()];
            queries.push_back(q % 3 == 0 ? k : q % 3 == 1 ? k.substr(0, k.size() - 1) : k + "~");
        }
        std::map<int, int> load_index;
        const std::string scan = scan_of(c.keys, load_index);
        const std::vector<std::string> options = {"/fls=" + std::to_string(c.length)};
        for (bool expanded : {false, true}) {
            if (expanded)
                ::setenv(platform::memory_budget::size_variable, std::to_string(4 * (c.keys.size() + 1)).c_str(), 1);
            platform::memory_budget::reset();
            platform::ems::reset();
            for (auto [threads, sample] : {std::pair {1u, Tuning().prefix_sample_keys}, std::pair {4u, Tuning().prefix_sample_keys},
                                           std::pair {1u, size_t {0}}, std::pair {4u, size_t {0}}}) {
                const std::string where = std::string(c.name) + (expanded ? ", expanded" : "") + ", threads " +
                                          std::to_string(threads) + ", sample " + std::to_string(sample);
                const ScopedTuning tuned(
                    Tuning {.sort_task_size = threads > 1 ? 8 : 0, .prefix_sample_keys = sample, .threads = threads});
                TempDir dir;
                const SortedIndex want = sorted_index(dir, scan, options, queries, true);
                EXPECT_EQ(run_state().index.ems_in_use, expanded) << where;
                const SortedIndex got = sorted_index(dir, scan, options, queries, false);
                EXPECT_EQ(got.by_distinct_prefixes, c.distinct_prefixes && c.keys.size() > 1) << where;
                ASSERT_EQ(got.records.size(), c.keys.size()) << where;
                expect_same_index(got, want, !got.by_distinct_prefixes, where);
                // The line offsets beside the prefixes are the records'.
                ASSERT_EQ(got.offsets.size(), got.records.size()) << where;
                for (size_t k = 0; k < got.records.size(); ++k)
                    ASSERT_EQ(got.offsets[k], static_cast<uint32_t>(got.records[k].offset)) << where << " entry " << k;
            }
            ::unsetenv(platform::memory_budget::size_variable);
            platform::memory_budget::reset();
            platform::ems::reset();
        }
    }
}

// The first partitions made by all the threads together leave the order of
// the one thread: keys repeated many times, in runs and scattered, of mixed
// case and with spaces (/c, /s), longer than their prefixes (/fls=12), in
// both storages. Compared whole: the references, the search arrays and what
// the steps did.
TEST(SortIndex, TopPartitionsOnEveryThreadLeaveTheOneThreadOrder) {
    std::mt19937 random(29);
    const std::vector<std::string> names = {"Alpha", "alpha", "ALPHA.ZIP", "alphabetsoup", "alphabetsoUP", "b",
                                            "B", "gamma 1", "gamma1", "mmmmmmmmmmmm", "mmmmmmmmmmmn", "zz top",
                                            "Zz", "abcdefghijkl", "abcdefghijk"};
    std::string scan;
    for (int k = 0; k < 6000;) {
        // A run of one name, or a name of its own.
        const std::string& name = names[random() % names.size()];
        for (int end = std::min(6000, k + (random() % 4 == 0 ? 1 + static_cast<int>(random() % 90) : 1)); k < end; ++k)
            scan += (random() % 9 == 0 ? " " : "") + name + " line " + std::to_string(k) + "\n";
    }
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"/fls=12", "/fli=12"}, {"/s"}, {"/c"}, {"/fls=12", "/fli=12", "/s", "/c"}};
    for (bool expanded : {false, true}) {
        if (expanded) ::setenv(platform::memory_budget::size_variable, std::to_string(4 * 6001).c_str(), 1);
        for (const std::vector<std::string>& options : option_sets) {
            std::string where = expanded ? "expanded" : "conventional";
            for (const std::string& o : options) where += " " + o;
            auto sorted_on = [&](unsigned threads) {
                platform::memory_budget::reset();
                platform::ems::reset();
                const ScopedTuning tuned(Tuning {.sort_task_size = 16, .threads = threads, .pivot_sort = true});
                TempDir dir;
                SortedIndex got = sorted_index(dir, scan, options, {"alpha", "b", "zz"}, true);
                EXPECT_EQ(run_state().index.ems_in_use, expanded) << where;
                return got;
            };
            const SortedIndex one = sorted_on(1);
            ASSERT_FALSE(one.report.bounded_fallback) << where;
            for (unsigned threads : {2u, 5u, 8u}) {
                expect_same_index(sorted_on(threads), one, true, where + ", " + std::to_string(threads) + " threads");
            }
        }
        ::unsetenv(platform::memory_budget::size_variable);
        platform::memory_budget::reset();
        platform::ems::reset();
    }
}

}  // namespace
