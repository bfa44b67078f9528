// What a user of a Linux shell does out of habit never costs a file, nor
// hides a failure: a wildcard the shell expanded gives more names than
// there are slots, which is error 9 before anything is done, and a file
// that holds a NUL byte near its start is no input, scan file, output or
// list; "n" is no at the two questions, an answer that never comes is
// said, every numbered error is seen on standard error when standard
// output goes to a log, and a run that wrote nothing useful says what to
// try. Every file of the directory is compared before and after each run.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "support/test_support.h"

namespace {

using test_support::read_file;
using test_support::RunResult;
using test_support::snapshot;
using test_support::TempDir;
using test_support::write_file;

const std::string banner = "JEX: Brindlemar v1.0\n\n";
const std::string output_question = "Output file `in.txt' exits\nWould you like to [R]eplace it or [ESC] Abort? ";
const std::string list_question =
    "Input file `filelist.txt' exists\nWould you like to [R]eplace it, [A]ppend it, or [ESC] Abort? ";
const std::string no_answer = "jex: no answer came (standard input ended), so the run stopped and nothing was changed\n";

const std::string pointer = "\n\nSee ERROR MESSAGES in JEX.DOC for more information\n";
const std::string too_many =
    "jex: more than three names were given (input, scan and output file); a wildcard specification must be "
    "quoted ('*.ZIP') for the shell to leave it to jex\n";
const std::string scan_line = "ORCHARD.ZIP    48213  03-01-91   Orchard planner: tree spacing and yields\r\n";

RunResult jex(const TempDir& dir, const std::vector<std::string>& args, const std::string& keys) {
    test_support::Streams apart;
    apart.error_apart = true;
    return test_support::run_program(JEX_BINARY, args, dir.path(), keys, {"TZ=UTC"}, apart);
}

class ShellHabits : public testing::Test {
protected:
    void SetUp() override {
        write_file(dir.file("in.txt"), "ORCHARD  ZIP     48213 03-15-91\r\n");
        write_file(dir.file("bbs.lst"), "ORCHARD.ZIP    48213  03-01-91   Orchard planner: tree spacing and yields\r\n");
        write_file(dir.file("a.zip"), "zip one");
        write_file(dir.file("bad.cfg"), "/f=60\r\n/x\r\n");
    }
    TempDir dir;
};

TEST_F(ShellHabits, NAtTheOutputQuestionEndsTheRunAsEscDoes) {
    struct Case {
        std::string keys;
        bool goes_on;
        std::string echo;
    } cases[] = {
        {"n", false, "n"}, {"N", false, "N"}, {"\x1b", false, ""},
        // Every other key keeps its meaning.
        {"r", true, "r\n"}, {"y", true, "y\n"}, {"y\ny\ny\ny\n", true, "y\n"},
    };
    for (const Case& c : cases) {
        SetUp();
        const auto before = snapshot(dir.path());
        RunResult r = jex(dir, {"/m", "in.txt", "bbs.lst"}, c.keys);
        EXPECT_EQ(r.status, 0) << c.keys;
        EXPECT_EQ(r.err, "") << c.keys;
        if (c.goes_on) {
            EXPECT_NE(snapshot(dir.path()), before) << c.keys;
            EXPECT_EQ(r.out.substr(0, banner.size() + output_question.size() + c.echo.size()),
                      banner + output_question + c.echo);
        } else {
            EXPECT_EQ(snapshot(dir.path()), before) << c.keys;
            EXPECT_EQ(r.out, banner + output_question + c.echo) << c.keys;
        }
    }
}

TEST_F(ShellHabits, NAtTheFileListQuestionWritesNothingAndEndsTheRun) {
    write_file(dir.file("filelist.txt"), "old list\r\n");
    for (const std::string keys : {"n", "N"}) {
        const auto before = snapshot(dir.path());
        RunResult r = jex(dir, {"/m", "*.zip", "bbs.lst", "out.txt"}, keys);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, banner + "Creating File List: *.zip\n" + list_question + keys + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

TEST_F(ShellHabits, TheEndOfStandardInputAtAQuestionIsSaid) {
    struct Case {
        std::vector<std::string> args;
        bool list_there;
        std::string shown;
        std::string said;
    } cases[] = {
        {{"/m", "in.txt", "bbs.lst"}, false, output_question, no_answer},
        {{"/m", "*.zip", "bbs.lst", "out.txt"}, true, "Creating File List: *.zip\n" + list_question + "\n",
         no_answer},
        // Two specifications: the one question is told once.
        {{"/m", "*.zip", "*.zip", "bbs.lst", "out.txt"}, true,
         "Creating File List: *.zip\n" + list_question + "\nCreating File List: *.zip\n" + list_question + "\n",
         no_answer},
        // The list written before the question is the one change.
        {{"/m", "*.zip", "bbs.lst"}, false,
         "Creating File List: *.zip\nOutput file `filelist.txt' exits\nWould you like to [R]eplace it or [ESC] Abort? ",
         "jex: no answer came (standard input ended), so the run stopped; nothing was changed but the file list "
         "`filelist.txt'\n"},
    };
    for (const Case& c : cases) {
        TempDir fresh;
        write_file(fresh.file("in.txt"), "ORCHARD\r\n");
        write_file(fresh.file("bbs.lst"), "ORCHARD.ZIP\r\n");
        write_file(fresh.file("a.zip"), "zip one");
        if (c.list_there) write_file(fresh.file("filelist.txt"), "old list\r\n");
        const auto before = snapshot(fresh.path());
        RunResult r = jex(fresh, c.args, "");
        EXPECT_EQ(r.status, 0) << c.args[1];
        EXPECT_EQ(r.out, banner + c.shown) << c.args[1];
        EXPECT_EQ(r.err, c.said) << c.args[1];
        auto after = snapshot(fresh.path());
        if (!c.list_there) after.erase("filelist.txt");
        EXPECT_EQ(after, before) << c.args[1];
    }
}

// A failure is seen when standard output goes to a log or nowhere: every
// numbered error also has its line on standard error, the reason after it.
TEST_F(ShellHabits, EveryNumberedErrorHasItsLine) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
        std::string reason;
    } cases[] = {
        {{"/m", "in.txt", "bbs.lst", "/zz"}, 8, "9: Invalid command line option: /zz", ""},
        {{"/m", "*.nothing", "bbs.lst"}, 12, "13: Invalid pathname or filespec: *.nothing", ""},
        // The configuration line without its line end: one line.
        {{"/m", "/c=bad", "in.txt", "bbs.lst"}, 9, "10: Invalid config file option: /x", ""},
        {{"/m", "in.txt", "nothere", "out.txt"}, 3, "4: Cannot access scan file: nothere.lst",
         "jex: nothere, nothere.lst: No such file or directory\n"},
        // Control bytes visible, as in the message.
        {{"/m", "in\x1b[2J.txt", "bbs.lst", "out.txt"}, 2, "3: Cannot access input file: in^[[2J.txt",
         "jex: in^[[2J.txt: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const auto before = snapshot(dir.path());
        RunResult r = jex(dir, c.args, "");
        EXPECT_EQ(r.status, c.status) << c.message;
        // Standard output keeps every byte.
        const std::string detail_end = c.message.find("10:") == 0 ? "\r\n" : "";
        EXPECT_EQ(r.out.substr(r.out.find("\nJEX Error #")),
                  "\nJEX Error #" + c.message + detail_end + "\n\nSee ERROR MESSAGES in JEX.DOC for more information\n");
        EXPECT_EQ(r.err, "jex: " + c.message + "\n" + c.reason);
        EXPECT_EQ(snapshot(dir.path()), before) << c.message;
    }
}

TEST_F(ShellHabits, OnATerminalOnlyTheReasonGoesThere) {
    test_support::Streams terminal;
    terminal.output_on_terminal = true;
    RunResult r = test_support::run_program(JEX_BINARY, {"/m", "in.txt", "bbs.lst", "/zz"}, dir.path(), "", {},
                                            terminal);
    EXPECT_EQ(r.status, 8);
    EXPECT_NE(r.out.find("JEX Error #9: Invalid command line option: /zz"), std::string::npos);
    EXPECT_EQ(r.err, "");
    r = test_support::run_program(JEX_BINARY, {"/m", "in.txt", "nothere", "out.txt"}, dir.path(), "", {}, terminal);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("JEX Error #4: Cannot access scan file: nothere.lst"), std::string::npos);
    EXPECT_EQ(r.err, "jex: nothere, nothere.lst: No such file or directory\n");
}

// A folder of archives: what the shell makes of '*.ZIP' unquoted is the
// three archives' names.
class ArchiveFolder : public testing::Test {
protected:
    void SetUp() override {
        write_file(dir.file("ARCADE.ZIP"), std::string("PK\x03\x04\x14\x00\x00\x00", 8) + "arcade");
        write_file(dir.file("CHESS.ZIP"), std::string("PK\x03\x04\x14\x00\x00\x00", 8) + "chess");
        write_file(dir.file("CHESS2.ZIP"), std::string("PK\x03\x04\x14\x00\x00\x00", 8) + "chess 2");
        write_file(dir.file("bbs.lst"), scan_line);
        write_file(dir.file("in.txt"), "ORCHARD  ZIP     48213 03-15-91\r\n");
        write_file(dir.file("two.cfg"), "in.txt\r\nbbs.lst\r\n");
        write_file(dir.file("five.cfg"), "in.txt\r\nbbs.lst\r\nout.txt\r\nfourth\r\nfifth\r\n");
        ::mkdir(dir.file("d").c_str(), 0755);
        write_file(dir.file("d/ORCHARD.ZIP"), "zip");
    }
    TempDir dir;
};

TEST_F(ArchiveFolder, ANameWithoutASlotIsError9BeforeAnythingIsDone) {
    struct Case {
        std::vector<std::string> args;
        std::string name;
    } cases[] = {
        // jex *.ZIP bbs.lst out.txt
        {{"ARCADE.ZIP", "CHESS.ZIP", "CHESS2.ZIP", "bbs.lst", "out.txt"}, "bbs.lst"},
        // A wildcard specification takes the input slot; the list is not
        // written either.
        {{"/m", "*.zip", "in.txt", "bbs.lst", "Out.TXT"}, "Out.TXT"},
        {{"/m", "--", "in.txt", "bbs.lst", "out.txt", "-x"}, "-x"},
        // Names that a configuration file took leave no slot either.
        {{"/m", "/c=two", "out.txt", "CHESS.ZIP"}, "CHESS.ZIP"},
    };
    for (const Case& c : cases) {
        const auto before = snapshot(dir.path());
        RunResult r = jex(dir, c.args, "r");
        EXPECT_EQ(r.status, 8) << c.name;
        EXPECT_EQ(r.out, banner + "\nJEX Error #9: Invalid command line option: " + c.name + pointer) << c.name;
        EXPECT_EQ(r.err, "jex: 9: Invalid command line option: " + c.name + "\n" + too_many);
        EXPECT_EQ(snapshot(dir.path()), before) << c.name;
    }
}

TEST_F(ArchiveFolder, ThreeNamesAndAWildcardAfterTheInputStillWork) {
    // Names from a configuration file that find no slot are still ignored.
    RunResult r = jex(dir, {"/m", "/c=five"}, "");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir.file("out.txt")),
              "ORCHARD  ZIP     48213 03-15-91  Orchard planner: tree spacing and yields\r\n");
    r = jex(dir, {"/m", "in.txt", "d/*.zip", "bbs", "new.txt"}, "r");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(read_file(dir.file("new.txt")).find("ORCHARD  ZIP"), std::string::npos);
}

