// Whole runs in-process with ESC typed as the run reaches each stage: the
// run is aborted whatever the phase and however few lines there are, so
// the output is never created.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/terminal.h"
#include "run/driver.h"
#include "screen/main_screen.h"
#include "screen/screen_fixture.h"
#include "support/test_support.h"

namespace {

using test_support::TempDir;

screen_test::ScriptedKeys* typist = nullptr;
int escape_stage = 0;

// ESC goes into standard input as the run reaches the chosen stage; the
// input ends after the main loop, so that a run that missed the ESC closes
// its completion box instead of waiting for a key.
void type_escape_at(int stage) {
    if (typist == nullptr) return;
    if (stage == escape_stage) typist->type("\x1b");
    if (stage == 6) typist->end();
}

struct RunOutcome {
    int status;
    std::string printed;
};

// Runs the program on in.txt with the given number of lines; the ESC comes
// at escape_stage (0: never).
RunOutcome run_with_escape(const TempDir& dir, bool full_screen, int lines, int stage, std::string* keys_before = nullptr) {
    std::string input;
    for (int k = 0; k < lines; ++k) input += (k % 2 ? "ORCHARD\n" : "README\n");
    test_support::write_file(dir.file("in.txt"), input);
    test_support::write_file(dir.file("scan.lst"), "ORCHARD.ZIP                      Fruit\r\n"
                                                   "README                           Read this first\r\n");
    test_support::fresh_run();
    platform::terminal::reset();
    std::string sent;
    if (full_screen) {
        ::setenv("JEX_DISPLAY", "vga", 1);
        platform::terminal::capture_output(&sent);
    }
    screen_test::ScriptedKeys keys(keys_before != nullptr ? *keys_before : "", false);
    typist = &keys;
    escape_stage = stage;
    set_stage_observer(type_escape_at);
    test_support::ScopedChdir here(dir.path());
    std::vector<std::string> args = {"jex", "in.txt", "scan.lst", "out.txt"};
    if (!full_screen) args.insert(args.begin() + 1, "/m");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const int status = jex_main(static_cast<int>(args.size()), argv.data());
    RunOutcome outcome {status, testing::internal::GetCapturedStdout()};
    set_stage_observer(nullptr);
    typist = nullptr;
    ::unsetenv("JEX_DISPLAY");
    platform::terminal::reset();
    return outcome;
}

struct EscapeCase {
    int stage;  // the completion stage at which ESC arrives
    const char* phase;
};

// Stage 1 comes before the scan file is counted, 2 before its load, 3
// before the sort, 4 before the input is counted, 5 before the main loop,
// 6 after it, before the output is created.
const EscapeCase escape_cases[] = {
    {1, "counting the scan file"}, {2, "loading the index"}, {3, "sorting"},
    {4, "counting the input"},     {5, "the main loop"},     {6, "the end of the main loop"},
};

TEST(AbortKey, AnEscapeTypedInAnyPhaseAbortsTheRunWhateverTheNumberOfLines) {
    for (bool full_screen : {false, true}) {
        for (int lines : {1, 5, 12}) {
            for (const EscapeCase& c : escape_cases) {
                TempDir dir;
                const RunOutcome r = run_with_escape(dir, full_screen, lines, c.stage);
                const std::string where = std::string(full_screen ? "full screen" : "minimal") + ", " +
                                          std::to_string(lines) + " lines, ESC at " + c.phase;
                EXPECT_EQ(r.status, 0) << where << "\n" << r.printed;
                EXPECT_FALSE(test_support::exists(dir.file("out.txt"))) << where;
                EXPECT_FALSE(test_support::exists(dir.file("jextemp.$$$"))) << where;
            }
        }
    }
}

TEST(AbortKey, OtherKeysBeforeTheEscapeDoNotHideIt) {
    for (bool full_screen : {false, true}) {
        TempDir dir;
        std::string keys = "abc\x1b[A";  // letters, then a cursor key
        const RunOutcome r = run_with_escape(dir, full_screen, 3, 4, &keys);
        EXPECT_EQ(r.status, 0) << r.printed;
        EXPECT_FALSE(test_support::exists(dir.file("out.txt"))) << (full_screen ? "full screen" : "minimal");
    }
}

TEST(AbortKey, WithoutEscapeTheRunCompletes) {
    for (bool full_screen : {false, true}) {
        TempDir dir;
        std::string keys = "abc\x1b[A";
        const RunOutcome r = run_with_escape(dir, full_screen, 5, 0, &keys);
        EXPECT_EQ(r.status, 0) << r.printed;
        EXPECT_TRUE(test_support::exists(dir.file("out.txt"))) << (full_screen ? "full screen" : "minimal");
    }
}

}  // namespace
