// The merge of one input line, case by case: the scan lines indexed, the
// line merged, and the line written with the counters it leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "index/build_index.h"
#include "match/merge.h"
#include "run/command_line.h"
#include "run/driver.h"
#include "run/run_state.h"
#include "support/merge_cases.h"
#include "support/test_support.h"

namespace {

using merge_cases::Case;
using merge_cases::Counts;

// Merges the line over an index of the scan lines, with the options applied
// as the command line applies them; returns the line written.
std::string merge_one(const test_support::TempDir& dir, const Case& c, Counts& counts) {
    RunState& rs = test_support::fresh_run();
    for (const std::string& option : c.options)
        EXPECT_TRUE(apply_option(lower_option(option), option, OptionSource::command_line)) << option;
    finish_settings(rs.settings);
    test_support::write_file(dir.file("scan.lst"), c.scan);
    EXPECT_TRUE(rs.scan_stream.open(dir.file("scan.lst"), true));
    EXPECT_TRUE(rs.temp_stream.open(dir.file("temp"), platform::OutputFile::Mode::truncate));
    learn_listing_layout(rs);
    testing::internal::CaptureStdout();
    build_index(index_phase(run_state()));
    testing::internal::GetCapturedStdout();
    rs.line_buffer.assign_line(c.line.data(), c.line.size(), !c.line.empty() && c.line.back() == '\n');
    merge_current_line(rs, -1);
    rs.temp_stream.close();
    rs.scan_stream.close();
    counts = {rs.counters.exact_matches, rs.counters.fuzzy_matches, rs.counters.lines_written};
    return test_support::read_file(dir.file("temp"));
}

TEST(Merge, EachLineIsWrittenOnceAsTheCaseSays) {
    test_support::TempDir dir;
    for (const Case& c : merge_cases::rows()) {
        SCOPED_TRACE(c.name);
        Counts counts;
        EXPECT_EQ(merge_one(dir, c, counts), c.expected + "\r\n");
        EXPECT_EQ(counts, c.counts);
    }
}

}  // namespace

namespace {

// A comment taken where a block read put the scan line is the comment taken
// from a copy of the line as a positioned read stores it: carriage returns,
// zero bytes, line feeds and tabs anywhere, short and long lines, every
// comment column and length.
TEST(ScanComment, TakenInPlaceIsTakenFromACopy) {
    std::mt19937 random(5);
    const char alphabet[] = "abcXYZ  \r\n\t\0\x1a-";
    size_t in_place = 0;
    size_t with_tabs = 0;
    for (int k = 0; k < 20000; ++k) {
        Settings s;
        s.scan_comment_offset = static_cast<int16_t>(random() % 60);
        s.comment_length = static_cast<int16_t>(1 + random() % 250);
        s.tab_width = static_cast<int8_t>(1 + random() % 12);
        const size_t needed = scan_bytes_needed(s);
        // A line, rare bytes rarer, with more of the file after it.
        std::string bytes(needed + 1 + random() % 40, 'x');
        for (char& c : bytes) c = random() % 8 == 0 ? alphabet[random() % (sizeof alphabet - 1)] : 'a' + random() % 26;
        char copy[scan_line_room];
        std::memset(copy, 0, sizeof copy);
        // What a positioned read of needed bytes stores: cut after a line feed.
        size_t stored = needed;
        const void* lf = std::memchr(bytes.data(), '\n', needed);
        if (lf != nullptr) stored = static_cast<size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
        std::memcpy(copy, bytes.data(), stored);
        const char* expected = nullptr;
        const size_t expected_length = take_scan_comment(s, copy, expected);
        const char* comment = nullptr;
        size_t length = 0;
        if (!scan_comment_in_place(s, bytes.data(), comment, length)) {
            ++with_tabs;
            continue;
        }
        ++in_place;
        ASSERT_EQ(std::string(comment, length), std::string(expected, expected_length))
            << "line " << k << ", comment at " << s.scan_comment_offset << ", length " << s.comment_length;
    }
    EXPECT_GT(in_place, 5000u);
    EXPECT_GT(with_tabs, 1000u);
}

}  // namespace
