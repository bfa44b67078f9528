// Names, arguments and configuration lines that hold terminal control
// sequences: every message shows them visibly, in both display modes, and
// the files written keep their bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using test_support::TempDir;

struct Sequence {
    const char* label;
    std::string raw;
    std::string shown;
};

// Lower case only, so that a configuration line, which is lower-cased,
// shows the same.
const Sequence sequences[] = {
    {"OSC 0 title", "\x1b]0;pwned\x07", "^[]0;pwned^G"},
    {"OSC 2 title ended by ST", "\x1b]2;pwned\x1b\\", "^[]2;pwned^[\\"},
    {"OSC 52 clipboard", "\x1b]52;c;chduzwq=\x07", "^[]52;c;chduzwq=^G"},
    {"CSI clear and colour", "\x1b[2j\x1b[31m", "^[[2j^[[31m"},
    {"DCS query", "\x1bp+q544e\x1b\\", "^[p+q544e^[\\"},
    {"BEL", "\x07", "^G"},
    {"C1 CSI as a byte", "\x9b" "31m", "\\x9b31m"},
    // In UTF-8, U+009B: its lead byte stays, its C1 byte shows.
    {"C1 CSI in UTF-8", "\xc2\x9b" "31m", "\xc2\\x9b31m"},
    {"range ends", std::string("\x01\x1f\x7f\x80\x9f\xa0\xff", 7), "^A^_^?\\x80\\x9f\xa0\xff"},
    {"UTF-8 text", "caf\xc3\xa9", "caf\xc3\xa9"},
};

const std::string banner = "JEX: Brindlemar v1.0\n\n";
const std::string see_doc = "See ERROR MESSAGES in JEX.DOC for more information\n";

// The message, and its line on standard error (standard output is a log
// here), which shows a configuration line without its line end.
std::string fatal(const std::string& message, const std::string& detail) {
    const std::string line = detail.substr(0, detail.find_first_of("\r\n"));
    return "\nJEX Error #" + message + ": " + detail + "\n\n" + see_doc + "jex: " + message + ": " + line + "\n";
}

const char* const scan = "ORCHARD.ZIP                      Fruit trees\r\n";

class VisibleText : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::write_file(dir.file("bbs.lst"), scan);
        test_support::write_file(dir.file("in.txt"), "ORCHARD\n");
    }
    // Minimal mode by /m, or the full screen on standard output, which is
    // a log here: what a viewer of it would later see.
    test_support::RunResult run(bool full_screen, std::vector<std::string> args, const std::string& input = "") {
        if (!full_screen) args.insert(args.begin(), "/m");
        return test_support::run_program(JEX_BINARY, args, dir.path(), input,
                                          {full_screen ? "JEX_DISPLAY=vga" : "JEX_DISPLAY=minimal"});
    }
    TempDir dir;
};

// Whatever else is printed, the raw sequence never is, and the visible form
// stands in the message.
void expect_shown(const test_support::RunResult& r, const Sequence& s, const std::string& message,
                  const std::string& where) {
    EXPECT_NE(r.out.find(message), std::string::npos) << where << ": " << testing::PrintToString(r.out);
    if (s.raw != s.shown) {
        EXPECT_EQ(r.out.find(s.raw), std::string::npos) << where << ": the raw bytes were printed";
    }
}

TEST_F(VisibleText, ErrorDetailsFromArgumentsAndNames) {
    for (bool full_screen : {false, true}) {
        for (const Sequence& s : sequences) {
            const std::string where = std::string(s.label) + (full_screen ? ", full screen" : ", minimal");
            // Error 3: the input name given, and in the reason after it.
            auto r = run(full_screen, {"no" + s.raw + ".txt", "bbs.lst", "out.txt"});
            EXPECT_EQ(r.status, 2) << where;
            expect_shown(r, s,
                         banner + fatal("3: Cannot access input file", "no" + s.shown + ".txt") + "jex: no" +
                             s.shown + ".txt: No such file or directory\n",
                         where);
            // Error 9: an option on the command line.
            r = run(full_screen, {"/x" + s.raw, "in.txt", "bbs.lst", "out.txt"});
            EXPECT_EQ(r.status, 8) << where;
            expect_shown(r, s, fatal("9: Invalid command line option", "/x" + s.shown), where);
            // Error 6, found before the work.
            r = run(full_screen, {"in.txt", "bbs.lst", "no" + s.raw + "/out.txt"});
            EXPECT_EQ(r.status, 5) << where;
            expect_shown(r, s,
                         fatal("6: Cannot create output file", "no" + s.shown + "/out.txt") + "jex: no" + s.shown +
                             "/out.txt: No such file or directory\n",
                         where);
        }
    }
}

