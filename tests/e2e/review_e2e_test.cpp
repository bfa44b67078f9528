// The review of a run as a user meets it: --report's file, --dry-run's
// untouched files, --backup's kept old content in both ways of replacing,
// and the numbered errors of values that cannot be used.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "support/test_support.h"

namespace {

using test_support::exists;
using test_support::list_dir;
using test_support::read_file;
using test_support::RunResult;
using test_support::snapshot;
using test_support::TempDir;
using test_support::write_file;

std::string fixture(const std::string& name) { return read_file(std::string(JEX_FIXTURES) + "/" + name); }

RunResult jex(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
    return test_support::run_program(JEX_BINARY, args, dir.path(), input, {}, {.error_apart = true});
}

void write_worked_files(const TempDir& dir) {
    write_file(dir.file("myfiles.txt"), fixture("worked_input.txt"));
    write_file(dir.file("bbs.lst"), fixture("worked_scan.lst"));
}

// The report of a run with its output: a header and a row for each input
// line; every option of the run and every message as without it.
TEST(Report, ARunWritesItsRowsAndNothingElseChanges) {
    TempDir plain;
    TempDir reported;
    write_worked_files(plain);
    write_worked_files(reported);
    const RunResult without = jex(plain, {"/m", "myfiles.txt", "bbs", "out.txt"});
    const RunResult with = jex(reported, {"/m", "myfiles.txt", "bbs", "out.txt", "--report=Review.tsv"});
    ASSERT_EQ(with.status, 0) << with.out << with.err;
    EXPECT_EQ(with.out, without.out);
    EXPECT_EQ(with.err, without.err);
    EXPECT_EQ(read_file(reported.file("out.txt")), read_file(plain.file("out.txt")));
    // The name keeps its case; the temporary file beside it is gone.
    EXPECT_EQ(list_dir(reported.path()), (std::vector<std::string> {"Review.tsv", "bbs.lst", "myfiles.txt", "out.txt"}));
    const std::string report = read_file(reported.file("Review.tsv"));
    EXPECT_EQ(report.rfind("line\tkey\tfound\tscan_line\tscore\toutcome\n", 0), 0u) << report;
    const size_t rows = static_cast<size_t>(std::count(report.begin(), report.end(), '\n')) - 1;
    const std::string input = fixture("worked_input.txt");
    EXPECT_EQ(rows, static_cast<size_t>(std::count(input.begin(), input.end(), '\n')));
    struct stat st {};
    ASSERT_EQ(::stat(reported.file("Review.tsv").c_str(), &st), 0);
    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask) << "an ordinary file, not the temporary file's mode";
}

// A run that does not complete leaves no report, and an older one as it was.
TEST(Report, ARunThatStopsLeavesTheOlderReport) {
    TempDir dir;
    write_worked_files(dir);
    write_file(dir.file("out.txt"), "old output\r\n");
    write_file(dir.file("r.tsv"), "older report\n");
    const auto before = snapshot(dir.path());
    const RunResult asked = jex(dir, {"/m", "myfiles.txt", "bbs", "out.txt", "--report=r.tsv"}, "\x1b");
    EXPECT_EQ(asked.status, 0) << asked.out;
    EXPECT_EQ(snapshot(dir.path()), before);
    // A missing scan file: error 4, after the report's temporary file was made.
    const RunResult failed = jex(dir, {"/m", "myfiles.txt", "none", "new.txt", "--report=r.tsv"});
    EXPECT_EQ(failed.status, 3) << failed.out;
    EXPECT_EQ(snapshot(dir.path()), before);
}

// Values that cannot be used end the run with a numbered error before
// anything is asked, read or written.
TEST(ReviewOptions, BadValuesGetANumberedErrorBeforeAnyWork) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    const Case cases[] = {
        {{"--report="}, 8, "JEX Error #9: Invalid command line option: --report="},
        {{"--report=missing/r.tsv"}, 5, "JEX Error #6: Cannot create output file: missing/r.tsv"},
        {{"--report=myfiles.txt"}, 8, "JEX Error #9: Invalid command line option: --report=myfiles.txt"},
        {{"--backup=/x"}, 8, "JEX Error #9: Invalid command line option: --backup=/x"},
        {{"--backup=old/"}, 8, "JEX Error #9: Invalid command line option: --backup=old/"},
        {{"--backup="}, 8, "JEX Error #9: Invalid command line option: --backup="},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        TempDir dir;
        write_worked_files(dir);
        const auto before = snapshot(dir.path());
        std::vector<std::string> args = {"/m", "myfiles.txt", "bbs"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = jex(dir, args, "r");
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Would you like"), std::string::npos) << r.out;
        EXPECT_EQ(snapshot(dir.path()), before);
    }
    // In a configuration file, error 10.
    TempDir dir;
    write_worked_files(dir);
    write_file(dir.file("run.cfg"), "--backup=a/b\r\n");
    const RunResult r = jex(dir, {"/m", "/c=run.cfg", "myfiles.txt", "bbs"}, "r");
    EXPECT_EQ(r.status, 9) << r.out;
    EXPECT_NE(r.out.find("JEX Error #10: Invalid config file option: --backup=a/b"), std::string::npos) << r.out;
}

