/*
 * Feeds argument lists to the parser and reads the smart flags left in the run state. A helper
 * resets that state before each parse and returns a reference into it, so a result is read before
 * the next list is parsed. Pointers to members let one loop compare every listed flag, which also
 * reveals flags that came on unasked.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/command_line.h"
#include "run/fatal.h"
#include "run/run_state.h"
#include "support/test_support.h"

namespace {

using Part = bool SmartMode::*;
// The loops below see only the parts listed here, so a new flag needs an entry or it goes
// untested.
const Part all_parts[] = {&SmartMode::find_description, &SmartMode::join_continuations, &SmartMode::entries_only,
                          &SmartMode::match_extension,  &SmartMode::near_names,         &SmartMode::fit_column,
                          &SmartMode::skip_empty};

const SmartMode& parsed(const std::vector<std::string>& args) {
    test_support::fresh_run();
    test_support::parse_args(args);
    return run_state().settings.smart;
}

TEST(SmartOptions, SmartTurnsOnEveryPartAndEachLongOptionItsOwn) {
    const SmartMode& all = parsed({"in", "--smart"});
    for (Part p : all_parts) EXPECT_TRUE(all.*p);
    const struct {
        const char* option;
        Part part;
    } cases[] = {{"--find-descriptions", &SmartMode::find_description},
                 {"--join-continuations", &SmartMode::join_continuations},
                 {"--entries-only", &SmartMode::entries_only},
                 {"--match-extensions", &SmartMode::match_extension},
                 {"--near-names", &SmartMode::near_names},
                 {"--fit-column", &SmartMode::fit_column},
                 {"--Skip-Empty", &SmartMode::skip_empty}};
    // The mixed case of --Skip-Empty also requires the match to ignore case.
    for (const auto& c : cases) {
        const SmartMode& m = parsed({c.option, "in"});
        // One comparison covers both directions: for --near-names, near_names must be on and the
        // other six off.
        for (Part p : all_parts) EXPECT_EQ(m.*p, p == c.part) << c.option;
    }
    EXPECT_FALSE(parsed({"in", "bbs"}).any());
}

TEST(SmartOptions, LongOptionsAreWholeWordsAndOneDashStaysAShortOption) {
    for (const char* arg : {"--smartx", "--smar", "--near-names=3"}) {
        test_support::fresh_run();
        testing::internal::CaptureStdout();
        int status = -1;
        status = test_support::exit_status_of([&] {
            test_support::parse_args({"in", arg});
        });
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 8) << arg;
        // The first dash is reported as a slash, so the text for '--smar' begins with '/-'.
        EXPECT_NE(out.find("JEX Error #9: Invalid command line option: /-"), std::string::npos) << out;
    }
    // '-smart' is '/smart', which the prefix rule reads as /s.
    test_support::fresh_run();
    test_support::parse_args({"in", "-smart"});
    EXPECT_EQ(run_state().settings.strip_spaces, 1);
    EXPECT_FALSE(run_state().settings.smart.any());
}

TEST(SmartOptions, ExplicitColumnsAreRemembered) {
    const SmartMode& m = parsed({"--smart", "/cos=20", "in"});
    EXPECT_TRUE(m.scan_comment_offset_given);
    EXPECT_FALSE(m.output_comment_offset_given);
    // The order is reversed here: a later --smart must not clear the mark left by /coo.
    const SmartMode& n = parsed({"/coo=50", "--smart", "in"});
    EXPECT_FALSE(n.scan_comment_offset_given);
    EXPECT_TRUE(n.output_comment_offset_given);
}

TEST(SmartOptions, ConfigurationFilesTakeThemWithTheirLineEnds) {
    test_support::TempDir dir;
    test_support::write_file(dir.file("s.cfg"), "; listings as found\r\n--SMART\r\n-coo=40 \r\n");
    // The name is passed without .cfg, so the parser has to add the extension to find s.cfg.
    const SmartMode& m = parsed({"/c=" + dir.file("s"), "in"});
    for (Part p : all_parts) EXPECT_TRUE(m.*p);
    EXPECT_TRUE(m.output_comment_offset_given);
    test_support::write_file(dir.file("t.cfg"), "--fit-column \n");
    EXPECT_TRUE(parsed({"/c=" + dir.file("t"), "in"}).fit_column);
}

}  // namespace
