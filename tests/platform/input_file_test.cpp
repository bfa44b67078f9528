// The input side of the file layer: line reads to the real end of a file,
// the end-of-file mark, heads of long lines, and a mapped file cut short.
#include "platform/input_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <random>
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

// Lines of every length, some ending in CR LF, cross the end of the read
// buffer at every kind of place (inside the text, between CR and LF, right
// after the LF): each comes out whole, as it is in the file.
TEST(InputFileLines, LinesAcrossTheReadBufferEndComeWhole) {
    std::mt19937 rng(12);
    std::vector<std::string> expected;
    std::string bytes;
    while (bytes.size() < (3u << 20)) {
        const size_t n = rng() % 7 == 0 ? rng() % 70000 : rng() % 300;
        std::string line(n, 'a');
        for (char& c : line) c = static_cast<char>('a' + rng() % 26);
        line += rng() % 3 == 0 ? "\r\n" : "\n";
        expected.push_back(line);
        bytes += line;
    }
    // One line of exactly a buffer's worth and one far longer.
    expected.push_back(std::string(256 * 1024 - 1, 'b') + "\n");
    expected.push_back(std::string(600 * 1024, 'c'));
    bytes += expected[expected.size() - 2] + expected.back();
    TempDir dir;
    write_file(dir.file("f"), bytes);
    platform::InputFile in;
    ASSERT_TRUE(in.open(dir.file("f"), true));
    const std::vector<std::string> lines = all_lines(in);
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t k = 0; k < lines.size(); ++k) ASSERT_EQ(lines[k], expected[k]) << "line " << k;
    EXPECT_TRUE(in.eof());
    EXPECT_EQ(in.tell(), bytes.size());
}

// Bytes of a file full of line ends, marks, tabs and zero bytes, and its end.
std::string line_noise(std::mt19937& rng, size_t size, const std::string& end) {
    const char alphabet[] = "ab \t\r\n\x1a\0xyz";
    std::string bytes(size, ' ');
    for (char& c : bytes) c = alphabet[rng() % (sizeof alphabet - 1)];
    return bytes + end;
}

// The lines taken in runs of those already read, as the main loop takes a
// group's, are the lines read one by one, each without its line end: runs
// of any length, between lines read one by one, across the ends of the read
// buffer, with carriage returns inside lines and before their line feeds,
// lines longer than the buffer, and the end of the file after a last line
// without a line feed and its end mark.
TEST(InputFileLines, LinesTakenInRunsAreTheLinesReadOneByOne) {
    std::mt19937 rng(21);
    std::string bytes;
    while (bytes.size() < (2u << 20)) {
        const size_t n = rng() % 400 == 0 ? rng() % 300000 : rng() % 120;
        std::string line(n, 'a');
        for (char& c : line) c = rng() % 40 == 0 ? '\r' : static_cast<char>('a' + rng() % 26);
        bytes += line + (rng() % 3 == 0 ? "\r\n" : "\n");
    }
    bytes += "last\r\x1a";
    TempDir dir;
    write_file(dir.file("f"), bytes);
    auto text_of = [](const platform::LineView& v) {
        std::string t(v.data, v.size);
        if (v.has_line_feed) t.pop_back();
        if (!t.empty() && t.back() == '\r') t.pop_back();
        return t;
    };
    std::vector<std::string> expected;
    {
        platform::InputFile in;
        ASSERT_TRUE(in.open(dir.file("f"), true));
        platform::LineView v;
        while (in.next_line(v)) expected.push_back(text_of(v));
    }
    platform::InputFile in;
    ASSERT_TRUE(in.open(dir.file("f"), true));
    std::vector<char> text;
    std::vector<size_t> ends;
    size_t from_runs = 0;
    for (;;) {
        const size_t taken = in.append_lines(text, ends, 1 + rng() % 3000, SIZE_MAX);
        from_runs += taken;
        if (taken > 0 && rng() % 2 == 0) continue;
        platform::LineView v;
        if (!in.next_line(v)) break;
        const std::string t = text_of(v);
        text.insert(text.end(), t.begin(), t.end());
        ends.push_back(text.size());
    }
    ASSERT_EQ(ends.size(), expected.size());
    EXPECT_GT(from_runs, expected.size() / 2);
    for (size_t k = 0, begin = 0; k < ends.size(); begin = ends[k++])
        ASSERT_EQ(std::string(text.data() + begin, ends[k] - begin), expected[k]) << "line " << k;
    EXPECT_TRUE(in.eof());
    // A text limit ends a run before the line that would start past it.
    platform::InputFile again;
    ASSERT_TRUE(again.open(dir.file("f"), true));
    std::vector<char> some;
    std::vector<size_t> some_ends;
    platform::LineView first;
    ASSERT_TRUE(again.next_line(first));
    const size_t limit = 500;
    const size_t taken = again.append_lines(some, some_ends, SIZE_MAX, limit);
    ASSERT_EQ(taken, some_ends.size());
    if (taken > 0) {
        EXPECT_LT(some_ends.size() < 2 ? 0 : some_ends[some_ends.size() - 2], limit);
    }
}

