/*
 * Checks the score of two keys against worked values, then checks the variant that takes keys
 * packed into 64-bit integers against the plain one on random pairs.
 */
#include <gtest/gtest.h>

#include "text/score.h"

#include <cstdint>
#include <random>
#include <string>

namespace {

// Equal positions times 100 over the longer length, rounded down: "orchard" and "orchart" share 6
// of 7, giving 85.
TEST(MatchScore, CountsEqualBytesAtEqualPositionsOverTheLongerLength) {
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"orchard", "orchard", 100}, {"orchard", "orchart", 85}, {"readme", "read", 66}, {"abc", "xbc", 66},
        {"abc", "abcdef", 50},       {"", "", 0},               {"abc", "", 0},        {"ABC", "abc", 0},
        {"abcd", "dcba", 0},         {"a", "a", 100},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(match_score(c.a, c.b), c.expected) << c.a << " / " << c.b;
        EXPECT_EQ(match_score(c.b, c.a), c.expected) << "order must not matter";
    }
}

// The keys as prefixes give the score their spelled-out bytes give: keys of
// 0 to 8 bytes over a small alphabet (so that many bytes agree), high bytes
// among them.
TEST(MatchScore, PrefixesScoreAsTheirKeysDo) {
    // The fixed seed makes a failing pair come back on the next run.
    std::mt19937 random(7);
    const char alphabet[] = {'a', 'b', 'c', '.', '\x80', '\xFF'};
    auto key = [&] {
        std::string k(random() % 9, ' ');
        for (char& c : k) c = alphabet[random() % sizeof alphabet];
        return k;
    };
    auto prefix = [](const std::string& k) {
        uint64_t p = 0;
        // The first byte lands on top and short keys are padded with zeros: "ab" becomes
        // 0x6162000000000000. Without the cast, a signed high byte would spread ones over the
        // bytes before it.
        for (size_t i = 0; i < 8; ++i) p = p << 8 | (i < k.size() ? static_cast<uint8_t>(k[i]) : 0);
        return p;
    };
    for (int n = 0; n < 200000; ++n) {
        const std::string a = key();
        // Every third pair makes b a leading part of a, possibly empty or whole, so keys differing
        // only in length are well covered.
        const std::string b = n % 3 == 0 ? a.substr(0, random() % (a.size() + 1)) : key();
        ASSERT_EQ(match_score_of_prefixes(prefix(a), prefix(b)), match_score(a.data(), a.size(), b.data(), b.size()))
            << '"' << a << "\" / \"" << b << '"';
    }
}

}  // namespace
