/*
 * Checks how command-line arguments become run settings: number parsing, option matching and range
 * limits, the order in which names fill their slots, and the arguments that end the program. Tests
 * go through two helpers, one returning the settings after a parse that comes back, the other the
 * exit status and captured output of one that ends. Both call fresh_run first, because the
 * settings live in the shared run state and would otherwise carry over between cases.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/command_line.h"
#include "run/fatal.h"
#include "run/run_state.h"
#include "support/test_support.h"

namespace {

// The result refers to the shared run state and is not a copy. A later call parses into the same
// settings, so check one result before asking for the next.
const Settings& parsed(const std::vector<std::string>& args) {
    test_support::fresh_run();
    test_support::parse_args(args);
    return run_state().settings;
}

// Runs the parser expecting the program to end; returns status and output.
std::pair<int, std::string> parse_ending(const std::vector<std::string>& args) {
    test_support::fresh_run();
    testing::internal::CaptureStdout();
    // Stays -1 when the parser returns normally, which keeps that outcome apart from exit status
    // 0.
    int status = -1;
    status = test_support::exit_status_of([&] {
        test_support::parse_args(args);
    });
    return {status, testing::internal::GetCapturedStdout()};
}

// Leading blanks and a sign are accepted, reading stops at the first non-digit, and no digits give
// 0. The low 16 bits are then taken as signed: 40000 - 65536 = -25536, and 99999999999 leaves
// 59391, which becomes -6145.
TEST(ParseNumber, ReadsASignedDecimalModulo65536) {
    struct Case {
        const char* text;
        int16_t expected;
    } cases[] = {{"80", 80},          {"  +42x", 42},    {"-3", -3},          {"", 0},
                 {"abc", 0},          {"65536", 0},      {"65537", 1},        {"40000", -25536},
                 {"\t7\r\n", 7},      {"-32768", -32768}, {"99999999999", -6145}};
    for (const Case& c : cases) EXPECT_EQ(parse_number(c.text), c.expected) << c.text;
}

// Columns are entered counting from 1 but stored counting from 0, so the stored 33 means column
// 34. Lengths are stored unchanged.
TEST(CommandLine, DefaultsAreConvertedToPositions) {
    const Settings& s = parsed({"in"});
    EXPECT_EQ(s.input_name_offset, 0);
    EXPECT_EQ(s.scan_name_offset, 0);
    EXPECT_EQ(s.output_comment_offset, 33);
    EXPECT_EQ(s.scan_comment_offset, 33);
    EXPECT_EQ(s.input_name_length, 8);
    EXPECT_EQ(s.comment_length, 45);
    EXPECT_EQ(s.fuzzy_threshold, 75);
    EXPECT_EQ(s.tab_width, 8);
    EXPECT_EQ(s.ems_limit, -1);
}

// Limits apply to the parsed number, so "/f=" counts as 0. Column options lose one on the way to
// an offset: /COO=10 gives 9, while /foi=0 and /foi=1 both give 0. Lengths never drop below 1.
TEST(CommandLine, OptionsAreForcedIntoTheirRanges) {
    EXPECT_EQ(parsed({"/f=150"}).fuzzy_threshold, 100);
    EXPECT_EQ(parsed({"/f=-3"}).fuzzy_threshold, 0);
    EXPECT_EQ(parsed({"/f="}).fuzzy_threshold, 0);
    EXPECT_EQ(parsed({"-F=80"}).fuzzy_threshold, 80);
    EXPECT_EQ(parsed({"/foi=0"}).input_name_offset, 0);
    EXPECT_EQ(parsed({"/foi=1"}).input_name_offset, 0);
    EXPECT_EQ(parsed({"/foi=900"}).input_name_offset, 250);
    EXPECT_EQ(parsed({"/fli=0"}).input_name_length, 1);
    EXPECT_EQ(parsed({"/cls=300"}).comment_length, 250);
    EXPECT_EQ(parsed({"/COO=10"}).output_comment_offset, 9);
    EXPECT_EQ(parsed({"/fos=5"}).scan_name_offset, 4);
    EXPECT_EQ(parsed({"/fls=-1"}).scan_name_length, 1);
    EXPECT_EQ(parsed({"/cos=30"}).scan_comment_offset, 29);
    EXPECT_EQ(parsed({"/ems=-7"}).ems_limit, -7) << "kept as entered";
    EXPECT_EQ(parsed({"/ems=100", "/ems=0"}).ems_limit, 0) << "the last value wins";
}

TEST(CommandLine, PrefixTestsInTableOrder) {
    const Settings& mono = parsed({"/mono"});
    EXPECT_EQ(mono.display_type, 0);
    // Without "=" this is not the column option; it falls through to the shorter /c prefix, so
    // case_sensitive is set and the offset keeps its default.
    const Settings& cos = parsed({"/cos"});
    EXPECT_EQ(cos.case_sensitive, 1);
    EXPECT_EQ(cos.scan_comment_offset, 33);
    const Settings& iex = parsed({"/iex", "/IF", "/o", "/s"});
    EXPECT_EQ(iex.mark_exact, 1);
    EXPECT_EQ(iex.mark_fuzzy, 1);
    EXPECT_EQ(iex.overwrite_comments, 1);
    EXPECT_EQ(iex.strip_spaces, 1);
}

TEST(CommandLine, NamesFillTheSlotsInOrderAndKeepTheirCase) {
    const Settings& s = parsed({"In.TXT", "/o", "BBS", "Out.Txt"});
    EXPECT_EQ(s.input_name, "In.TXT");
    EXPECT_EQ(s.scan_name, "BBS");
    EXPECT_EQ(s.output_name, "Out.Txt");
    EXPECT_EQ(parsed({""}).input_name, "") << "an empty argument is a name";
    // With one name given, the third slot keeps its default.
    EXPECT_EQ(parsed({"only"}).output_name, "filelist.txt");
}

TEST(CommandLine, AfterADoubleDashEveryArgumentIsAName) {
    const Settings& s = parsed({"/o", "--", "/home/me/In.txt", "-bbs", "/m"});
    EXPECT_EQ(s.overwrite_comments, 1);
    EXPECT_EQ(s.input_name, "/home/me/In.txt");
    EXPECT_EQ(s.scan_name, "-bbs");
    EXPECT_EQ(s.output_name, "/m");
    EXPECT_EQ(s.display_type, 0);
}

// A second '/' before the first '=' makes an argument beginning with '/' a
// path: no option has one there. The rest keeps the option rules.
TEST(CommandLine, AnArgumentWithASecondSlashBeforeItsEqualsSignIsAName) {
    struct Case {
        std::string arg;
        bool name;
    } cases[] = {
        {"/srv/nc/out.txt", true},  // was /s
        {"/home/me/x", true},       // was the help
        {"/tmp/x", true},           // was error 9
        {"/m/x", true},             // was /m
        {"/c/", true},
        {"//srv", true},
        {"/Srv/Out.TXT", true},
        {"/x=1/", false},           // its '=' comes before the second '/'
        {"/c=/etc/jex/site", false},
        {"/f=60/2", false},
        {"/s", false},
        {"/mono", false},
        {"-m/x", false},
        {"/", false},
    };
    for (const Case& c : cases) {
        test_support::fresh_run();
        // A nonzero start value exposes a path such as /m/x being taken for /m, which would set
        // the field to 0.
        run_state().settings.display_type = 4;
        testing::internal::CaptureStdout();
        int status = -1;
        status = test_support::exit_status_of([&] {
            test_support::parse_args({c.arg});
        });
        testing::internal::GetCapturedStdout();
        const Settings& s = run_state().settings;
        if (c.name) {
            EXPECT_EQ(status, -1) << c.arg;
            EXPECT_EQ(s.input_name, c.arg) << c.arg;
            EXPECT_EQ(s.strip_spaces, 0) << c.arg;
            EXPECT_EQ(s.case_sensitive, 0) << c.arg;
            EXPECT_EQ(s.display_type, 4) << c.arg;
        } else {
            // Only shows that the argument did not become a name. Some of these cases end the run
            // and others return, so the status is not compared.
            EXPECT_NE(s.input_name, c.arg) << c.arg;
        }
    }
    // The option's value is a path; the three names of a run with paths.
    EXPECT_EQ(parsed({"/s"}).strip_spaces, 1);
    EXPECT_EQ(parse_ending({"/tmp/x", "/"}).first, 8);
    const Settings& s = parsed({"/m", "/a/in.txt", "/b/bbs.lst", "/srv/nc/out.txt"});
    EXPECT_EQ(s.input_name, "/a/in.txt");
    EXPECT_EQ(s.scan_name, "/b/bbs.lst");
    EXPECT_EQ(s.output_name, "/srv/nc/out.txt");
    EXPECT_EQ(s.strip_spaces, 0);
}

// The exit status is one below the error number. The reported argument is lowercased and its first
// "-" becomes "/", hence "--x" is shown as "/-x". /t= is refused here although a configuration
// file accepts it.
TEST(CommandLine, BadOptionsEndWithError9AndTheLoweredArgument) {
    struct Case {
        std::string arg;
        std::string detail;
    } cases[] = {{"/t=4", "/t=4"}, {"-X", "/x"}, {"/Bogus", "/bogus"}, {"--x", "/-x"}};
    for (const Case& c : cases) {
        auto [status, out] = parse_ending({"in", c.arg});
        EXPECT_EQ(status, 8) << c.arg;
        EXPECT_EQ(out,
                  "\nJEX Error #9: Invalid command line option: " + c.detail +
                      "\n\nSee ERROR MESSAGES in JEX.DOC for more information\n");
    }
}

TEST(CommandLine, HelpAndVersionEndTheProgramWithStatusZeroAtTheirPlace) {
    for (const char* arg : {"/?", "/h", "/HX", "--HELP"}) {
        auto [status, out] = parse_ending({"in", arg});
        EXPECT_EQ(status, 0) << arg;
        EXPECT_NE(out.find("Fuzzy match minumum threshold % {75}"), std::string::npos) << arg;
    }
    // No arguments at all also shows the help.
    auto [status, out] = parse_ending({});
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("Display help screen"), std::string::npos);
    // An earlier bad option ends the run before the help is reached.
    EXPECT_EQ(parse_ending({"/zz", "/?"}).first, 8);
    auto version = parse_ending({"--version"});
    EXPECT_EQ(version.first, 0);
    EXPECT_EQ(version.second, "");
    EXPECT_EQ(parse_ending({"-version"}).first, 8) << "only the whole argument counts";
}

// The width is set directly because the command line has no option for it. The parser must
// therefore apply the lower limit even when no argument touched the field, and must not reset the
// settings itself.
TEST(CommandLine, TabWidthIsForcedIntoAUsableRange) {
    test_support::fresh_run();
    Settings& s = run_state().settings;
    s.tab_width = 0;
    test_support::parse_args({"in"});
    EXPECT_EQ(s.tab_width, 1);
}

}  // namespace
