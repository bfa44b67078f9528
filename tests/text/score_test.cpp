#include <gtest/gtest.h>

#include "text/score.h"

namespace {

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

}  // namespace