TEST_F(ArchiveFolder, NoFileThatHoldsANulByteIsReadOrWritten) {
    struct Case {
        std::vector<std::string> args;
        int error;
        std::string name;
        bool asked;  // the question came before
    } cases[] = {
        // jex *.ZIP bbs.lst with one archive: it would be input and output.
        {{"/m", "CHESS.ZIP", "bbs.lst"}, 6, "CHESS.ZIP", false},
        // With two: the listing would be the output, the archive the input.
        {{"/m", "ARCADE.ZIP", "CHESS.ZIP"}, 6, "ARCADE.ZIP", false},
        {{"/m", "in.txt", "bbs.lst", "CHESS2.ZIP"}, 6, "CHESS2.ZIP", false},
        {{"/m", "ARCADE.ZIP", "bbs.lst", "out.txt"}, 3, "ARCADE.ZIP", false},
        {{"/m", "in.txt", "CHESS.ZIP", "out.txt"}, 4, "CHESS.ZIP", false},
        {{"/m", "in.txt", "CHESS", "out.txt"}, 4, "CHESS.lst", false},
        {{"/m", "in.txt", "CHESS.ZIP"}, 4, "CHESS.ZIP", true},
        // A list is never written into one either.
        {{"/m", "CHESS.ZIP", "d/*.zip", "bbs.lst", "out.txt"}, 7, "CHESS.ZIP", false},
    };
    write_file(dir.file("CHESS.lst"), std::string("CHESS\0", 6));
    const std::string messages[] = {"", "", "", "3: Cannot access input file", "4: Cannot access scan file", "",
                                    "6: Cannot create output file", "7: Cannot access input file"};
    for (const Case& c : cases) {
        const auto before = snapshot(dir.path());
        RunResult r = jex(dir, c.args, "r");
        const std::string message = messages[c.error] + ": " + c.name;
        EXPECT_EQ(r.status, c.error - 1) << message;
        const std::string asked = c.asked ? "Output file `in.txt' exits\nWould you like to [R]eplace it or [ESC] Abort? r\n" : "";
        EXPECT_EQ(r.out, banner + asked + "\nJEX Error #" + message + pointer) << message;
        EXPECT_EQ(r.err, "jex: " + message + "\njex: " + c.name + ": not a text file\n");
        EXPECT_EQ(snapshot(dir.path()), before) << message;
    }
}

