// The input side of the file layer: line reads to the real end of a file,
// the end-of-file mark, heads of long lines, and a mapped file cut short.
#include "platform/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/test_support.h"

namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Every line as next_line hands it out, and whether each ended with a line
// feed.
std::vector<std::string> all_lines(platform::InputFile& in, size_t keep = SIZE_MAX) {
    std::vector<std::string> lines;
    platform::LineView line;
    while (in.next_line(line, keep)) lines.emplace_back(line.data, line.size);
    return lines;
}

struct MarkCase {
    const char* label;
    std::string bytes;
    std::vector<std::string> lines;
};

// A 0x1A mark as the file's very last byte belongs to no line; anywhere else
// it is text.
TEST(InputFileLines, TheEndOfFileMarkIsDroppedOnlyAtTheVeryEnd) {
    const std::string long_line(300 * 1024, 'x');  // past the read buffer
    const MarkCase cases[] = {
        {"after the last line feed", "abc\n\x1a", {"abc\n"}},
        {"ending the last line", "abc\r\n" "def\x1a", {"abc\r\n", "def"}},
        {"alone", "\x1a", {}},
        {"inside a line", "a\x1a" "b\n", {"a\x1a" "b\n"}},
        {"twice at the end", "a\n\x1a\x1a", {"a\n", "\x1a"}},
        {"ending a line longer than the buffer", long_line + "\x1a", {long_line}},
        {"no mark", "abc", {"abc"}},
    };
    for (const MarkCase& c : cases) {
        TempDir dir;
        write_file(dir.file("f"), c.bytes);
        platform::InputFile in;
        ASSERT_TRUE(in.open(dir.file("f"), true));
        EXPECT_EQ(all_lines(in), c.lines) << c.label;
        EXPECT_TRUE(in.eof()) << c.label;
        EXPECT_FALSE(in.failed()) << c.label;
    }
}

// A reader that keeps a head gets the head and the whole length, on either
// side of the read buffer's end.
TEST(InputFileLines, AKeptHeadComesWithTheWholeLength) {
    TempDir dir;
    const std::string huge(1 << 20, 'h');
    write_file(dir.file("f"), "short\n" + huge + "\n" + huge);
    platform::InputFile in;
    ASSERT_TRUE(in.open(dir.file("f"), true));
    platform::LineView line;
    ASSERT_TRUE(in.next_line(line, 3));
    EXPECT_EQ(std::string(line.data, line.size), "sho");
    EXPECT_EQ(line.length, 6u);
    ASSERT_TRUE(in.next_line(line, 0));
    EXPECT_EQ(line.size, 0u);
    EXPECT_EQ(line.length, huge.size() + 1);
    EXPECT_TRUE(line.has_line_feed);
    ASSERT_TRUE(in.next_line(line, 249));
    EXPECT_EQ(std::string(line.data, line.size), huge.substr(0, 249));
    EXPECT_EQ(line.length, huge.size());
    EXPECT_FALSE(line.has_line_feed);
    EXPECT_FALSE(in.next_line(line));
    EXPECT_EQ(in.tell(), 2 * huge.size() + 7);
}

// What the system reports as the size at open does not end the reading:
// a /proc file reports 0, a file may grow after it was opened.
TEST(InputFileLines, ReadsToTheEndWhateverSizeWasReported) {
    const std::string proc = "/proc/filesystems";
    const std::string expected = read_file(proc);
    if (expected.empty()) GTEST_SKIP() << proc << " cannot be read here";
    platform::InputFile in;
    ASSERT_TRUE(in.open(proc, true));
    ASSERT_EQ(in.size(), 0u) << "the system now reports a size for " << proc;
    std::string joined;
    for (const std::string& line : all_lines(in)) joined += line;
    EXPECT_EQ(joined, expected);
    char head[250];
    ASSERT_GT(in.read_line_at(2, head, 249), 0u);
    EXPECT_EQ(std::string(head), expected.substr(2, expected.find('\n') - 1));

    TempDir dir;
    write_file(dir.file("grows"), "one\n");
    ASSERT_TRUE(in.open(dir.file("grows"), true));
    write_file(dir.file("grows"), "one\ntwo\nthree");
    EXPECT_EQ(all_lines(in), (std::vector<std::string> {"one\n", "two\n", "three"}));
    EXPECT_FALSE(in.cut_short()) << "grown, not cut";
    EXPECT_EQ(in.read_line_at(8, head, 249), 5u);
}

// Positioned reads stop after a line feed or at the end of the file, the
// final mark left out, also when the line fills the request exactly.
TEST(InputFilePositionedReads, StopAtTheLineFeedOrTheEnd) {
    TempDir dir;
    const std::string exact(10, 'e');
    write_file(dir.file("f"), "ab\ncd\x1a" + exact + "\x1a");
    for (bool mapped : {false, true}) {
        platform::InputFile in;
        ASSERT_TRUE(in.open(dir.file("f"), true));
        if (mapped) in.map_for_positioned_reads();
        char out[64];
        EXPECT_EQ(in.read_line_at(0, out, 10), 3u);
        EXPECT_STREQ(out, "ab\n");
        EXPECT_EQ(in.read_line_at(1, out, 1), 1u);
        EXPECT_STREQ(out, "b");
        EXPECT_EQ(in.read_line_at(6, out, 10), 10u);
        EXPECT_STREQ(out, exact.c_str());
        EXPECT_EQ(in.read_line_at(6, out, 11), 10u) << "the final mark is left out";
        EXPECT_EQ(in.read_line_at(3, out, 40), 13u);
        EXPECT_EQ(std::string(out), "cd\x1a" + exact);
        EXPECT_EQ(in.read_line_at(16, out, 10), 0u);
        EXPECT_EQ(in.read_line_at(500, out, 10), 0u);
        EXPECT_FALSE(in.failed());
    }
}

// A mapped file cut short: the prefetch and the reads of the pages now past
// its end fail the stream instead of ending the program with SIGBUS; what is
// still there reads as before.
TEST(InputFileMapping, AFileCutShortFailsTheStreamInsteadOfCrashing) {
    TempDir dir;
    std::string content;
    while (content.size() < (4u << 20)) content += "F" + std::to_string(content.size()) + " some comment text\n";
    write_file(dir.file("scan"), content);
    platform::InputFile in;
    ASSERT_TRUE(in.open(dir.file("scan"), true));
    in.map_for_positioned_reads();
    char out[250];
    ASSERT_GT(in.read_line_at(3u << 20, out, 20), 0u);
    const uint64_t near[] = {0, 100};
    in.prefetch_lines(near, 2);
    EXPECT_FALSE(in.failed());

    EXPECT_FALSE(in.cut_short());
    ASSERT_EQ(::truncate(dir.file("scan").c_str(), 8192), 0);
    EXPECT_TRUE(in.cut_short());
    in.prefetch_lines(near, 2);
    EXPECT_FALSE(in.failed()) << "the pages still in the file stay readable";
    const uint64_t far[] = {0, 2u << 20, 3u << 20};
    in.prefetch_lines(far, 3);
    EXPECT_TRUE(in.failed());

    platform::InputFile again;
    ASSERT_TRUE(again.open(dir.file("scan"), true));
    write_file(dir.file("scan"), content);
    again.map_for_positioned_reads();
    ASSERT_EQ(::truncate(dir.file("scan").c_str(), 8192), 0);
    EXPECT_GT(again.read_line_at(10, out, 20), 0u);
    EXPECT_FALSE(again.failed());
    EXPECT_EQ(again.read_line_at(3u << 20, out, 20), 0u);
    EXPECT_TRUE(again.failed());
}

}  // namespace
