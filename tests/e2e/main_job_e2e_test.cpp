/*
 * Runs the built JEX program on small input and scan files in a temporary directory and compares
 * its output, its exit status and the files it leaves. The MainJob fixture lays down in.txt and
 * bbs.lst before each test, and some tests call SetUp again between cases to restore them. Most
 * runs go through jex(); tests that must hold for several thread and memory settings pass the
 * environments of ways_for to run_program themselves. The signal test starts the program by hand,
 * because it has to act while the run is waiting. One further test takes its files and its
 * expected result from the manual.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/test_support.h"

namespace {

using test_support::read_file;
using test_support::RunResult;
using test_support::TempDir;
using test_support::write_file;

const std::string banner = "JEX: Brindlemar v1.0\n\n";
const std::string phases =
    "Analyzing file\nBuilding index\nSorting index\nAnalyzing file\nSearching filenames\nCreating output\n";
// Begins with two line feeds: the first ends the message line and the second leaves an empty one.
const std::string pointer = "\n\nSee ERROR MESSAGES in JEX.DOC for more information\n";
// The end of a message, and its line on standard error: standard output is
// no terminal here.
std::string pointer_and_line(const std::string& message) { return pointer + "jex: " + message + "\n"; }

std::string fixture(const std::string& name) { return read_file(std::string(JEX_FIXTURES) + "/" + name); }

// Runs in the test's directory with the plain environment. A run that comes to a question needs
// its key in input.
RunResult jex(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
    return test_support::run_program(JEX_BINARY, args, dir.path(), input);
}

// The ways a run may go, each held to the same output: every core, one
// thread, and the records in expanded memory (the heap just large enough
// for the references of the scan file's reads) on one thread and on all.
std::vector<std::vector<std::string>> ways_for(const std::string& scan) {
    // A read takes at most 254 bytes: a longer line takes more than one.
    const size_t reads = static_cast<size_t>(std::count(scan.begin(), scan.end(), '\n')) + scan.size() / 254 + 2;
    // Four bytes for each read. A scan file of 3 lines and 200 bytes gives 3 + 0 + 2 = 5 reads,
    // hence JEX_CONVENTIONAL=20.
    const std::string refs_only = "JEX_CONVENTIONAL=" + std::to_string(4 * reads);
    return {{}, {"JEX_THREADS=1"}, {refs_only}, {refs_only, "JEX_THREADS=1"}};
}

// Made to follow a case's name in a failure message, hence the leading comma.
std::string what_way(const std::vector<std::string>& env) {
    std::string what;
    for (const std::string& e : env) what += ", " + e;
    return what.empty() ? ", all cores" : what;
}

// What a run prints from its first phase to its end, when nothing stops it.
std::string completed(unsigned written) { return phases + "Total Entries Written: " + std::to_string(written) + "\n"; }

const std::string orchard_out = "ORCHARD  ZIP     48213 03-15-91  Orchard planner: tree spacing and yields\r\n";
// The name's 7 characters and 26 spaces make 33, so the description starts at column 34, as it
// does in orchard_out after 31 characters and two spaces.
const std::string orchard_alone = "ORCHARD" + std::string(26, ' ') + "Orchard planner: tree spacing and yields\r\n";

class MainJob : public testing::Test {
protected:
    // Rewrites only these two files. Tests that call it again to start a new case must deal with
    // other files themselves.
    void SetUp() override {
        write_file(dir.file("in.txt"), fixture("worked_input.txt"));
        write_file(dir.file("bbs.lst"), fixture("worked_scan.lst"));
    }
    // Compared as a whole, so a temporary file left behind fails a test as surely as a missing
    // output does.
    std::vector<std::string> files() const { return test_support::list_dir(dir.path()); }
    TempDir dir;
};

TEST_F(MainJob, WorkedExampleIntoANewOutputFile) {
    // The scan file is given as bbs and found as bbs.lst. The two options put a mark in column 33,
    // right before the description: > for an exact match, * for ORCHART, which is matched to a
    // name that differs.
    RunResult r = jex(dir, {"/ie", "/IF", "in.txt", "bbs", "out.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner + completed(3));
    EXPECT_EQ(read_file(dir.file("out.txt")),
              "ORCHARD  ZIP     48213 03-15-91 >Orchard planner: tree spacing and yields\r\n"
              "ORCHART  ZIP     48213 03-15-91 *Orchard planner: tree spacing and yields\r\n"
              "README            1200 07-04-03 >Read this first\r\n");
    EXPECT_EQ(files(), (std::vector<std::string> {"bbs.lst", "in.txt", "out.txt"}));
    // With an output of its own named, the run must leave the input as it was.
    EXPECT_EQ(read_file(dir.file("in.txt")), fixture("worked_input.txt"));
}

TEST_F(MainJob, TheOverwriteQuestionIsAskedForTheDefaultOutput) {
    const std::string question = "Output file `in.txt' exits\nWould you like to [R]eplace it or [ESC] Abort? ";
    // keys is what waits on standard input, and shown is what follows the question. An arrow key
    // also begins with the ESC byte, but "\x1b[A" counts as some other key and replaces; only a
    // lone ESC aborts.
    struct Case {
        std::string keys;
        bool replaced;
        std::string shown;
    } cases[] = {
        {"r", true, "r\n"},   {"x", true, "x\n"},    {"\n", true, "\n"},       {"\x1b[A", true, "\n"},
        {"\x1b", false, ""},
        {"", false, "jex: no answer came (standard input ended), so the run stopped and nothing was changed\n"},
    };
    for (const Case& c : cases) {
        // A case that replaced in.txt has put the merged lines there, so the original is restored
        // first.
        SetUp();
        RunResult r = jex(dir, {"in.txt", "bbs.lst"}, c.keys);
        EXPECT_EQ(r.status, 0);
        if (c.replaced) {
            // PrintToString makes keys such as ESC and the line feed readable in a failure
            // message.
            EXPECT_EQ(r.out, banner + question + c.shown + completed(3)) << testing::PrintToString(c.keys);
            EXPECT_EQ(read_file(dir.file("in.txt")).substr(0, orchard_out.size()), orchard_out);
        } else {
            EXPECT_EQ(r.out, banner + question + c.shown) << testing::PrintToString(c.keys);
            // After an abort the input must be unchanged to the byte, though the run was to write
            // to that very name.
            EXPECT_EQ(read_file(dir.file("in.txt")), fixture("worked_input.txt"));
        }
        EXPECT_EQ(files(), (std::vector<std::string> {"bbs.lst", "in.txt"})) << "the temporary file is gone";
    }
}

TEST_F(MainJob, EscWaitingAfterTheAnswerStopsTheRunAtItsFirstPoll) {
    // The r answers the question and the ESC stays in the input for the poll. The first phase has
    // been announced by then; no later phase and no total follow.
    RunResult r = jex(dir, {"in.txt", "bbs.lst"}, "r\x1b");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner + "Output file `in.txt' exits\nWould you like to [R]eplace it or [ESC] Abort? r\n" +
                         "Analyzing file\n");
    EXPECT_EQ(read_file(dir.file("in.txt")), fixture("worked_input.txt"));
    EXPECT_EQ(files(), (std::vector<std::string> {"bbs.lst", "in.txt"}));
}

TEST_F(MainJob, AnOutputNamedFilelistTxtIsTheInputFile) {
    // The name is treated as if no output were given: the question is about in.txt, and no
    // FILELIST.TXT appears.
    RunResult r = jex(dir, {"in.txt", "bbs.lst", "FILELIST.TXT"}, "r");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Output file `in.txt' exits"), std::string::npos);
    EXPECT_EQ(files(), (std::vector<std::string> {"bbs.lst", "in.txt"}));
}

TEST_F(MainJob, FatalErrorsPrintTheirMessageAndStatus) {
    mkdir(dir.file("adir").c_str(), 0755);
    // Opening a FIFO for reading can wait for a writer without end, so the program has to refuse
    // it by its type, as the expected reason shows.
    mkfifo(dir.file("fifo").c_str(), 0644);
    write_file(dir.file("bbs.txt"), "");
    ::unlink(dir.file("bbs.txt").c_str());
    // message begins with the error's number, and status is one less in each of these cases. A
    // scan name is tried as given and then with .lst added, not exchanged: bbs.txt becomes
    // bbs.txt.lst.
    struct Case {
        std::vector<std::string> args;
        std::string keys;
        int status;
        std::string message;
        std::string reason;  // on standard error after the message
    } cases[] = {
        {{"missing.txt", "bbs", "o"}, "", 2, "3: Cannot access input file: missing.txt",
         "jex: missing.txt: No such file or directory\n"},
        {{"adir", "bbs", "o"}, "", 2, "3: Cannot access input file: adir", "jex: adir: Is a directory\n"},
        {{"in.txt", "nothere", "o"}, "", 3, "4: Cannot access scan file: nothere.lst",
         "jex: nothere, nothere.lst: No such file or directory\n"},
        {{"in.txt", "bbs.txt", "o"}, "", 3, "4: Cannot access scan file: bbs.txt.lst",
         "jex: bbs.txt, bbs.txt.lst: No such file or directory\n"},
        {{"in.txt", "fifo", "o"}, "", 3, "4: Cannot access scan file: fifo.lst",
         "jex: fifo: Not a regular file; fifo.lst: No such file or directory\n"},
        {{"in.txt"}, "r", 3, "4: Cannot access scan file: .lst", "jex: .lst: No such file or directory\n"},
        {{"in.txt", "bbs", "o", "/wrong"}, "", 8, "9: Invalid command line option: /wrong", ""},
    };
    for (const Case& c : cases) {
        RunResult r = jex(dir, c.args, c.keys);
        EXPECT_EQ(r.status, c.status) << c.message;
        ASSERT_GE(r.out.size(), c.message.size());
        // Compares from the last error heading to the end, because a case may print the banner and
        // a question before it. Without a heading rfind gives npos, and substr then throws, which
        // also fails the test.
        EXPECT_EQ(r.out.substr(r.out.rfind("\nJEX Error #")),
                  "\nJEX Error #" + c.message + pointer_and_line(c.message) + c.reason);
        EXPECT_FALSE(test_support::exists(dir.file("o")));
    }
}

TEST_F(MainJob, TemporaryFileCannotBeCreatedOrIsALink) {
    write_file(dir.file("target"), "precious");
    // The temporary file's name is already taken by a link. Opening it in the usual way would
    // write through to target; the run must fail with "File exists" instead.
    ASSERT_EQ(symlink("target", dir.file("jextemp.$$$").c_str()), 0);
    RunResult r = jex(dir, {"in.txt", "bbs", "out.txt"});
    // Error 5 ends with status 4, and out.txt must not have been made by then.
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out.substr(r.out.rfind("\nJEX Error #")),
              "\nJEX Error #5: Cannot create temporary file: jextemp.$$$" +
                  pointer_and_line("5: Cannot create temporary file: jextemp.$$$") + "jex: jextemp.$$$: File exists\n");
    EXPECT_EQ(read_file(dir.file("target")), "precious") << "the link is not followed";
    EXPECT_FALSE(test_support::exists(dir.file("out.txt")));
}

// A directory as the output: error 6 right after the question, before any
// work, and no temporary file left.
TEST_F(MainJob, OutputThatCannotBeCreatedFailsBeforeTheWork) {
    mkdir(dir.file("outdir").c_str(), 0755);
    // The name exists, so the question is asked first, but even the answer r cannot turn a
    // directory into an output file.
    RunResult r = jex(dir, {"in.txt", "bbs", "outdir"}, "r");
    EXPECT_EQ(r.status, 5);
    // Found before the work: the still empty temporary file goes too.
    EXPECT_EQ(r.out, banner + "Output file `outdir' exits\nWould you like to [R]eplace it or [ESC] Abort? r\n" +
                         "\nJEX Error #6: Cannot create output file: outdir" +
                         pointer_and_line("6: Cannot create output file: outdir") + "jex: outdir: Is a directory\n");
    EXPECT_EQ(files(), (std::vector<std::string> {"bbs.lst", "in.txt", "outdir"}));
}

TEST_F(MainJob, LineEndsAndLastLines) {
    // input and output are the exact bytes of in.txt and out.txt. Each line comes out ending in CR
    // LF, and one CR before the line's end belongs to that end: "A\r\r" is the line "A\r" and
    // gives "A\r\r\n".
    struct Case {
        std::string name;
        std::string input;
        std::string output;
    } cases[] = {
        {"empty input", "", ""},
        {"LF alone becomes CR LF", "A\nB\n", "A\r\nB\r\n"},
        {"a last line without line feed is merged", "ORCHARD", orchard_alone},
        {"an end-of-file mark is dropped", "ORCHARD\r\n\x1A", orchard_alone},
        {"a mark inside the file stays", "X\x1A\nY\n", "X\x1A\r\nY\r\n"},
        {"a carriage return inside a line stays", "A\rB\r\n", "A\rB\r\n"},
        {"one trailing CR of a last line is cut", "A\r\r", "A\r\r\n"},
        {"a long line comes out whole", std::string(600, 'x') + "\n", std::string(600, 'x') + "\r\n"},
        {"a long named line is merged whole", "ORCHARD " + std::string(592, 'y') + "\r\n",
         "ORCHARD " + std::string(592, 'y') + "\r\n"},
        // After the first 64 KiB, which tell a text file by holding none.
        {"NUL bytes are kept", std::string(65536, 'x') + "\n" + std::string("A\0B\n", 4),
         std::string(65536, 'x') + "\r\n" + std::string("A\0B\r\n", 5)},
        {"very long lines among short ones keep their order",
         [] {
             std::string in;
             // Every third line, from k = 1 to k = 67, is 100000 bytes long. Those 23 lines each
             // have a different letter, so two of them changing places would show.
             for (int k = 0; k < 70; ++k) in += k % 3 == 1 ? std::string(100000, 'a' + k % 26) + "\n" : "ORCHARD\n";
             return in;
         }(),
         [] {
             std::string out;
             // The same sequence with the line ends of the output and the description added to the
             // short lines.
             for (int k = 0; k < 70; ++k)
                 out += k % 3 == 1 ? std::string(100000, 'a' + k % 26) + "\r\n" : orchard_alone;
             return out;
         }()},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& env : ways_for(fixture("worked_scan.lst"))) {
            // The input is written anew and the old output removed for each way, so every run
            // starts alike and no overwrite question comes up.
            write_file(dir.file("in.txt"), c.input);
            ::unlink(dir.file("out.txt").c_str());
            // Calls run_program directly, since jex() has no parameter for the environment.
            RunResult r = test_support::run_program(JEX_BINARY, {"in.txt", "bbs", "out.txt"}, dir.path(), "", env);
            EXPECT_EQ(r.status, 0) << c.name << what_way(env) << ": " << r.out;
            EXPECT_EQ(read_file(dir.file("out.txt")), c.output) << c.name << what_way(env);
        }
    }
}

TEST_F(MainJob, ScanFileEdgeCases) {
    // scan is the whole scan file and options follow the names on the command line. In the long
    // line the name and spaces take 33 characters, so the first 249 leave 249 - 33 = 216 for the
    // comment. The input line of c's shows that the rest of that line did not become a record of
    // its own.
    struct Case {
        std::string name;
        std::string scan;
        std::vector<std::string> options;
        std::string input;
        std::string output;
    } cases[] = {
        {"a last scan line without line feed is indexed", "ORCHARD.ZIP" + std::string(22, ' ') + "Last", {},
         "ORCHARD\n", "ORCHARD" + std::string(26, ' ') + "Last\r\n"},
        {"no comment ends in an end-of-file mark", "ORCHARD.ZIP" + std::string(22, ' ') + "Last\x1A", {},
         "ORCHARD\n", "ORCHARD" + std::string(26, ' ') + "Last\r\n"},
        {"strip spaces keeps the line end out of the key", "AB\r\n", {"/s"}, "ab\n",
         "ab" + std::string(33, ' ') + "\r\n"},
        {"a long scan line gives one record, its comment from the first 249", 
         "LONG" + std::string(29, ' ') + std::string(300, 'c') + "\nTAILNAME\n", {"/cls=250"}, "LONG\nccccccc\n",
         "LONG" + std::string(29, ' ') + std::string(216, 'c') + "\r\nccccccc\r\n"},
    };
    for (const Case& c : cases) {
        // The heap setting depends on the scan file's lines and size, so the ways are worked out
        // anew for each case.
        for (const std::vector<std::string>& env : ways_for(c.scan)) {
            write_file(dir.file("scan.lst"), c.scan);
            ::unlink(dir.file("out.txt").c_str());
            write_file(dir.file("in.txt"), c.input);
            std::vector<std::string> args = {"in.txt", "scan.lst", "out.txt"};
            args.insert(args.end(), c.options.begin(), c.options.end());
            RunResult r = test_support::run_program(JEX_BINARY, args, dir.path(), "", env);
            EXPECT_EQ(r.status, 0) << c.name << what_way(env) << ": " << r.out;
            EXPECT_EQ(read_file(dir.file("out.txt")), c.output) << c.name << what_way(env);
        }
    }
}

TEST_F(MainJob, TheTotalWrittenCountsPastSixteenBits) {
    std::string input;
    // Lines alternate between readme with CR LF, for even k, and ORCHARD with LF alone. Both have
    // a description, so all 70000 count; a 16-bit counter would come out at 70000 - 65536 = 4464.
    for (int k = 0; k < 70000; ++k) input += k % 2 ? "ORCHARD\n" : "readme\r\n";
    write_file(dir.file("in.txt"), input);
    RunResult r = jex(dir, {"/m", "in.txt", "bbs", "out.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner + completed(70000));
    const std::string out = read_file(dir.file("out.txt"));
    // 6 characters of name, 27 spaces, 15 of description, CR LF and the next line's 7 make 57.
    // This shows the first line whole and the start of the second.
    EXPECT_EQ(out.substr(0, 57), "readme" + std::string(27, ' ') + "Read this first\r\n" + "ORCHARD");
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 70000);
}

// The lines of an indented block of the manual: after the paragraph that
// ends with 'intro', up to the next empty line, without their indent.
std::vector<std::string> manual_block(const std::string& section, const std::string& intro) {
    std::vector<std::string> lines;
    // Either search failing returns no lines, and the size checks in the test then stop it.
    size_t at = section.find(intro);
    if (at == std::string::npos) return lines;
    at = section.find("\n\n", at);
    if (at == std::string::npos) return lines;
    for (at += 2; at < section.size();) {
        const size_t end = section.find('\n', at);
        // On a last line without a line feed end is npos, and the length end - at is then large
        // enough for substr to take all the rest.
        const std::string line = section.substr(at, end - at);
        if (line.empty()) break;
        // A line of one character has less than the indent to cut; min keeps substr from starting
        // past its end, which would throw.
        lines.push_back(line.substr(std::min<size_t>(2, line.size())));
        at = end == std::string::npos ? section.size() : end + 1;
    }
    return lines;
}

// The manual's worked example, run as it stands there, so that the two
// cannot drift apart.
TEST(Manual, TheWorkedExampleIsWhatTheProgramDoes) {
    const std::string manual = read_file(JEX_MANUAL);
    // The underline is part of the search, so a mere mention of the title elsewhere in the manual
    // does not match.
    const size_t from = manual.find("Worked example\n--------------");
    ASSERT_NE(from, std::string::npos);
    // The section runs to the first two empty lines in a row, or to the end of the manual if there
    // are none.
    const std::string section = manual.substr(from, manual.find("\n\n\n", from) - from);
    const auto input = manual_block(section, "the input file myfiles.txt holds");
    const auto scan = manual_block(section, "the scan file bbs.lst holds");
    const auto output = manual_block(section, "The output file myfiles.txt then holds");
    // Fixed sizes catch a block that was not found or was cut short; two empty blocks would
    // otherwise compare as equal.
    ASSERT_EQ(input.size(), 4u);
    ASSERT_EQ(scan.size(), 3u);
    ASSERT_EQ(output.size(), input.size());
    auto joined = [](const std::vector<std::string>& lines, const char* end) {
        std::string text;
        for (const std::string& l : lines) text += l + end;
        return text;
    };
    TempDir dir;
    write_file(dir.file("myfiles.txt"), joined(input, "\r\n"));
    write_file(dir.file("bbs.lst"), joined(scan, "\r\n"));
    // No output is named, so the result replaces myfiles.txt, as the manual's text has it, and the
    // r agrees to that.
    RunResult r = jex(dir, {"/m", "/IF", "/IE", "myfiles.txt", "bbs.lst"}, "r");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir.file("myfiles.txt")), joined(output, "\r\n"));
    const size_t stats = section.find("The statistics: ");
    ASSERT_NE(stats, std::string::npos);
    // The text is cut right before " lines written", so the count is its last word. If the
    // sentence says "3 lines written", count is "3".
    const std::string written = section.substr(stats, section.find(" lines written", stats) - stats);
    const std::string count = written.substr(written.rfind(' ') + 1);
    // The line feed closes the number, so that a 3 is not found in a total of 30.
    EXPECT_NE(r.out.find("Total Entries Written: " + count + "\n"), std::string::npos) << r.out;
}

TEST_F(MainJob, NamesKeepTheirCase) {
    // Stands beside the in.txt from SetUp, so the test needs a file system that tells the two
    // names apart.
    write_file(dir.file("In.TXT"), "ORCHARD\n");
    RunResult r = jex(dir, {"In.TXT", "bbs", "Out.TXT"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_file(dir.file("Out.TXT")), orchard_alone);
    r = jex(dir, {"in.TXT", "bbs", "x"});
    EXPECT_EQ(r.status, 2) << "in.TXT is not In.TXT";
}

// An absolute output path beginning like /s once replaced the input file.
TEST_F(MainJob, AbsolutePathsAreNamesWithoutADoubleDash) {
    const std::string before = read_file(dir.file("in.txt"));
    // The path begins with a slash, as options do, and must still be taken for a name. The r is
    // there in case of a question, but the exact output compared below holds none.
    RunResult r = jex(dir, {"/m", "in.txt", "bbs.lst", dir.file("out.txt")}, "r");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, banner + completed(3));
    EXPECT_EQ(read_file(dir.file("in.txt")), before);
    EXPECT_EQ(read_file(dir.file("out.txt")).substr(0, orchard_out.size()), orchard_out);
}

TEST_F(MainJob, AbsolutePathsAfterADoubleDash) {
    // After the double dash an argument is a name even when it starts with a slash; the option
    // therefore comes before it.
    RunResult r = jex(dir, {"/ie", "--", dir.file("in.txt"), dir.file("bbs.lst"), dir.file("out.txt")});
    EXPECT_EQ(r.status, 0);
    // The first 33 characters end with the mark for an exact match, so /ie was still taken as an
    // option.
    EXPECT_EQ(read_file(dir.file("out.txt")).substr(0, 33), "ORCHARD  ZIP     48213 03-15-91 >");
}

TEST_F(MainJob, HelpAndVersion) {
    RunResult r = jex(dir, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, banner.size()), banner);
    EXPECT_NE(r.out.find("\n  Usage:\n        JEX <inputfile>"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  Options:\n        /?             Display help screen\n"), std::string::npos);
    // The search starts behind the banner, so it finds only a second one.
    EXPECT_EQ(r.out.find("Brindlemar", banner.size()), std::string::npos) << "one banner";
    // These two bytes begin the UTF-8 form of the characters U+2500 to U+253F, the first of the
    // box drawing block.
    EXPECT_EQ(r.out.find("\xE2\x94"), std::string::npos) << "no box drawing";
    r = jex(dir, {"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, banner);
    EXPECT_EQ(files(), (std::vector<std::string> {"bbs.lst", "in.txt"}));
}

TEST_F(MainJob, StoppingSignalsActLikeEscAndEndWith128PlusTheSignal) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SetUp();
        // The program is started by hand with a pipe at either end, because the signal must arrive
        // while it waits and its input is still open.
        int in_pipe[2], out_pipe[2];
        ASSERT_EQ(pipe(in_pipe), 0);
        ASSERT_EQ(pipe(out_pipe), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // The child leaves through _exit, so it does not flush the test program's buffers or run
        // its exit handlers. 126 and 127 tell a failed chdir and a failed exec from the statuses
        // expected below.
        if (pid == 0) {
            dup2(in_pipe[0], 0);
            close(in_pipe[1]);
            dup2(out_pipe[1], 1);
            close(out_pipe[0]);
            if (chdir(dir.path().c_str()) != 0) _exit(126);
            execl(JEX_BINARY, JEX_BINARY, "in.txt", "bbs", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent gives up the child's ends. With out_pipe[1] still open here, read would never
        // see the end if the program died early, and the loop below would hang.
        close(in_pipe[0]);
        close(out_pipe[1]);
        // The run waits at the overwrite question, its input still open.
        std::string shown;
        char buf[256];
        ssize_t n;
        // The output may arrive in pieces, so it is gathered until the question is complete. The
        // loop also ends when the pipe closes or read fails.
        while (shown.find("[ESC] Abort? ") == std::string::npos && (n = read(out_pipe[0], buf, sizeof buf)) > 0)
            shown.append(buf, static_cast<size_t>(n));
        ASSERT_NE(shown.find("[ESC] Abort? "), std::string::npos) << shown;
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        // Closed only after the wait: closed earlier, the end of input could have stopped the run
        // in place of the signal.
        close(in_pipe[1]);
        close(out_pipe[0]);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by its own exit, not killed";
        // SIGINT, number 2, gives 130, and SIGTERM, number 15, gives 143.
        EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
        EXPECT_EQ(read_file(dir.file("in.txt")), fixture("worked_input.txt"));
        EXPECT_EQ(files(), (std::vector<std::string> {"bbs.lst", "in.txt"}));
    }
}

// An empty output name is error 6 at once: no work is done, no temporary
// file is left to block the next run.
TEST_F(MainJob, AnEmptyOutputNameFailsBeforeTheWork) {
    // An empty name is not the same as none: with the argument left out, the input file would be
    // the output.
    RunResult r = jex(dir, {"/m", "in.txt", "bbs", ""});
    EXPECT_EQ(r.status, 5) << r.out;
    EXPECT_EQ(r.out.find("Analyzing file"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("JEX Error #6: Cannot create output file"), std::string::npos) << r.out;
    EXPECT_EQ(files(), (std::vector<std::string> {"bbs.lst", "in.txt"}));
}

}  // namespace
