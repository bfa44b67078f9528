/*
 * Checks the line helpers against tables of literal cases, then checks name_run_length_within
 * against name_run_length on generated bytes. The tables copy each text into a local buffer,
 * because most of these helpers edit the line in place. The generated bytes come from a fixed
 * seed, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text/line_helpers.h"

namespace {

// Colons and backslashes count as filename characters, while a blank, asterisk, period, tilde,
// 0x7F or higher byte stops the run. C:\DL\X.ZIP thus gives 7, up to the period, although 12 are
// allowed.
TEST(NameRunLength, StopsAtTheFirstNonFilenameCharacter) {
    struct Case {
        std::string text;
        int maximum;
        int expected;
    } cases[] = {
        {"FOO.ZIP", 8, 3},      {"LONGFILENAME", 8, 8}, {" FOO", 8, 0},          {"*.ZIP", 8, 0},
        {"", 8, 0},             {"ABC~1", 8, 3},        {"C:\\DL\\X.ZIP", 12, 7}, {"ABC\xE9X", 8, 3},
        {"A\x7F", 8, 1},        {"NAME\r\n", 8, 4},     {"!$#:-_", 8, 6},         {std::string(200, 'A'), 250, 200},
    };
    for (const Case& c : cases) {
        // Zero-filled and longer than the largest maximum, so the copied text ends in NUL and the
        // measuring stays inside.
        char buffer[300] = {};
        std::memcpy(buffer, c.text.data(), c.text.size());
        EXPECT_EQ(name_run_length(buffer, c.maximum), c.expected) << c.text;
    }
    char zeros[16] = {};
    EXPECT_EQ(name_run_length(zeros + 4, 8), 0) << "past the end of a zero-filled line";
}

// A carriage return inside the text is closed up like a blank and does not cut the line: E, CR,
// DITOR becomes EDITOR.
TEST(RemoveSpacesAndLineBreaks, ClosesEveryGap) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {{"FOO  ZIP ", "FOOZIP"}, {"   ", ""}, {"NOSPACE", "NOSPACE"}, {" A B C ", "ABC"}, {"", ""},
                 {"AB\r\r\n", "AB"}, {"E\rDITOR\r\n", "EDITOR"}, {"   \rAB\n", "AB"}, {"\n\r \r", ""}};
    for (const Case& c : cases) {
        char buffer[32];
        std::strcpy(buffer, c.in);
        remove_spaces_and_line_breaks(buffer);
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
}

TEST(ReplaceFirst, ThePairCutsALineAtItsFirstLineFeedThenItsFirstCarriageReturn) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"NAME  comment\r\n", "NAME  comment"}, {"NAME\n", "NAME"}, {"NAME", "NAME"}, {"AB\rCD\r\n", "AB"}, {"", ""},
    };
    for (const Case& c : cases) {
        char buffer[32];
        std::strcpy(buffer, c.in);
        // For AB, CR, CD, CR, LF the first call drops the line feed and the second ends the string
        // after AB.
        replace_first(buffer, '\n', '\0');
        replace_first(buffer, '\r', '\0');
        EXPECT_STREQ(buffer, c.out);
    }
}

// With width 4, AB and a tab reach column 4 with two blanks, then C and a tab reach column 8 with
// three. A tab already on a stop moves a full width.
TEST(ExpandTabs, MovesToTheNextStopBeyondThePosition) {
    struct Case {
        int width;
        std::string in;
        std::string out;
    } cases[] = {
        {8, "A\tB", "A       B"},
        {8, "\t", std::string(8, ' ')},
        {8, "ABCDEFGH\tX", "ABCDEFGH" + std::string(8, ' ') + "X"},
        {8, "\t\t", std::string(16, ' ')},
        {1, "A\t\tB", "A  B"},
        {4, "AB\tC\t", "AB  C   "},
        {127, "\tX", std::string(127, ' ') + "X"},
    };
    for (const Case& c : cases) {
        char buffer[256] = {};
        std::memcpy(buffer, c.in.data(), c.in.size());
        expand_tabs(buffer, c.width);
        EXPECT_EQ(std::string(buffer), c.out) << "width " << c.width;
    }
}

TEST(ExpandTabs, CutsTheResultAfter249CharactersAndWritesNothingBeyond) {
    char buffer[300];
    std::memset(buffer, 'Z', sizeof buffer);
    // Forty tabs of width 8 would need 320 characters, well past the limit.
    std::memset(buffer, '\t', 40);
    buffer[40] = '\0';
    expand_tabs(buffer, 8);
    EXPECT_EQ(std::strlen(buffer), 249u);
    EXPECT_EQ(std::string(buffer), std::string(249, ' '));
    // Index 249 holds the closing NUL, so the untouched bytes start at 250.
    for (size_t i = 250; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 'Z') << i;
}

}  // namespace

namespace {

// The run measured eight bytes at a time is the run measured one byte at a
// time: random bytes (filename characters, the ones that stop a run, bytes
// above 0x7F), every length and maximum up to 64, at every alignment, in a
// buffer that ends where the maximum does.
TEST(NameRunLength, EightAtATimeMeasuresWhatOneAtATimeDoes) {
    std::mt19937 rng(5);
    static const char stops[] = {' ', '*', '.', '~', '\x7E', '\x7F', '\x20', '\0', '\r', '\n', '\t', '\x80', '\xFF'};
    for (int maximum = 0; maximum <= 64; ++maximum) {
        for (size_t align = 0; align < 8; ++align) {
            for (int round = 0; round < 40; ++round) {
                // Sized exactly and without a closing NUL, so only the maximum bounds the run and
                // a memory checker can notice a read beyond it.
                std::vector<char> bytes(align + static_cast<size_t>(maximum));
                // Runs of filename characters, now and then a stop; every
                // fourth round none, so that the run meets the maximum.
                const bool whole = round % 4 == 0;
                for (char& c : bytes) {
                    // The second branch gives 0x21 to 0x7D, just short of the tilde. That range
                    // still holds the asterisk and the period, which whole rounds replace below.
                    c = !whole && rng() % 12 == 0 ? stops[rng() % sizeof stops]
                                                  : static_cast<char>(0x21 + rng() % (0x7E - 0x21));
                    if (whole && (c == '*' || c == '.')) c = '_';
                }
                const char* text = bytes.data() + align;
                ASSERT_EQ(name_run_length_within(text, maximum), name_run_length(text, maximum))
                    << "maximum " << maximum << ", align " << align;
            }
        }
    }
    // Tries each byte value alone, including those the random lines may have missed.
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        EXPECT_EQ(name_run_length_within(&c, 1), name_run_length(&c, 1)) << "byte " << b;
    }
}

}  // namespace