// A positioned read gives the same bytes and length mapped as read from the
// file, wherever it starts and however much it asks for: line ends, marks,
// tabs and zero bytes included, and at the very end of the file.
TEST(InputFilePositionedReads, MappedAndUnmappedReadsAgree) {
    std::mt19937 rng(7);
    const std::string bytes = line_noise(rng, 700 * 1024, "end\x1a");
    TempDir dir;
    write_file(dir.file("f"), bytes);
    platform::InputFile plain, mapped;
    ASSERT_TRUE(plain.open(dir.file("f"), true));
    ASSERT_TRUE(mapped.open(dir.file("f"), true));
    mapped.map_for_positioned_reads();
    std::vector<uint64_t> offsets = {0, 1, bytes.size() - 5, bytes.size() - 1, bytes.size(), bytes.size() + 9};
    for (int k = 0; k < 3000; ++k) offsets.push_back(rng() % bytes.size());
    for (uint64_t at : offsets)
        for (size_t want : {size_t {1}, size_t {80}, size_t {249}}) {
            char a[256], b[256];
            std::memset(a, 0x55, sizeof a);
            std::memset(b, 0x55, sizeof b);
            const size_t got_plain = plain.read_line_at(at, a, want);
            const size_t got_mapped = mapped.read_line_at(at, b, want);
            ASSERT_EQ(got_plain, got_mapped) << "at " << at << ", " << want;
            ASSERT_EQ(std::memcmp(a, b, got_plain + 1), 0) << "at " << at << ", " << want;
        }
    EXPECT_FALSE(plain.failed());
    EXPECT_FALSE(mapped.failed());
}

// One block read serves many positioned reads: a line taken from it is the
// one read_line_at gives, wherever the block starts and ends (short of the
// byte after the line, only the file's end may cut it; otherwise the block
// says it cannot serve the line).
TEST(InputFilePositionedReads, LinesFromABlockAreTheLinesReadOneByOne) {
    std::mt19937 rng(11);
    const std::string bytes = line_noise(rng, 64 * 1024, "tail\x1a");
    TempDir dir;
    write_file(dir.file("f"), bytes);
    platform::InputFile in;
    ASSERT_TRUE(in.open(dir.file("f"), true));
    const uint64_t size = bytes.size();
    std::vector<char> block(4096);
    size_t served = 0;
    size_t refused = 0;
    for (int k = 0; k < 4000; ++k) {
        // Blocks anywhere, those near the end often: they meet it.
        const uint64_t start = k % 4 == 0 ? size - rng() % 300 : rng() % size;
        const size_t asked = 1 + rng() % 4000;
        const int64_t n = in.read_block_at(start, block.data(), asked);
        ASSERT_GE(n, 0);
        for (int j = 0; j < 8; ++j) {
            const uint64_t at = start + rng() % (asked + 20);
            for (size_t want : {size_t {1}, size_t {78}, size_t {249}}) {
                char a[256], b[256];
                std::memset(a, 0x55, sizeof a);
                std::memset(b, 0x66, sizeof b);
                size_t stored = 0;
                if (!platform::InputFile::line_in_block(block.data(), start, static_cast<size_t>(n), asked, at, b,
                                                        want, stored)) {
                    ASSERT_EQ(static_cast<size_t>(n), asked) << "a block that met the end must serve";
                    ASSERT_GT(at + want + 1, start + asked) << "a block holding the line must serve";
                    ++refused;
                    continue;
                }
                const size_t got = in.read_line_at(at, a, want);
                ASSERT_EQ(stored, got) << "block " << start << "+" << asked << ", at " << at << ", " << want;
                ASSERT_EQ(std::memcmp(a, b, got + 1), 0) << "at " << at << ", " << want;
                ++served;
            }
        }
    }
    EXPECT_GT(served, 20000u);
    EXPECT_GT(refused, 1000u);
    EXPECT_FALSE(in.failed());
}