TEST_F(ArchiveFolder, ANulByteCountsInTheFirst64KiBOnly) {
    const std::string lines = std::string(65536 - 11, 'x') + "\r\nORCHARD\r\n";
    ASSERT_EQ(lines.size(), 65536u);
    write_file(dir.file("late.txt"), lines + std::string("\0\r\n", 3));
    RunResult r = jex(dir, {"/m", "late.txt", "bbs.lst", "out.txt"}, "");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    write_file(dir.file("early.txt"), lines.substr(0, 65535) + std::string("\0\r\n", 3));
    r = jex(dir, {"/m", "early.txt", "bbs.lst", "out2.txt"}, "");
    EXPECT_EQ(r.status, 2) << r.out << r.err;
    EXPECT_FALSE(test_support::exists(dir.file("out2.txt")));
}

// A rerun of jex '*' in a folder: the list never lists itself, nor the
// temporary file of a run; the other files of the folder it lists.
TEST_F(ArchiveFolder, AListLeavesOutItselfAndTheTemporaryFile) {
    TempDir folder;
    write_file(folder.file("bbs.lst"), scan_line);
    write_file(folder.file("ORCHARD.ZIP"), "zip");
    write_file(folder.file("filelist.txt"), "an earlier list\r\n");
    write_file(folder.file("mine.txt"), "an earlier list of my own\r\n");
    write_file(folder.file("jextemp.$$$"), "another run's\r\n");
    RunResult r = test_support::run_program(JEX_BINARY, {"/m", "*t*", "bbs.lst", "out.txt"}, folder.path(), "r",
                                            {"TZ=UTC"});
    // The other run's temporary file stops this run at once (error 5).
    EXPECT_EQ(r.status, 4) << r.out;
    const std::string list = read_file(folder.file("filelist.txt"));
    EXPECT_EQ(list.find("filelist txt"), std::string::npos) << list;
    EXPECT_EQ(list.find("jextemp"), std::string::npos) << list;
    EXPECT_NE(list.find("mine     txt"), std::string::npos) << list;
    EXPECT_NE(list.find("bbs      lst"), std::string::npos) << list;
    r = test_support::run_program(JEX_BINARY, {"/m", "mine.txt", "*.txt", "bbs.lst", "out.txt"}, folder.path(), "a",
                                  {"TZ=UTC"});
    const std::string mine = read_file(folder.file("mine.txt"));
    EXPECT_EQ(mine.find("mine     txt"), std::string::npos) << mine;
    EXPECT_NE(mine.find("filelist txt"), std::string::npos) << mine;
}

