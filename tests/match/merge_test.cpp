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
#include "support/test_support.h"

namespace {

struct Counts {
    uint32_t exact = 0;
    uint32_t fuzzy = 0;
    uint32_t written = 0;
    bool operator==(const Counts&) const = default;
};

void PrintTo(const Counts& c, std::ostream* os) {
    *os << "{exact " << c.exact << ", fuzzy " << c.fuzzy << ", written " << c.written << "}";
}

struct Case {
    const char* name;
    std::string scan;                  // the scan file
    std::string line;                  // the input line as read, line end included
    std::vector<std::string> options;  // as on the command line
    std::string expected;              // the line written, without its CR LF
    Counts counts;
};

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

const std::string orchard_scan = "ORCHARD.ZIP    48213  03-01-91   Orchard planner: tree spacing and yields\r\n";
const std::string orchard_line = "ORCHARD  ZIP     48213 03-15-91\r\n";
const std::string orchard_comment = "Orchard planner: tree spacing and yields";
const std::string orchard_merged = "ORCHARD  ZIP     48213 03-15-91  " + orchard_comment;
const std::string occupied = "ORCHARD  ZIP     48213 03-15-91  old text that is quite long";
const std::string at_offset = "ORCHARD" + std::string(25, ' ') + "|";  // exactly 33 characters
const std::string long_line = "ORCHARD" + std::string(593, 'x');
const std::string dots = "ORCHARD" + std::string(240, '.');
std::string spaces(size_t n) { return std::string(n, ' '); }

const Case cases[] = {
    // Matches, counted and marked as asked.
    {"exact", orchard_scan, orchard_line, {}, orchard_merged, {1, 0, 1}},
    {"exact marked", orchard_scan, orchard_line, {"/ie"},
     "ORCHARD  ZIP     48213 03-15-91 >" + orchard_comment, {1, 0, 1}},
    {"exact not marked as fuzzy", orchard_scan, orchard_line, {"/if"}, orchard_merged, {1, 0, 1}},
    {"fuzzy marked", orchard_scan, "ORCHART  ZIP     48213 03-15-91\r\n", {"/if", "/ie"},
     "ORCHART  ZIP     48213 03-15-91 *" + orchard_comment, {0, 1, 1}},
    {"fuzzy below the threshold", orchard_scan, "ORCHART  ZIP     48213 03-15-91\r\n", {"/f=90"},
     "ORCHART  ZIP     48213 03-15-91", {0, 0, 0}},
    // Lines that are not looked up go out as they came.
    {"empty line", orchard_scan, "\r\n", {}, "", {0, 0, 0}},
    {"blank before the name", orchard_scan, " ORCHARD\r\n", {}, " ORCHARD", {0, 0, 0}},
    {"star before the name", orchard_scan, "*ORCHARD\n", {}, "*ORCHARD", {0, 0, 0}},
    {"full stop before the name", orchard_scan, ".ORCHARD\n", {}, ".ORCHARD", {0, 0, 0}},
    {"tilde before the name", orchard_scan, "~ORCHARD\n", {}, "~ORCHARD", {0, 0, 0}},
    {"shorter than the filename offset", orchard_scan, "AB\n", {"/foi=10"}, "AB", {0, 0, 0}},
    // Stripping spaces looks up an empty field, which only threshold 0 takes.
    {"stripped empty field", orchard_scan, " X\n", {"/s"}, " X", {0, 0, 0}},
    {"stripped empty field at threshold 0", orchard_scan, " X\n", {"/s", "/f=0"},
     " X" + spaces(31) + orchard_comment, {0, 1, 1}},
    // Keys are lower-cased unless case-sensitive.
    {"case-sensitive", "orchard.zip" + spaces(22) + "lower\n", orchard_line, {"/c"},
     "ORCHARD  ZIP     48213 03-15-91", {0, 0, 0}},
    {"folded case", "orchard.zip" + spaces(22) + "lower\n", orchard_line, {},
     "ORCHARD  ZIP     48213 03-15-91  lower", {1, 0, 1}},
    // An occupied slot: the match counts, the line is kept unless
    // overwriting; a shorter new comment leaves the old tail.
    {"occupied slot", orchard_scan, occupied + "\r\n", {}, occupied, {1, 0, 0}},
    {"occupied slot overwritten", "ORCHARD.ZIP" + spaces(22) + "New\r\n", occupied + "\r\n", {"/o"},
     "ORCHARD  ZIP     48213 03-15-91  New text that is quite long", {1, 0, 1}},
    // Columns.
    {"scan line ending before the comment", "ORCHARD.ZIP   short\r\n", "ORCHARD\n", {"/ie"},
     "ORCHARD" + spaces(25) + ">  ", {1, 0, 1}},
    {"one-character comment", "ORCHARD.ZIP" + spaces(22) + "Q\n", "ORCHARD\n", {},
     "ORCHARD" + spaces(26) + "Q ", {1, 0, 1}},
    {"line of exactly the offset", orchard_scan, at_offset + "\n", {"/ie"},
     at_offset.substr(0, 32) + ">" + orchard_comment, {1, 0, 1}},
    {"comment cut at its length", orchard_scan, "ORCHARD\n", {"/cls=7"}, "ORCHARD" + spaces(26) + "Orchard",
     {1, 0, 1}},
    {"comment offset 0, the name in the slot", orchard_scan, "ORCHARD\n", {"/coo=1", "/ie"}, "ORCHARD",
     {1, 0, 0}},
    {"comment offset 0 overwritten, no mark", orchard_scan, "ORCHARD\n", {"/coo=1", "/ie", "/o"}, orchard_comment,
     {1, 0, 1}},
    {"tabs expanded in the scan line", "ORCHARD\t\t\t\t Tabbed comment\n", "ORCHARD\n", {},
     "ORCHARD" + spaces(26) + "Tabbed comment", {1, 0, 1}},
    {"far offsets and lengths", dots + "\n", "ORCHARD\n", {"/coo=251", "/cos=1", "/cls=250", "/fli=250", "/ie"},
     "ORCHARD" + spaces(242) + ">" + (dots + "\n").substr(0, 247), {1, 0, 1}},
    // The whole line counts; only its line end is cut.
    {"a line longer than a read", orchard_scan, long_line + "\n", {}, long_line, {0, 1, 0}},
    {"carriage returns inside the line", orchard_scan, "ORCHARD\rinner\r\r\n", {},
     "ORCHARD\rinner\r" + spaces(19) + orchard_comment, {1, 0, 1}},
    // No record to land on.
    {"empty index", " no filename here\n", orchard_line, {}, "ORCHARD  ZIP     48213 03-15-91", {0, 0, 0}},
};

TEST(Merge, EachLineIsWrittenOnceAsTheCaseSays) {
    test_support::TempDir dir;
    for (const Case& c : cases) {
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
