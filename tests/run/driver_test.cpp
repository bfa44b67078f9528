// Whole runs in-process: ESC typed as the run reaches each stage, and the
// statistics as each screen is sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/tuning.h"
#include "platform/clock.h"
#include "platform/terminal.h"
#include "platform/threads.h"
#include "run/block_loop.h"
#include "run/driver.h"
#include "run/run_state.h"
#include "screen/main_screen.h"
#include "screen/screen_fixture.h"
#include "support/test_support.h"

namespace {

using test_support::TempDir;

screen_test::ScriptedKeys* typist = nullptr;
int escape_stage = 0;
std::string typed_at_stage;
int reached_stage = 0;

// ESC goes into standard input as the run reaches the chosen stage; the
// input ends after the main loop, so that a run that missed the ESC closes
// its completion box instead of waiting for a key.
std::string screen_after_main_loop;

void type_escape_at(int stage) {
    reached_stage = stage;
    if (stage == 6) {
        screen_after_main_loop.clear();
        for (int row = 1; row <= 25; ++row) screen_after_main_loop += screen_test::cells_text(1, row, 80) + "\n";
    }
    if (typist == nullptr) return;
    if (stage == escape_stage) typist->type(typed_at_stage);
    if (stage == 6) typist->end();
}

struct RunOutcome {
    int status;
    std::string printed;
};

const char* const scan_listing = "ORCHARD.ZIP                      Fruit\r\n"
                                 "README                           Read this first\r\n";

// Runs the program on in.txt and scan.lst in dir with the keys_before
// waiting from the start; the keys typed (an ESC) come at the stage given
// (0: never).
RunOutcome run_with_escape(const TempDir& dir, bool full_screen, int stage, const std::string& typed = "\x1b",
                           const std::string& keys_before = "") {
    test_support::fresh_run();
    platform::terminal::reset();
    std::string sent;
    if (full_screen) {
        ::setenv("JEX_DISPLAY", "vga", 1);
        platform::terminal::capture_output(&sent);
    }
    screen_test::ScriptedKeys keys(keys_before, false);
    typist = &keys;
    escape_stage = stage;
    typed_at_stage = typed;
    reached_stage = 0;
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

// Lines of the two names in turn.
void write_run_files(const TempDir& dir, int lines) {
    std::string input;
    for (int k = 0; k < lines; ++k) input += (k % 2 ? "ORCHARD\n" : "README\n");
    test_support::write_file(dir.file("in.txt"), input);
    test_support::write_file(dir.file("scan.lst"), scan_listing);
}

// The run is aborted whatever the phase and however few lines there are,
// so the output is never created.
TEST(AbortKey, AnEscapeTypedInAnyPhaseAbortsTheRunWhateverTheNumberOfLines) {
    for (bool full_screen : {false, true}) {
        for (int lines : {1, 5, 12}) {
            for (const EscapeCase& c : escape_cases) {
                TempDir dir;
                write_run_files(dir, lines);
                const RunOutcome r = run_with_escape(dir, full_screen, c.stage);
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
    // Letters, a cursor key and a sequence that is no key at all, then ESC:
    // in the sort, and just before the copy, where one poll must find it.
    const std::string keys = "abc\x1b[A\x1b[Z\x1b";
    for (bool full_screen : {false, true}) {
        for (int stage : {3, 6}) {
            TempDir dir;
            write_run_files(dir, 3);
            const RunOutcome r = run_with_escape(dir, full_screen, stage, keys);
            EXPECT_EQ(r.status, 0) << r.printed;
            EXPECT_FALSE(test_support::exists(dir.file("out.txt")))
                << (full_screen ? "full screen" : "minimal") << ", keys at stage " << stage;
        }
    }
}

TEST(AbortKey, WithoutEscapeTheRunCompletes) {
    for (bool full_screen : {false, true}) {
        TempDir dir;
        write_run_files(dir, 5);
        const RunOutcome r = run_with_escape(dir, full_screen, 0, "", "abc\x1b[A");
        EXPECT_EQ(r.status, 0) << r.printed;
        EXPECT_TRUE(test_support::exists(dir.file("out.txt"))) << (full_screen ? "full screen" : "minimal");
    }
}

// What the tick source saw of the main loop: every screen sent while lines
// are merged must show the counters of the line on the pane's last row.
struct StatisticsWatch {
    int screens = 0;
    std::string first_mismatch;
};
StatisticsWatch watch;
int32_t watched_ticks = 0;

// The spinner reads the clock just before it sends the grid, whose figures
// are then drawn from the counters as they are. Exact, Fuzzy and Written
// are counted as each line is merged; Lines Analyzed and the percentage
// must come from the same line.
int32_t tick_and_check() {
    const RunState& rs = run_state();
    const RunCounters& k = rs.counters;
    const std::string shown = rs.pane_row > 0 ? screen_test::cells_text(4, rs.pane_row, 6) : "";
    // Stage 5 is the main loop.
    if (reached_stage == 5 && shown[0] == 'L') {
        ++watch.screens;
        const unsigned line = static_cast<unsigned>(std::stoul(shown.substr(1)));
        if (watch.first_mismatch.empty() && (k.lines_analyzed != line || k.lines_read != line))
            watch.first_mismatch = "pane shows " + shown + ", analyzed " + std::to_string(k.lines_analyzed) +
                                   ", read " + std::to_string(k.lines_read);
    }
    return ++watched_ticks;
}

// In blocks of a few lines (each drawn whole, as a block draws the lines
// that can come onto the screen) on one thread and on several: the blocks
// are written line by line with the counts after each.
TEST(Statistics, TheFiguresShownBelongToTheLastLineWritten) {
    for (unsigned threads : {1u, 3u}) {
    const ScopedTuning tuned(Tuning {.block_lines = 7, .threads = threads});
    TempDir dir;
    std::string input;
    // Some lines match and some do not.
    for (int k = 1; k <= 300; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "L%05d", k);
        input += std::string(name) + (k % 3 == 0 ? "\n" : "  zip\r\n");
    }
    test_support::write_file(dir.file("in.txt"), input);
    test_support::write_file(dir.file("scan.lst"), "L00003.ZIP                       third\r\n"
                                                   "L00150.ZIP                       middle\r\n");
    watch = StatisticsWatch {};
    watched_ticks = 0;
    platform::clock::set_tick_source(tick_and_check);
    const RunOutcome r = run_with_escape(dir, true, 0);
    platform::clock::set_tick_source(nullptr);
    EXPECT_EQ(r.status, 0) << r.printed;
    EXPECT_GT(watch.screens, 250);
    EXPECT_EQ(watch.first_mismatch, "");
    EXPECT_EQ(run_state().counters.lines_analyzed, 300u);
    // The read that meets the end of the file counts, as the count does.
    EXPECT_EQ(run_state().counters.lines_read, 301u);
    EXPECT_EQ(run_state().counters.lines_total, 301u);
    EXPECT_EQ(run_state().counters.exact_matches, 2u) << threads << " threads";
    }
}

// A block draws only the lines that can come onto the screen: the pane,
// the statistics and everything else on it end as when every line is drawn,
// whatever the lines before the block left in the pane.
TEST(Statistics, BlocksLeaveTheScreenAsDrawingEveryLineDoes) {
    auto final_screen = [](const TempDir& dir, size_t block_lines) {
        const ScopedTuning tuned(Tuning {.block_lines = block_lines, .threads = 1});
        std::remove(dir.file("out.txt").c_str());
        // A clock that stands still: the activity sign moves with the
        // clock, and a loaded machine would let a tick pass in one run and
        // not in the other.
        platform::clock::set_tick_source([] { return int32_t {0}; });
        const RunOutcome r = run_with_escape(dir, true, 0);
        platform::clock::set_tick_source(nullptr);
        EXPECT_EQ(r.status, 0) << r.printed;
        return screen_after_main_loop;
    };
    for (int lines : {5, 12, 13, 25, 26, 27, 40, 300}) {
        for (size_t block : {9u, 30u, 0u}) {
            TempDir dir;
            // Every line its own, some of them given a comment.
            std::string input;
            for (int k = 1; k <= lines; ++k) input += (k % 3 == 0 ? "ORCHARD " : "line") + std::to_string(k) + "\n";
            test_support::write_file(dir.file("in.txt"), input);
            test_support::write_file(dir.file("scan.lst"), scan_listing);
            EXPECT_EQ(final_screen(dir, block), final_screen(dir, 1)) << lines << " lines, blocks of " << block;
        }
    }
}

}  // namespace