// The answers the README gives for a run without a terminal: "ar" answers
// whichever of the two questions is asked; "a" alone leaves the output
// question without an answer once both files exist.
TEST_F(ShellHabits, TheDocumentedAnswersWorkWhateverIsAsked) {
    struct Case {
        bool list_there;
        bool output_there;
        std::string keys;
        bool completes;
    } cases[] = {
        {false, false, "ar", true}, {true, false, "ar", true}, {false, true, "ar", true}, {true, true, "ar", true},
        {true, true, "a", false},
    };
    for (const Case& c : cases) {
        TempDir fresh;
        write_file(fresh.file("bbs.lst"), scan_line);
        write_file(fresh.file("ORCHARD.ZIP"), "zip");
        if (c.list_there) write_file(fresh.file("filelist.txt"), "\r\nFilespec: old\r\n\r\n");
        if (c.output_there) write_file(fresh.file("new.txt"), "old output\r\n");
        const auto before = snapshot(fresh.path());
        RunResult r = jex(fresh, {"/m", "*.zip", "bbs.lst", "new.txt"}, c.keys);
        const std::string what = c.keys + (c.list_there ? ", list there" : "") + (c.output_there ? ", output there" : "");
        EXPECT_EQ(r.status, 0) << what;
        if (c.completes) {
            EXPECT_EQ(r.err, "") << what;
            EXPECT_NE(read_file(fresh.file("new.txt")).find("ORCHARD  ZIP"), std::string::npos) << what;
        } else {
            EXPECT_EQ(r.err, "jex: no answer came (standard input ended), so the run stopped; nothing was changed but "
                             "the file list `filelist.txt'\n");
            auto after = snapshot(fresh.path());
            EXPECT_NE(after["filelist.txt"], before.at("filelist.txt")) << "appended";
            after.erase("filelist.txt");
            auto kept = before;
            kept.erase("filelist.txt");
            EXPECT_EQ(after, kept) << what;
        }
    }
}

