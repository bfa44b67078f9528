/*
 * Compares rendered text byte for byte: control bytes must come out in printable form, and an
 * error detail may keep just the line end that closes it.
 */
#include "core/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(VisibleText, ControlBytesShowAndEveryOtherByteStays) {
    std::string every;
    for (int c = 0; c < 256; ++c) every += static_cast<char>(c);
    std::string expected;
    // '@' + 13 is 'M', so a carriage return shows as ^M.
    for (int c = 0; c < 0x20; ++c) expected += std::string("^") + static_cast<char>('@' + c);
    for (int c = 0x20; c < 0x7F; ++c) expected += static_cast<char>(c);
    expected += "^?";
    const char* const hex = "0123456789abcdef";
    for (int c = 0x80; c < 0xA0; ++c) expected += std::string("\\x") + hex[c >> 4] + hex[c & 15];
    for (int c = 0xA0; c < 0x100; ++c) expected += static_cast<char>(c);
    EXPECT_EQ(visible_text(every), expected);
    EXPECT_EQ(visible_text(""), "");
}

// The line end is a final \n with at most one \r before it; a \r alone is shown.
TEST(VisibleText, AnErrorDetailKeepsOnlyItsLineEnd) {
    struct Case {
        std::string detail;
        std::string shown;
    } cases[] = {
        {"/zap\r\n", "/zap\r\n"},
        {"/zap\n", "/zap\n"},
        {"/zap\r", "/zap^M"},
        {"/zap\n\n", "/zap^J\n"},
        {"/zap\r\r\n", "/zap^M\r\n"},
        {"a\r\nb", "a^M^Jb"},
        {"\x1b]2;x\x07\r\n", "^[]2;x^G\r\n"},
        {"\n", "\n"},
        {"", ""},
    };
    // The failure message prints the detail escaped, as the cases hold raw control bytes.
    for (const Case& c : cases) EXPECT_EQ(visible_detail(c.detail), c.shown) << testing::PrintToString(c.detail);
}

}  // namespace