TEST_F(VisibleText, ConfigurationLinesKeepTheirLineEnd) {
    for (bool full_screen : {false, true}) {
        for (const Sequence& s : sequences) {
            const std::string where = std::string(s.label) + (full_screen ? ", full screen" : ", minimal");
            for (const char* line_end : {"\r\n", "\n", ""}) {
                test_support::write_file(dir.file("bad.cfg"), "/x" + s.raw + line_end);
                auto r = run(full_screen, {"/c=bad", "in.txt", "bbs.lst"});
                EXPECT_EQ(r.status, 9) << where;
                expect_shown(r, s, fatal("10: Invalid config file option", "/x" + s.shown + line_end),
                             where + testing::PrintToString(line_end));
            }
            // A line break that is not the line's end shows.
            test_support::write_file(dir.file("bad.cfg"), "/x" + s.raw + "\r\r\n");
            auto r = run(full_screen, {"/c=bad", "in.txt", "bbs.lst"});
            expect_shown(r, s, fatal("10: Invalid config file option", "/x" + s.shown + "^M\r\n"), where);
        }
    }
}

TEST_F(VisibleText, FileListSpecificationsAndTheTwoQuestions) {
    const std::string list_question = "' exists\nWould you like to [R]eplace it, [A]ppend it, or [ESC] Abort? ";
    for (bool full_screen : {false, true}) {
        for (const Sequence& s : sequences) {
            const std::string where = std::string(s.label) + (full_screen ? ", full screen" : ", minimal");
            // "Creating File List:" and error 13 for a specification that
            // finds nothing.
            const std::string none = "none" + s.raw + "*.zip";
            auto r = run(full_screen, {none, "bbs.lst"});
            EXPECT_EQ(r.status, 12) << where;
            expect_shown(r, s,
                         banner + "Creating File List: none" + s.shown + "*.zip\n" +
                             fatal("13: Invalid pathname or filespec", "none" + s.shown + "*.zip"),
                         where);
            // The question for a list that exists, answered with ESC.
            const std::string list = "list" + s.raw + ".txt";
            test_support::write_file(dir.file(list), "old list\r\n");
            r = run(full_screen, {list, "*.lst", "bbs.lst"}, "\x1b");
            EXPECT_EQ(r.status, 0) << where;
            expect_shown(r, s, "Creating File List: *.lst\nInput file `list" + s.shown + ".txt" + list_question,
                         where);
            EXPECT_EQ(test_support::read_file(dir.file(list)), "old list\r\n") << where;
            // The question for an output that exists.
            const std::string output = "out" + s.raw + ".txt";
            test_support::write_file(dir.file(output), "old output\r\n");
            r = run(full_screen, {"in.txt", "bbs.lst", output}, "\x1b");
            EXPECT_EQ(r.status, 0) << where;
            expect_shown(r, s,
                         "Output file `out" + s.shown + ".txt' exits\nWould you like to [R]eplace it or [ESC] Abort? ",
                         where);
            EXPECT_EQ(test_support::read_file(dir.file(output)), "old output\r\n") << where;
        }
    }
}

// The list keeps the specification's bytes exactly: only what is shown is
// made visible.
TEST_F(VisibleText, FilesWrittenKeepTheirBytes) {
    const Sequence& s = sequences[1];
    test_support::write_file(dir.file("a" + s.raw + ".zip"), "zip");
    const std::string spec = "a" + s.raw + "*";
    // The list is the input and, by default, the output: replaced by the
    // merged list, whose lines match nothing.
    auto r = run(false, {"list.txt", spec, "bbs.lst"}, "r");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Creating File List: a" + s.shown + "*\n"), std::string::npos) << r.out;
    const std::string list = test_support::read_file(dir.file("list.txt"));
    EXPECT_EQ(list.substr(0, 2 + 10 + spec.size() + 4), "\r\nFilespec: " + spec + "\r\n\r\n");
    EXPECT_NE(list.find("a" + s.raw), std::string::npos) << testing::PrintToString(list);
}

}  // namespace