// A window over the file serves a run of positioned reads, near one
// another and far apart, at its end and past the end of the file, with the
// lines the stream's own reads give.
TEST(InputFilePositionedReads, AWindowGivesTheLinesReadOneByOne) {
    std::mt19937 rng(12);
    // Lines up to longer than the window, so that many run past its end.
    std::string bytes;
    while (bytes.size() < 96 * 1024) {
        std::string line = line_noise(rng, rng() % 1400, "");
        std::replace(line.begin(), line.end(), '\n', 'n');
        bytes += line + "\n";
    }
    bytes += "tail\x1a";
    TempDir dir;
    write_file(dir.file("f"), bytes);
    platform::InputFile in;
    ASSERT_TRUE(in.open(dir.file("f"), true));
    platform::LineWindow window(in);
    const uint64_t size = bytes.size();
    uint64_t at = 0;
    for (int k = 0; k < 20000; ++k) {
        switch (rng() % 4) {
        case 0: at = rng() % (size + 10); break;                      // anywhere
        case 1: at = size - std::min<uint64_t>(size, rng() % 300); break;  // near the end
        default: at = std::min<uint64_t>(size + 5, at + rng() % 200); break;  // a little further on
        }
        const size_t want = k % 7 == 0 ? 1 + rng() % 1200 : 1 + rng() % 250;
        std::vector<char> a(want + 1, 0x55), b(want + 1, 0x66);
        int error = 0;
        const size_t got = in.read_line_at(at, a.data(), want, error);
        const size_t served = window.read_line_at(at, b.data(), want, error);
        ASSERT_EQ(error, 0);
        ASSERT_EQ(served, got) << "at " << at << ", " << want;
        ASSERT_EQ(std::memcmp(a.data(), b.data(), got + 1), 0) << "at " << at << ", " << want;
    }
}

// The file layer's fault hook in the reader: a read that fails fails the
// stream with its error, whichever way it reads; a mapping that is refused
// leaves the reads to the file, with the same results.
TEST(InputFileFaults, AFailedReadFailsTheStreamWithItsError) {
    using platform::faults::Call;
    TempDir dir;
    write_file(dir.file("f"), "one\ntwo\n");
    char out[250];
    // A regular file is read by position, lines too; a pipe in sequence.
    struct Case {
        const char* what;
        Call call;
        bool positioned;
        bool pipe;
    } cases[] = {{"line read", Call::positioned_read, false, false},
                 {"positioned read", Call::positioned_read, true, false},
                 {"line read from a pipe", Call::read, false, true}};
    for (const Case& c : cases) {
        platform::faults::reset();
        platform::InputFile in;
        int ends[2] = {-1, -1};
        if (c.pipe) {
            ASSERT_EQ(::pipe(ends), 0);
            ASSERT_EQ(::write(ends[1], "one\ntwo\n", 8), 8);
            ::close(ends[1]);
            ASSERT_TRUE(in.open("/dev/fd/" + std::to_string(ends[0]), false));
        } else {
            ASSERT_TRUE(in.open(dir.file("f"), true));
        }
        platform::faults::make_fail(c.call, 1, EIO);
        platform::LineView line;
        if (c.positioned)
            EXPECT_EQ(in.read_line_at(4, out, 10), 0u) << c.what;
        else
            EXPECT_FALSE(in.next_line(line)) << c.what;
        EXPECT_TRUE(in.failed()) << c.what;
        EXPECT_EQ(in.error(), EIO) << c.what;
        in.close();
        EXPECT_EQ(in.error(), EIO) << c.what << ": kept through close";
        if (c.pipe) ::close(ends[0]);
    }
    platform::faults::reset();
    platform::faults::make_fail(Call::map, 1, ENOMEM);
    platform::InputFile in;
    ASSERT_TRUE(in.open(dir.file("f"), true));
    in.map_for_positioned_reads();
    EXPECT_EQ(platform::faults::calls(Call::map), 1u);
    EXPECT_EQ(in.read_line_at(4, out, 10), 4u);
    EXPECT_STREQ(out, "two\n");
    EXPECT_FALSE(in.failed());
    EXPECT_GE(platform::faults::calls(Call::positioned_read), 1u) << "read from the file instead";
    platform::faults::reset();
}

}  // namespace