// --dry-run: the whole run, phases and totals as usual, no question, and
// every file as it was but the report; standard error says so.
TEST(DryRun, EveryFileStaysAsItWasButTheReport) {
    for (bool report : {false, true}) {
        SCOPED_TRACE(report ? "with a report" : "alone");
        TempDir plain;
        TempDir dry;
        write_worked_files(plain);
        write_worked_files(dry);
        const auto before = snapshot(dry.path());
        // The same run into a new file asks nothing either.
        const RunResult usual = jex(plain, {"/m", "myfiles.txt", "bbs", "new.txt"});
        std::vector<std::string> args = {"/m", "myfiles.txt", "bbs", "--dry-run", "--backup"};
        if (report) args.push_back("--report=r.tsv");
        const RunResult r = jex(dry, args);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        auto after = snapshot(dry.path());
        if (report) {
            ASSERT_EQ(after.count("r.tsv"), 1u);
            EXPECT_NE(after["r.tsv"].find("\texact\n"), std::string::npos);
            after.erase("r.tsv");
        }
        EXPECT_EQ(after, before);
        // The usual phases and totals, without the question.
        EXPECT_EQ(r.out, usual.out);
        EXPECT_NE(r.out.find("Total Entries Written: 3\n"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("nothing was replaced"), std::string::npos) << r.err;
    }
}

// --backup keeps the old content as OUTPUT~ (or the suffix given), an older
// backup replaced, both where the output is renamed over and where it is
// written in place (a second hard link); no output, no backup.
TEST(Backup, TheOldContentIsKeptInBothWaysOfReplacing) {
    for (bool in_place : {false, true}) {
        for (const std::string suffix : {"", ".bak"}) {
            SCOPED_TRACE(std::string(in_place ? "in place" : "renamed over") + ", suffix " + suffix);
            TempDir dir;
            write_worked_files(dir);
            write_file(dir.file("out.txt"), "the old output\r\n");
            const std::string backup = "out.txt" + (suffix.empty() ? std::string("~") : suffix);
            write_file(dir.file(backup), "an older backup\r\n");
            if (in_place) {
                ASSERT_EQ(::link(dir.file("out.txt").c_str(), dir.file("link.txt").c_str()), 0);
            }
            const RunResult r =
                jex(dir, {"/m", "myfiles.txt", "bbs", "out.txt", suffix.empty() ? "--backup" : "--backup=" + suffix}, "r");
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(read_file(dir.file(backup)), "the old output\r\n");
            EXPECT_NE(read_file(dir.file("out.txt")).find("Orchard planner"), std::string::npos);
            // In place, the other link sees the new content; the backup is a
            // file of its own either way.
            if (in_place) {
                EXPECT_EQ(read_file(dir.file("link.txt")), read_file(dir.file("out.txt")));
            }
            struct stat st {};
            ASSERT_EQ(::stat(dir.file(backup).c_str(), &st), 0);
            EXPECT_EQ(st.st_nlink, 1u);
            std::vector<std::string> names = {"bbs.lst", "myfiles.txt", "out.txt", backup};
            if (in_place) names.push_back("link.txt");
            std::sort(names.begin(), names.end());
            EXPECT_EQ(list_dir(dir.path()), names);
        }
    }
    TempDir dir;
    write_worked_files(dir);
    const RunResult r = jex(dir, {"/m", "myfiles.txt", "bbs", "new.txt", "--backup"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_FALSE(exists(dir.file("new.txt~")));
}

// A backup that cannot be made (its name is a directory): error 6 with the
// reason, and the output untouched.
TEST(Backup, ABackupThatCannotBeMadeIsError6AndTheOutputStays) {
    TempDir dir;
    write_worked_files(dir);
    write_file(dir.file("out.txt"), "the old output\r\n");
    ASSERT_EQ(::mkdir(dir.file("out.txt~").c_str(), 0755), 0);
    write_file(dir.file("out.txt~/inside"), "x");
    const RunResult r = jex(dir, {"/m", "myfiles.txt", "bbs", "out.txt", "--backup"}, "r");
    EXPECT_EQ(r.status, 5) << r.out;
    EXPECT_NE(r.out.find("JEX Error #6: Cannot create output file: out.txt"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("could not be made"), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file("out.txt")), "the old output\r\n");
}

}  // namespace
