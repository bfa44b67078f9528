// What a user of a Linux shell does out of habit never costs a file: "n" is
// no at the two questions. Every file of the directory is compared before
// and after each run.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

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

RunResult jex(const TempDir& dir, const std::vector<std::string>& args, const std::string& keys) {
    test_support::Streams apart;
    apart.error_apart = true;
    return test_support::run_program(JEX_BINARY, args, dir.path(), keys, {"TZ=UTC"}, apart);
}

class Answers : public testing::Test {
protected:
    void SetUp() override {
        write_file(dir.file("in.txt"), "ORCHARD  ZIP     48213 03-15-91\r\n");
        write_file(dir.file("bbs.lst"), "ORCHARD.ZIP    48213  03-01-91   Orchard planner: tree spacing and yields\r\n");
        write_file(dir.file("a.zip"), "zip one");
    }
    TempDir dir;
};

TEST_F(Answers, NAtTheOutputQuestionEndsTheRunAsEscDoes) {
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

TEST_F(Answers, NAtTheFileListQuestionWritesNothingAndEndsTheRun) {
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

}  // namespace
