// Sizes in the environment and the conventional heap's budget.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>

#include "platform/env_size.h"
#include "platform/memory_budget.h"

namespace {

namespace budget = platform::memory_budget;

// For a text that is not valid, bytes is only a filler: the test then expects the output variable
// to be left untouched.
struct SizeText {
    const char* text;
    bool valid;
    uint64_t bytes;
};

// GoogleTest finds this by argument-dependent lookup, so a failing parameter shows its quoted text
// instead of raw bytes.
void PrintTo(const SizeText& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class SizeParsing : public ::testing::TestWithParam<SizeText> {};

TEST_P(SizeParsing, ReadsBytesOrKOrM) {
    const SizeText& c = GetParam();
    // No row expects 12345, so finding it afterwards proves that a refused text wrote nothing.
    uint64_t bytes = 12345;
    EXPECT_EQ(platform::parse_size(c.text, bytes), c.valid) << c.text;
    EXPECT_EQ(bytes, c.valid ? c.bytes : 12345u) << c.text;
}

// The suffixes count in powers of 1024: 640K is 640 * 1024 = 655360. They must be capitals and
// come last, so 640k and 10KB are refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, SizeParsing,
    ::testing::Values(SizeText {"100", true, 100}, SizeText {"0", true, 0}, SizeText {"640K", true, 655360},
                      SizeText {"32M", true, 33554432}, SizeText {"007", true, 7},
                      SizeText {"18446744073709551615", true, UINT64_MAX},
                      SizeText {"18446744073709551616", false, 0},  // beyond 64 bits
                      SizeText {"17592186044416M", false, 0},       // 2^44 M overflows
                      SizeText {"", false, 0}, SizeText {"K", false, 0}, SizeText {"640k", false, 0},
                      SizeText {"1G", false, 0}, SizeText {"1.5M", false, 0}, SizeText {" 100", false, 0},
                      SizeText {"100 ", false, 0}, SizeText {"+100", false, 0}, SizeText {"-1", false, 0},
                      SizeText {"10KB", false, 0}, SizeText {"0x100", false, 0}));

TEST(SizeParsing, NullIsNoSize) {
    uint64_t bytes = 1;
    EXPECT_FALSE(platform::parse_size(nullptr, bytes));
}

class MemoryBudget : public ::testing::Test {
protected:
    // The variable goes before the reset, so that the next test cannot pick up a size left by this
    // one.
    void TearDown() override {
        ::unsetenv(budget::size_variable);
        budget::reset();
    }
    // The budget keeps the size it has read, so the reset must follow the change; nullptr stands
    // for an unset variable.
    void use(const char* value) {
        if (value == nullptr)
            ::unsetenv(budget::size_variable);
        else
            ::setenv(budget::size_variable, value, 1);
        budget::reset();
    }
};

TEST_F(MemoryBudget, FixedHeapLosesWhatIsTaken) {
    use("1K");
    ASSERT_TRUE(budget::bounded());
    EXPECT_EQ(budget::heap_size(), 1024u);
    EXPECT_EQ(budget::free_bytes(), 1024u);
    EXPECT_TRUE(budget::take(400));
    EXPECT_EQ(budget::free_bytes(), 624u);
    EXPECT_FALSE(budget::take(625));  // refused, nothing taken
    EXPECT_EQ(budget::free_bytes(), 624u);
    EXPECT_TRUE(budget::take(624));
    EXPECT_EQ(budget::free_bytes(), 0u);
    EXPECT_TRUE(budget::take(0));
    EXPECT_FALSE(budget::take(1));
    EXPECT_EQ(budget::taken(), 1024u);
}

TEST_F(MemoryBudget, WithoutASizeTheMachineDecides) {
    // The cast lets the list deduce one element type, which a bare nullptr beside string literals
    // would prevent. Texts that do not parse behave like an unset variable.
    for (const char* value : {static_cast<const char*>(nullptr), "lots", "640k"}) {
        use(value);
        EXPECT_FALSE(budget::bounded()) << (value ? value : "unset");
        EXPECT_GT(budget::free_bytes(), 0u);
        EXPECT_TRUE(budget::take(1u << 30));  // no fixed bound to refuse it
    }
}

TEST_F(MemoryBudget, ResetReadsTheEnvironmentAgain) {
    use("100");
    EXPECT_TRUE(budget::take(60));
    ::setenv(budget::size_variable, "200", 1);
    // Still 100 - 60: the new value goes unseen until the reset.
    EXPECT_EQ(budget::free_bytes(), 40u);  // read once per run
    budget::reset();
    // The full 200 shows that the reset also forgets the 60 bytes taken.
    EXPECT_EQ(budget::free_bytes(), 200u);
}

}  // namespace