// The hints after a completed run that wrote nothing useful: on standard
// error only, standard output and every file as they are without them.
TEST(Hints, ARunThatWroteNothingUsefulSaysWhatToTry) {
    const std::string none_written =
        "jex: no comment was written: check /foi= (the column where the input's names start) and /cos= (the "
        "column where the scan file's descriptions start)";
    const std::string try_smart = ", or try --smart for listings whose columns vary";
    const std::string inside_words =
        "jex: most comments written begin inside a word of their scan line: check /cos= (the column where the scan "
        "file's descriptions start), or try --smart, which finds where each one starts\n";
    auto lines = [](const std::string& line, int count) {
        std::string text;
        for (int k = 0; k < count; ++k) text += line;
        return text;
    };
    const std::string long_listing = lines("-rw-r--r-- 1 me users  48213 Mar 15  1991 ORCHARD.ZIP\n", 10);
    // Held files as DIR lists them, and a FILES.BBS whose descriptions
    // begin at column 15: read at the default column 34, three of the four
    // begin inside a word.
    const std::string held =
        "ARCHIVER ZIP     61440 02-11-92\r\nBANNER   ARJ      8812 09-30-91\r\n"
        "CHESS3   ZIP    120332 11-02-92\r\nDISKCAT  ZIP     40211 06-17-91\r\n";
    const std::string files_bbs =
        "ARCHIVER.ZIP  Multi-format archive manager with menus and a long description\r\n"
        "BANNER.ARJ    Prints large banners on dot-matrix printers of all kinds\r\n"
        "CHESS3.ZIP    Chess with opening book, three levels of play and more\r\n"
        "DISKCAT.ZIP   Disk catalog: indexes every floppy you own, fast search\r\n";
    // Two with their descriptions at column 34.
    const std::string two_of_four = files_bbs.substr(0, files_bbs.find("CHESS3")) + "CHESS3.ZIP" +
                                    std::string(23, ' ') + "Chess with opening book\r\nDISKCAT.ZIP" +
                                    std::string(22, ' ') + "Disk catalog\r\n";
    struct Case {
        const char* what;
        std::string input;
        std::string scan;
        std::vector<std::string> options;
        std::vector<std::string> env;
        int written;
        std::string hint;
    } cases[] = {
        {"a listing made with ls -l", long_listing, scan_line, {}, {}, 0, none_written + try_smart + "\n"},
        {"a listing made with find", lines("./ORCHARD.ZIP\n", 12), scan_line, {}, {}, 0, none_written + try_smart + "\n"},
        {"--smart given already", long_listing, scan_line, {"--smart"}, {}, 0, none_written + "\n"},
        {"fewer than ten lines", lines("-rw-r--r-- 1 me users  48213 Mar 15  1991 ORCHARD.ZIP\n", 9), scan_line,
         {}, {}, 0, ""},
        {"FILES.BBS at the default columns", held, files_bbs, {}, {}, 4, inside_words},
        // Line by line: longer keys with the index in expanded memory.
        {"line by line", held, files_bbs, {"/fls=10", "/fli=10"}, {"JEX_CONVENTIONAL=20"}, 4, inside_words},
        {"half of them inside a word", held, two_of_four, {}, {}, 4, ""},
        {"FILES.BBS at its column", held, files_bbs, {"/cos=15"}, {}, 4, ""},
        {"FILES.BBS with --smart", held, files_bbs, {"--smart"}, {}, 4, ""},
        {"a good run", "ORCHARD  ZIP     48213 03-15-91\r\n", scan_line, {}, {}, 1, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("in.txt"), c.input);
        write_file(dir.file("bbs.lst"), c.scan);
        const auto before = snapshot(dir.path());
        std::vector<std::string> args = {"/m"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"in.txt", "bbs.lst", "out.txt"});
        test_support::Streams apart;
        apart.error_apart = true;
        RunResult r = test_support::run_program(JEX_BINARY, args, dir.path(), "", c.env, apart);
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, banner +
                             "Analyzing file\nBuilding index\nSorting index\nAnalyzing file\nSearching "
                             "filenames\nCreating output\nTotal Entries Written: " +
                             std::to_string(c.written) + "\n")
            << c.what;
        EXPECT_EQ(r.err, c.hint) << c.what;
        auto after = snapshot(dir.path());
        EXPECT_EQ(after.erase("out.txt"), 1u) << c.what;
        EXPECT_EQ(after, before) << c.what;
    }
}

TEST(Hints, NoneAfterARunThatDidNotComplete) {
    TempDir dir;
    write_file(dir.file("in.txt"), std::string(12, '\n'));
    write_file(dir.file("bbs.lst"), scan_line);
    const auto before = snapshot(dir.path());
    RunResult r = jex(dir, {"/m", "in.txt", "bbs.lst"}, "\x1b");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snapshot(dir.path()), before);
}

}  // namespace
