// The program's surroundings as a user or a script may leave them: a TERM
// that leads nowhere sane, and standard descriptors closed before the start.
// Every run ends as it would in an ordinary shell, never with an abort or a
// hang, and the files are as such a run leaves them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

const std::string scan = "ORCHARD.ZIP                      Orchard planner\r\n";
const std::string input = "ORCHARD  ZIP     48213 03-15-91\r\n";
const std::string merged = "ORCHARD  ZIP     48213 03-15-91  Orchard planner\r\n";

// A terminal description that cannot be read is no description: the run
// goes on with the fallbacks, /m and --version included.
TEST(Surroundings, ATerminalDescriptionThatCannotBeReadIsNone) {
    for (const char* term : {"TERM=.", "TERM=..", "TERM=t"}) {
        TempDir dir;
        // TERM=t finds a folder where its description would be.
        test_support::run_program("/bin/mkdir", {"-p", dir.file("info/t/t")}, dir.path());
        const std::vector<std::string> env = {term, "TERMINFO=" + dir.file("info")};
        auto version = test_support::run_program(JEX_BINARY, {"--version"}, dir.path(), "", env);
        EXPECT_EQ(version.status, 0) << term << ": " << version.out;
        EXPECT_EQ(version.out, "JEX: Brindlemar v1.0\n\n") << term;
        write_file(dir.file("bbs.lst"), scan);
        write_file(dir.file("in.txt"), input);
        auto run = test_support::run_program(JEX_BINARY, {"/m", "in.txt", "bbs.lst", "out.txt"}, dir.path(), "", env);
        EXPECT_EQ(run.status, 0) << term << ": " << run.out;
        EXPECT_EQ(read_file(dir.file("out.txt")), merged) << term;
    }
}

// Closed standard descriptors are opened on /dev/null first: a question
// takes the end of the input as ESC (nothing replaced), and a run without
// standard output or error writes its result as any other.
TEST(Surroundings, ClosedStandardDescriptorsReadAsEmptyAndWriteNowhere) {
    struct Case {
        const char* what;
        const char* redirection;
        bool replaced;
    } cases[] = {
        {"standard input closed at the question", "<&-", false},
        {"standard output closed", ">&- </dev/null", false},
        {"standard error closed, the answer given", "2>&-", true},
        {"all three closed", "<&- >&- 2>&-", false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir.file("bbs.lst"), scan);
        write_file(dir.file("in.txt"), input);
        // The default output is the input: the question is always asked.
        const std::string command =
            std::string("timeout 20 \"$0\" /m in.txt bbs.lst ") + c.redirection + "; echo \"status $?\" >&9";
        // The status goes out on a descriptor of its own: the program's may
        // all be closed.
        auto r = test_support::run_program("/bin/sh", {"-c", "exec 9>status; " + command, JEX_BINARY}, dir.path(),
                                           c.replaced ? "r" : "");
        EXPECT_EQ(read_file(dir.file("status")), "status 0\n") << c.what << ": " << r.out;
        EXPECT_EQ(read_file(dir.file("in.txt")), c.replaced ? merged : input) << c.what;
        EXPECT_FALSE(test_support::exists(dir.file("jextemp.$$$"))) << c.what;
    }
}

}  // namespace
