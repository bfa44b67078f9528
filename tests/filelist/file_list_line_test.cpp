/*
 * Checks the text of one file list line against a table of names and sizes that share one packed
 * date, comparing whole strings down to the CR LF.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "filelist/file_list.h"

namespace {

TEST(FormatFileListLine, LaysOutNameExtensionSizeAndDate) {
    struct Case {
        const char* name;
        uint64_t size;
        const char* line;
    };
    const uint16_t date = static_cast<uint16_t>((11u << 9) | (3u << 5) | 15u);  // 03-15-91
    // Columns are 8 + 1 + 4 + 1 + 8 wide, so the size of README ends in column 22.
    const Case cases[] = {
        {"ORCHARD.ZIP", 48213, "ORCHARD  ZIP     48213 03-15-91\r\n"},
        {"README", 0, "README               0 03-15-91\r\n"},
        // The last full stop splits; the base keeps the others.
        {"archive.tar.gz", 7, "archive.tar gz          7 03-15-91\r\n"},
        {".profile", 1, "         profile        1 03-15-91\r\n"},
        {"trailing.", 2, "trailing             2 03-15-91\r\n"},
        {"", 3, "                     3 03-15-91\r\n"},
        // Long parts and sizes widen their columns instead of being cut.
        {"longer-name.text", 123456789, "longer-name text 123456789 03-15-91\r\n"},
        {"max.bin", UINT64_MAX, "max      bin  18446744073709551615 03-15-91\r\n"},
    };
    // Starts non-empty and is shared by the cases, so a formatter that appended instead of
    // replacing would fail.
    std::string line = "text of an earlier entry";
    for (const Case& c : cases) {
        format_file_list_line(line, c.name, c.size, date);
        EXPECT_EQ(line, c.line) << c.name;
    }
}

}  // namespace
