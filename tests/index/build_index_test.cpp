/*
 * Feeds small scan texts through the index build and checks the keys, line offsets and record
 * counts that come out, plus the line count that sizes the index beforehand. Results are expected
 * in key order, not file order. Options such as /fos are 1-based columns, while the settings
 * filled in directly by the randomized test are 0-based. Record counts are read from the shared
 * run state, so each such check has to follow the build it belongs to.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "index/count_lines.h"
#include "index/records.h"
#include "index/index_test_support.h"
#include "run/run_state.h"

namespace {

using index_test::build;
using index_test::Loaded;
using test_support::TempDir;

std::vector<std::string> keys_of(const std::vector<Loaded>& records) {
    std::vector<std::string> keys;
    for (const Loaded& r : records) keys.push_back(r.key);
    return keys;
}

// The count is of reads, including the one that meets the end of the file, so it can exceed the
// number of lines: an empty file gives 1 and "a\n" gives 2.
TEST(CountLines, CountsReadsOfAt254Characters) {
    struct Case {
        std::string bytes;
        uint32_t expected;
    } cases[] = {
        {"", 1},
        {"a\n", 2},
        {"a\nb", 2},
        {"a\nb\nc\n", 4},
        {std::string(299, 'x') + "\n", 3},  // 254 + 46, then the read at the end
        {std::string(254, 'x'), 2},          // a full read, then one that meets the end
        {std::string(253, 'x') + "\n", 2},
        {"a\n\x1A", 2},  // the end-of-file mark is not a line
        {"a\x1A\n", 2},  // but only as the very last byte
        {"\x1A", 1},
    };
    TempDir dir;
    for (const Case& c : cases) {
        test_support::fresh_run();
        test_support::write_file(dir.file("f"), c.bytes);
        platform::InputFile f;
        ASSERT_TRUE(f.open(dir.file("f"), true));
        testing::internal::CaptureStdout();
        EXPECT_EQ(count_lines(f, run_state().progress()), c.expected) << testing::PrintToString(c.bytes.substr(0, 20));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Analyzing file\n");
        EXPECT_TRUE(f.eof());
    }
}

TEST(BuildIndex, KeysAreFilenameRunsLowerCasedUnlessCaseSensitive) {
    TempDir dir;
    // The lines take 21 and 24 bytes with their line ends, so the third starts at offset 45. The
    // second starts with a blank, so its filename run is empty and it yields no record.
    const std::string scan = "FOO.ZIP   A comment\r\n ZZZ.ZIP leading blank\r\nB~1 tilde ends the run\r\n";
    std::vector<Loaded> r = build(dir, scan);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].key, "b");
    EXPECT_EQ(r[0].offset, 45);
    EXPECT_EQ(r[1].key, "foo");
    EXPECT_EQ(r[1].offset, 0);
    EXPECT_EQ(keys_of(build(dir, scan, {"/c"})), (std::vector<std::string> {"B", "FOO"}));
}

TEST(BuildIndex, StripSpacesTakesTheWholeFieldWithoutSpacesOrLineEnd) {
    TempDir dir;
    // The field stops before "rest", so the first key is "foo.zip". The empty third line still
    // gives a record here, with an empty key that sorts first.
    std::vector<Loaded> r = build(dir, " FOO.ZIP rest\r\nAB\r\n\nX Y Z\n", {"/s"});
    EXPECT_EQ(keys_of(r), (std::vector<std::string> {"", "ab", "foo.zip", "xyz"}));
}

TEST(BuildIndex, FieldBeyondTheLine) {
    TempDir dir;
    const std::string scan = "0123456789ABCDEFG\nshort\n";
    // Column 11 is the "A" after ten digits. "short" ends before that column and gives no record,
    // whereas with /s it gives an empty key.
    EXPECT_EQ(keys_of(build(dir, scan, {"/fos=11"})), (std::vector<std::string> {"abcdefg"}));
    EXPECT_EQ(keys_of(build(dir, scan, {"/fos=11", "/s"})), (std::vector<std::string> {"", "abcdefg"}));
    // Far offsets and lengths stay inside the buffer.
    EXPECT_EQ(keys_of(build(dir, scan, {"/fos=251", "/fls=250", "/s"})), (std::vector<std::string> {"", ""}));
    // Nothing of a line before, its tabs expanded or its key, is left for
    // a shorter line to find.
    EXPECT_EQ(keys_of(build(dir, "\tABCDEFG\nab\n", {"/fos=11", "/s"})), (std::vector<std::string> {"", "cdefg"}));
    // Three tabs fill 24 columns, so column 30 holds "F" and the line ends after "G", one short of
    // the requested three characters.
    EXPECT_EQ(keys_of(build(dir, "\t\t\tABCDEFG\nab\n", {"/fos=30", "/fls=3"})), (std::vector<std::string> {"fg"}));
}

TEST(BuildIndex, TabsAreExpandedBeforeTheFieldIsTaken) {
    TempDir dir;
    EXPECT_EQ(keys_of(build(dir, "\tNAME.ZIP x\n", {"/fos=9"})), (std::vector<std::string> {"name"}));
    // Column 2 is a blank only once the tab is expanded; in the raw line it would be the "N" and
    // give a key.
    EXPECT_EQ(keys_of(build(dir, "\tNAME.ZIP x\n", {"/fos=2"})), (std::vector<std::string> {}));
}

// The load's buffer, line after line, against the key of each line in a
// fresh zero-filled buffer: whatever a line before left behind, and
// wherever the tabs are, the keys agree.
TEST(ScanLineBuffer, TakesTheKeyThatAFreshCopyOfTheLineGives) {
    std::mt19937 random(17);
    const char pieces[] = {'A', 'b', 'Z', ' ', ' ', '\t', '.', '~', '\r', '\n', '\0', 'x', '9', '\x81'};
    for (int set = 0; set < 300; ++set) {
        Settings s;
        // Mostly offsets of 0..11, but a quarter of the draws reach up to 259, past the 249
        // characters kept of a line.
        s.scan_name_offset = static_cast<int16_t>(random() % 4 == 0 ? random() % 260 : random() % 12);
        s.scan_name_length = static_cast<int16_t>(1 + (random() % 4 == 0 ? random() % 250 : random() % 14));
        s.strip_spaces = random() % 2 == 0;
        s.case_sensitive = random() % 3 == 0;
        s.tab_width = static_cast<int8_t>(1 + random() % 8);
        s.smart.entries_only = random() % 5 == 0;
        // One buffer serves all 60 lines of a set, so that remains of a longer line can meet a
        // shorter one.
        ScanLineBuffer buffer(s);
        for (int k = 0; k < 60; ++k) {
            std::string line;
            const size_t length = random() % 3 == 0 ? random() % 400 : random() % 40;
            for (size_t i = 0; i < length; ++i) line += pieces[random() % sizeof pieces];
            char fresh[scan_line_buffer_size];
            load_scan_line(fresh, line.data(), line.size());
            const int fresh_length = take_scan_key(fresh, s);
            const int length_taken = buffer.take_key(line.data(), line.size());
            ASSERT_EQ(length_taken, fresh_length) << "set " << set << ", line " << k;
            if (fresh_length != 0) {
                // The key is read in place, at the field's offset within the line buffer. When the
                // length is 0, only the lengths are compared.
                ASSERT_STREQ(buffer.line() + s.scan_name_offset, fresh + s.scan_name_offset)
                    << "set " << set << ", line " << k << ": " << testing::PrintToString(line);
            }
        }
    }
}

TEST(BuildIndex, ALongLineIsSeenAsItsFirst249CharactersAndTheLastLineCounts) {
    TempDir dir;
    std::string longer = "LONG" + std::string(296, ' ') + "\n";
    // The tail of the long line holds a name-like text: it gives no record.
    longer.replace(260, 4, "TAIL");
    std::vector<Loaded> r = build(dir, longer + "LAST");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].key, "last");
    // The long line is 4 + 296 + 1 = 301 bytes, so offsets count the whole line although only its
    // start is seen.
    EXPECT_EQ(r[0].offset, 301);
    EXPECT_EQ(r[1].key, "long");
    // Reading this file takes three reads (254, 47 and 4 bytes), but after the build the counter
    // holds the records actually stored.
    EXPECT_EQ(run_state().counters.scan_records, 2u);

    r = build(dir, std::string(250, 'N') + "\n", {"/s", "/fos=245", "/fls=10"});
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].key, "nnnnn") << "positions 244..248 of the first 249 characters";
}

TEST(BuildIndex, EmptyScanFileGivesAnEmptyIndex) {
    TempDir dir;
    EXPECT_TRUE(build(dir, "").empty());
    EXPECT_EQ(run_state().counters.scan_records, 0u);
    EXPECT_TRUE(build(dir, "\x1A").empty());
}

}  // namespace
