/*
 * Checks the main screen cell by cell: its layout, the statistics, the progress row, the scrolling
 * pane and the completion box. Tests start a fresh screen run, change the shared run state, call a
 * drawing function and read the grid back by column and row, both counted from 1. Drawing relies
 * on earlier drawing, since most updates write over cells and clear nothing, so draw_main_screen
 * comes before the updates under test. The last test runs the real phases in order on small files
 * and follows their texts in the status row.
 */
#include "screen/main_screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/build_index.h"
#include "index/count_lines.h"
#include "platform/files.h"
#include "run/driver.h"
#include "screen/spinner.h"
#include "screen_fixture.h"

namespace {

using screen_test::cells_attribute;
using screen_test::cells_text;

// The medium shade of the PC character set, used for both the backdrop and the shadows; the
// attribute tells them apart, 0x78 for backdrop and 0x07 for shadow.
const std::string shade1 = "\xB1";
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The parameter is the display adapter. Tests declared with TEST_F run once, choose their own
// adapter and must not call GetParam().
class MainScreenTest : public ::testing::TestWithParam<int> {
protected:
    void TearDown() override { screen_test::end_screen_run(); }
};

INSTANTIATE_TEST_SUITE_P(Adapters, MainScreenTest, ::testing::Values(display_mono, display_cga, display_ega, display_vga));

TEST_P(MainScreenTest, LaysOutEveryRegionWithItsTextAndAttribute) {
    const int adapter = GetParam();
    RunState& rs = screen_test::fresh_screen_run(adapter);
    rs.settings.input_name = "myfiles.txt";
    rs.settings.scan_name = "bbs.lst";
    rs.settings.output_name = "final.txt";
    draw_main_screen(run_state().settings, run_state().abort_requested);
    const ColourRoles& roles = colour_roles();
    // True for EGA as well as VGA, since the adapters are compared by order. Both have bright
    // backgrounds and redefined glyphs, which is why their normal attribute may have bit 7 set.
    const bool vga = adapter >= display_ega;
    EXPECT_EQ(roles.attr_normal, vga ? 0x87 : 0x07);

    struct Probe {
        int column, row;
        std::string text;
        int attribute;  // -1: the pane's attr_normal, -2: attr_pane_top
    };
    // Each pane throws a shadow two columns right and one row down. The information pane covers
    // columns 3 to 34, so its shadow is at columns 35 and 36 beside it and at 5 to 36 in row 8.
    // Names are drawn over the label rows in a different attribute: "myfiles.txt" fills columns 19
    // to 29, and the label's 0x78 goes on from column 30. In the status row the phase text starts
    // at column 60, where later tests look for it.
    const Probe probes[] = {
        {1, 1, repeat("\xDF", 80), 0x70},
        {1, 2, repeat(shade1, 80), 0x78},
        {1, 3, repeat(shade1, 2), 0x78},
        {3, 3, "          Information           ", 0x1F},
        {35, 3, repeat(shade1, 4), 0x78},
        {3, 4, "    Input File: ", 0x78},
        {19, 4, "myfiles.txt", 0x70},
        {30, 4, "     ", 0x78},
        {3, 5, "     Scan File: ", 0x78},
        {19, 5, "bbs.lst", 0x70},
        {3, 6, "   Output File: ", 0x78},
        {19, 6, "final.txt", 0x70},
        {3, 7, "      Complete:                 ", 0x78},
        {35, 4, repeat(shade1, 2), 0x07},
        {35, 7, repeat(shade1, 2), 0x07},
        {37, 4, repeat(shade1, 2), 0x78},
        {1, 8, repeat(shade1, 4), 0x78},
        {5, 8, repeat(shade1, 32), 0x07},
        {37, 8, repeat(shade1, 4), 0x78},
        {39, 3, "             Statistics               ", 0x1F},
        {39, 4, "   Exact Matches:                     ", 0x78},
        {39, 5, "   Fuzzy Matches:                     ", 0x78},
        {39, 6, "   Lines Written:                     ", 0x78},
        {39, 7, "  Lines Analyzed:       Success:      ", 0x78},
        {77, 4, repeat(shade1, 2), 0x07},
        {77, 7, repeat(shade1, 2), 0x07},
        {79, 4, repeat(shade1, 2), 0x78},
        {41, 8, repeat(shade1, 38), 0x07},
        {79, 8, repeat(shade1, 2), 0x78},
        {1, 9, repeat(shade1, 2), 0x78},
        {3, 9, repeat("\xDF", 74), -2},
        {77, 9, repeat(shade1, 4), 0x78},
        {3, 10, "  Generating Output..." + std::string(52, ' '), -1},
        {3, 11, std::string(74, ' '), -1},
        {3, 23, std::string(74, ' '), -1},
        {77, 10, repeat(shade1, 2), 0x07},
        {77, 23, repeat(shade1, 2), 0x07},
        {79, 23, repeat(shade1, 2), 0x78},
        {1, 24, repeat(shade1, 4), 0x78},
        {5, 24, repeat(shade1, 74), 0x07},
        {79, 24, repeat(shade1, 2), 0x78},
        {1, 25, " JEX: Brindlemar v1.0" + std::string(33, ' ') + "\xB3" + "    Initializing..." + std::string(6, ' '), 0x70},
    };
    for (const Probe& p : probes) {
        const int n = static_cast<int>(p.text.size());
        EXPECT_EQ(cells_text(p.column, p.row, n), p.text) << "at " << p.column << "," << p.row;
        // The two negative marks are replaced here because these roles differ from adapter to
        // adapter; the other attributes are the same on all four.
        const uint8_t a = p.attribute == -1 ? roles.attr_normal
                          : p.attribute == -2 ? roles.attr_pane_top
                                              : static_cast<uint8_t>(p.attribute);
        EXPECT_TRUE(cells_attribute(p.column, p.row, n, a)) << "at " << p.column << "," << p.row;
    }

    const ConsoleState& con = console_state();
    // The layout leaves the console's window on the output pane, columns 3 to 76, so that echoed
    // lines stay clear of the frame and shadow beside it.
    EXPECT_EQ(con.left, 3);
    EXPECT_EQ(con.top, 9);
    EXPECT_EQ(con.right, 76);
    EXPECT_EQ(con.bottom, 23);
    EXPECT_EQ(con.attribute, roles.attr_normal);
    EXPECT_FALSE(con.cursor_visible);
    EXPECT_EQ(bright_background_mode(), vga);
    EXPECT_EQ(redefined_glyphs_loaded(), vga);
}

TEST_F(MainScreenTest, NothingIsDrawnAfterAnAbortOrInMinimalMode) {
    RunState& rs = screen_test::fresh_screen_run(display_vga);
    rs.abort_requested = 1;
    draw_main_screen(run_state().settings, run_state().abort_requested);
    EXPECT_EQ(cells_text(1, 1, 80), std::string(80, ' '));
    rs.abort_requested = 0;
    rs.settings.display_type = 0;
    // A colour that is not the default, so the check below shows that minimal mode puts the
    // attribute back to 0x07 even though it draws nothing.
    console_set_attribute(0x1F);
    draw_main_screen(run_state().settings, run_state().abort_requested);
    EXPECT_EQ(cells_text(1, 1, 80), std::string(80, ' '));
    EXPECT_EQ(console_state().attribute, 0x07);
    refresh_statistics(run_state().settings.display_type, run_state().counters);
    show_completion_stage(run_state().settings.display_type, 6);
    // The key must still be there afterwards: read_key() getting 'x' proves that the box did not
    // take it.
    screen_test::ScriptedKeys keys("x");
    show_completion_box(run_state().settings.display_type);  // returns without reading the key
    EXPECT_EQ(platform::keyboard::read_key(), 'x');
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(cells_text(1, row, 80), std::string(80, ' '));
}

TEST_F(MainScreenTest, NamesShowAsNameAndExtensionOnlyAndStayUnchanged) {
    // Names are put in lower case and cut to eight characters and three. Both slashes end a
    // directory, and a dot in a directory is no extension. The last dot divides the name:
    // "archive.tar.gz" splits into "archive.tar" and "gz", the first part is cut to "archive.",
    // and the dot put back between them gives "archive..gz".
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\DL\\FILES.LST", "files.lst"},
        {"/home/user/lists/MyFiles.TXT", "myfiles.txt"},
        {"verylongname.text", "verylong.tex"},
        {"noext", "noext"},
        {"dir.d/file", "file"},
        {"bbs.lst", "bbs.lst"},
        {"archive.tar.gz", "archive..gz"},
    };
    for (auto [path, shown] : cases) EXPECT_EQ(display_file_name(path), shown) << path;

    RunState& rs = screen_test::fresh_screen_run(display_vga);
    rs.settings.input_name = "Lists/MyFiles.TXT";
    rs.settings.scan_name = "C:\\DL\\BBSFILES.LST";
    rs.settings.output_name = "OUT/FINAL.TXT";
    draw_main_screen(run_state().settings, run_state().abort_requested);
    // The blank asked for after each name shows that nothing longer was drawn.
    EXPECT_EQ(cells_text(19, 4, 12), "myfiles.txt ");
    EXPECT_EQ(cells_text(19, 5, 13), "bbsfiles.lst ");
    EXPECT_EQ(cells_text(19, 6, 10), "final.txt ");
    // The names open the files: they keep their case and their directories.
    EXPECT_EQ(rs.settings.input_name, "Lists/MyFiles.TXT");
    EXPECT_EQ(rs.settings.scan_name, "C:\\DL\\BBSFILES.LST");
    EXPECT_EQ(rs.settings.output_name, "OUT/FINAL.TXT");
}

TEST_F(MainScreenTest, StatisticsShowTheCountersAndPercentagesWithPositiveDivisors) {
    RunState& rs = screen_test::fresh_screen_run(display_vga);
    draw_main_screen(run_state().settings, run_state().abort_requested);
    RunCounters& k = rs.counters;

    // No divisors yet: the percentage fields keep what was there.
    k.lines_written = 5;
    refresh_statistics(run_state().settings.display_type, run_state().counters);
    // These are the last five characters of "Initializing...", which starts at column 60. They
    // show that no percentage was written while the total was zero.
    EXPECT_EQ(cells_text(70, 25, 5), "ng...");
    EXPECT_EQ(cells_text(71, 7, 6), "      ");
    EXPECT_EQ(cells_text(57, 4, 3), "0  ");
    EXPECT_EQ(cells_text(57, 5, 3), "0  ");
    EXPECT_EQ(cells_text(57, 6, 3), "5  ");
    EXPECT_EQ(cells_text(57, 7, 3), "0  ");

    struct Case {
        RunCounters counters;
        const char* completion;  // at 70,25
        const char* success;     // at 72,7
    };
    // Completion is the second figure plus one, over the first: (99 + 1) * 100 / 200 gives 50.
    // Success is the fifth and sixth figures together over the third: (30 + 10) * 100 / 99 gives
    // 40, the fraction dropped. In the third case (3 + 1) * 100 / 3 would be 133, so completion is
    // held at 100.
    const Case cases[] = {
        {{200, 99, 99, 40, 30, 10, 0}, "50%", "40% "},
        {{200, 199, 199, 199, 199, 0, 0}, "100%", "100% "},
        // A last line without a line feed is read once more than counted.
        {{3, 3, 3, 1, 1, 0, 0}, "100%", "33% "},
        {{1000, 9, 9, 0, 0, 0, 0}, "1%", "0% "},
    };
    for (const Case& c : cases) {
        k = c.counters;
        refresh_statistics(run_state().settings.display_type, run_state().counters);
        EXPECT_EQ(cells_text(70, 25, static_cast<int>(std::string(c.completion).size())), c.completion);
        EXPECT_EQ(cells_text(72, 7, static_cast<int>(std::string(c.success).size())), c.success);
        EXPECT_TRUE(cells_attribute(70, 25, 3, 0x78));
        EXPECT_TRUE(cells_attribute(72, 7, 3, 0x70));
        EXPECT_EQ(cells_text(57, 4, static_cast<int>(std::to_string(k.exact_matches).size())),
                  std::to_string(k.exact_matches));
        EXPECT_EQ(cells_text(57, 5, static_cast<int>(std::to_string(k.fuzzy_matches).size())),
                  std::to_string(k.fuzzy_matches));
        EXPECT_EQ(cells_text(57, 6, static_cast<int>(std::to_string(k.lines_written).size())),
                  std::to_string(k.lines_written));
        EXPECT_EQ(cells_text(57, 7, static_cast<int>(std::to_string(k.lines_analyzed).size())),
                  std::to_string(k.lines_analyzed));
    }
    // The success rate fell from 100% to 0%: its trailing blank covers the
    // cell the shorter figure leaves, nothing is cleared before.
    EXPECT_EQ(cells_text(72, 7, 5), "0%   ");
    // Completion is written without a trailing blank, so "1%" over "100%" leaves the old last two
    // characters standing.
    EXPECT_EQ(cells_text(70, 25, 4), "1%0%");

    // The figures are drawn when the grid is next looked at, so a rate may
    // fall by more than one digit between two drawings: the cells are still
    // those that drawing after every line would leave.
    k = RunCounters {100, 1, 1, 1, 1, 0, 0};
    refresh_statistics(run_state().settings.display_type, run_state().counters);
    EXPECT_EQ(cells_text(72, 7, 5), "100% ");
    // Success drops from 100% to 5% in one step. Writing "5% " alone would leave the old percent
    // sign at column 75; drawing after each line would have passed through two-digit rates, whose
    // trailing blank covers it.
    k = RunCounters {100, 20, 20, 1, 1, 0, 0};
    refresh_statistics(run_state().settings.display_type, run_state().counters);
    EXPECT_EQ(cells_text(72, 7, 5), "5%   ");

    // Seven digits reach into the "Success:" label; nothing is clipped.
    k = RunCounters {4000000, 1000000, 1000000, 0, 0, 0, 0};
    refresh_statistics(run_state().settings.display_type, run_state().counters);
    // The figure starts at column 57 and the label at column 63, so six digits fit and the seventh
    // takes the place of the "S".
    EXPECT_EQ(cells_text(55, 7, 16), ": 1000000uccess:");
    // Products that overflow 32 bits still give the right figures.
    k = RunCounters {4000000000u, 3999999999u, 3000000000u, 0, 3000000000u, 0, 0};
    refresh_statistics(run_state().settings.display_type, run_state().counters);
    EXPECT_EQ(cells_text(70, 25, 4), "100%");
    EXPECT_EQ(cells_text(72, 7, 5), "100% ");
}

TEST_F(MainScreenTest, FiguresStayRightAsTheCountersGrowByOneOrJump) {
    RunState& rs = screen_test::fresh_screen_run(display_vga);
    draw_main_screen(run_state().settings, run_state().abort_requested);
    RunCounters& k = rs.counters;
    k.lines_total = 5000;
    auto expect_figure = [](int column, int row, uint64_t value, const char* what) {
        const std::string text = std::to_string(value);
        EXPECT_EQ(cells_text(column, row, static_cast<int>(text.size())), text) << what << " " << value;
    };
    // Running past 1000 takes the figures through each change of length, from 9 to 10, 99 to 100
    // and 999 to 1000, where a text that is only counted up by one digit would go wrong.
    for (uint32_t v = 0; v <= 1205; ++v) {
        k.lines_read = v;
        k.lines_analyzed = v;
        k.lines_written = v / 3;  // stays, then grows by one
        // Adds one on odd values and stays on even ones, except at 500 and 1000, where it leaps to
        // 3500 and 7000. The value never falls, so no old digits are left beside it.
        k.exact_matches = v % 500 == 0 ? v * 7 : k.exact_matches + (v & 1);  // now and then a jump
        refresh_statistics(run_state().settings.display_type, run_state().counters);
        expect_figure(57, 7, v, "lines analyzed");
        expect_figure(57, 6, v / 3, "lines written");
        expect_figure(57, 4, k.exact_matches, "exact matches");
    }
    // Back to a smaller figure: no stale digits of the text kept.
    k.lines_analyzed = 7;
    refresh_statistics(run_state().settings.display_type, run_state().counters);
    // "7" is written over the first digit of "1205" with no blank after it, so 205 stays on the
    // grid. A wrong first digit would mean that the kept text had not been renewed.
    EXPECT_EQ(cells_text(57, 7, 4), "7205");
}

TEST_P(MainScreenTest, CompletionStagesGrowTheProgressRow) {
    const int adapter = GetParam();
    screen_test::fresh_screen_run(adapter);
    draw_main_screen(run_state().settings, run_state().abort_requested);
    // Byte 0xA0 serves as the block where the redefined glyphs are loaded; the other adapters use
    // the standard small square.
    const char block = adapter >= display_ega ? '\xA0' : '\xFE';
    // Filled cells after each stage, counted from column 19. The steps are uneven, so the row
    // cannot be worked out from the stage number by a plain multiplication.
    const int cells[] = {1, 2, 6, 9, 11, 14};
    for (int stage = 1; stage <= 6; ++stage) {
        show_completion_stage(run_state().settings.display_type, stage);
        const int k = cells[stage - 1];
        EXPECT_EQ(cells_text(19, 7, k), std::string(static_cast<size_t>(k), block)) << stage;
        EXPECT_TRUE(cells_attribute(19, 7, k, 0x70));
        // The cell after the last block must be untouched, in text and in attribute, so a stage
        // that fills too much fails here.
        EXPECT_EQ(cells_text(19 + k, 7, 1), " ") << stage;
        EXPECT_TRUE(cells_attribute(19 + k, 7, 1, 0x78)) << stage;
    }
    // The full row ends at column 32. Two blank cells of the pane follow, then its shadow at
    // column 35.
    EXPECT_EQ(cells_text(33, 7, 4), "  \xB1\xB1");
}

TEST_P(MainScreenTest, CompletionBoxIsDrawnAndTakesOneKey) {
    const int adapter = GetParam();
    screen_test::fresh_screen_run(adapter);
    draw_main_screen(run_state().settings, run_state().abort_requested);
    const uint8_t normal = colour_roles().attr_normal;
    screen_test::ScriptedKeys keys("xy");
    show_completion_box(run_state().settings.display_type);
    EXPECT_EQ(platform::keyboard::read_key(), 'y');  // only one key was taken

    // The box also blanks the 19 cells of the phase text in the status row.
    EXPECT_EQ(cells_text(60, 25, 21), std::string(19, ' ') + "  ");
    EXPECT_TRUE(cells_attribute(60, 25, 19, 0x78));
    EXPECT_EQ(cells_text(24, 10, 30), repeat("\xDC", 30));
    EXPECT_TRUE(cells_attribute(24, 10, 30, normal));
    // The right edge at column 54 is one column outside the 30 cells of the box.
    for (int row = 11; row <= 15; ++row) EXPECT_EQ(cells_text(54, row, 1), "\xDB") << row;
    EXPECT_EQ(cells_text(24, 11, 30), std::string(30, ' '));
    EXPECT_EQ(cells_text(24, 12, 31), "   File Processing Complete   \xDB");
    EXPECT_TRUE(cells_attribute(24, 12, 31, 0x70));
    EXPECT_EQ(cells_text(24, 13, 30), std::string(30, ' '));
    // The button covers columns 33 to 44. Its shadow is the half block at column 45 and the row
    // below, columns 34 to 45, one column to the right.
    EXPECT_EQ(cells_text(24, 14, 22), std::string(9, ' ') + "    DONE    " + "\xDC");
    EXPECT_TRUE(cells_attribute(33, 14, 12, 0x20));
    EXPECT_TRUE(cells_attribute(45, 14, 1, 0x78));
    EXPECT_EQ(cells_text(24, 15, 31), std::string(10, ' ') + repeat("\xDF", 12) + std::string(8, ' ') + "\xDB");
    EXPECT_TRUE(cells_attribute(34, 15, 12, 0x78));
    EXPECT_EQ(cells_text(24, 16, 31), "\xDF" + repeat("\xDC", 29) + "\xDB");
    EXPECT_TRUE(cells_attribute(24, 16, 1, normal));
    EXPECT_TRUE(cells_attribute(25, 16, 30, 0x70));
}

TEST_F(MainScreenTest, CompletionBoxDoesNotWaitOnAnEndedInput) {
    screen_test::fresh_screen_run(display_vga);
    draw_main_screen(run_state().settings, run_state().abort_requested);
    // The script is empty and ended, so the box must return once drawn; waiting for a key here
    // would hang the test.
    screen_test::ScriptedKeys keys("");
    show_completion_box(run_state().settings.display_type);
    EXPECT_EQ(cells_text(24, 12, 30), "   File Processing Complete   ");
}

// The pane as the lines echoed so far must leave it.
std::vector<std::string> expected_pane(const std::vector<std::string>& lines) {
    // A simple model of the pane, worked out again from the whole list of lines, to compare with
    // the screen's own scrolling.
    std::vector<std::string> rows(14, std::string(74, ' '));  // rows 10..23, columns 3..76
    // Index 2 is column 5, as the pane starts at column 3.
    rows[0].replace(2, 20, "Generating Output...");
    int row = 11;
    for (const std::string& line : lines) {
        // One blank and at most 73 characters fill the 74 columns; shorter lines are padded, which
        // also wipes what the row held before.
        std::string shown = " " + line.substr(0, 73);
        shown.resize(74, ' ');
        if (row == 23) {
            rows.erase(rows.begin());
            rows.push_back(std::string(74, ' '));
        } else {
            ++row;
        }
        rows[static_cast<size_t>(row - 10)] = shown;
    }
    return rows;
}

TEST_F(MainScreenTest, PaneScrollsFromTheThirteenthLineWithLinesCutTo73) {
    RunState& rs = screen_test::fresh_screen_run(display_vga);
    test_support::TempDir dir;
    // emit_line() writes each line to this stream as well as to the pane, so it has to be open
    // before the first echo.
    ASSERT_TRUE(rs.temp_stream.open(dir.file("temp"), platform::OutputFile::Mode::truncate));
    draw_main_screen(run_state().settings, run_state().abort_requested);
    const uint8_t normal = colour_roles().attr_normal;
    std::vector<std::string> lines;
    auto check = [&](const char* when) {
        std::vector<std::string> rows = expected_pane(lines);
        for (int r = 10; r <= 23; ++r) {
            EXPECT_EQ(cells_text(3, r, 74), rows[static_cast<size_t>(r - 10)]) << when << ", row " << r;
            EXPECT_TRUE(cells_attribute(3, r, 74, normal)) << when << ", row " << r;
            // The cells beside the window never move.
            EXPECT_EQ(cells_text(1, r, 2), repeat(shade1, 2)) << when << ", row " << r;
            EXPECT_EQ(cells_text(77, r, 4), repeat(shade1, 4)) << when << ", row " << r;
            EXPECT_TRUE(cells_attribute(77, r, 2, 0x07)) << when << ", row " << r;
        }
        EXPECT_EQ(cells_text(3, 9, 74), repeat("\xDF", 74)) << when;
    };
    auto echo = [&](const std::string& text) {
        // The model gets the same text as the screen. Lines must go through this helper, or the
        // two would fall out of step.
        rs.line_buffer.assign_line(text.data(), text.size(), false);
        emit_line();
        lines.push_back(text);
    };
    // Cut after 73 characters it ends in "bcd", so a cut one place too early or too late shows.
    const std::string long_line = std::string(70, 'a') + "bcdefghij" + std::string(30, 'z');
    for (int i = 1; i <= 12; ++i) echo(i == 5 ? long_line : "line " + std::to_string(i));
    EXPECT_EQ(cells_text(4, 12, 6), "line 1");
    EXPECT_EQ(cells_text(4, 23, 7), "line 12");
    // The 74th cell read here is column 77. It must still hold the shadow, which proves that the
    // long line did not run out of the pane.
    EXPECT_EQ(cells_text(4, 16, 74), long_line.substr(0, 73) + "\xB1");
    check("after 12 lines");
    echo("line 13");
    EXPECT_EQ(cells_text(5, 10, 20), std::string(20, ' '));  // the title scrolled away
    check("after 13 lines");
    echo("line 14");
    check("after 14 lines");
    // Drawing elsewhere meanwhile, as the spinner and statistics do.
    for (int i = 15; i <= 40; ++i) {
        echo(i % 7 == 0 ? long_line : "line " + std::to_string(i));
        // Writes outside the pane between two echoes must neither move with the scrolling nor
        // disturb it.
        draw_text("\x9C\x9D", 57, 25, 0x74);
        refresh_statistics(run_state().settings.display_type, run_state().counters);
        if (i == 20 || i == 27) check("in the middle");
    }
    check("after 40 lines");
    // Many lines without a look at the grid in between, so scrolling that is put off until the
    // cells are read must still come out right.
    for (int i = 41; i <= 1000; ++i) echo("line " + std::to_string(i));
    check("after 1000 lines");
    // A draw over the pane's rows shows on top of the scrolled lines.
    echo("line 1001");
    draw_text("over", 10, 15, 0x1F);
    echo("line 1002");
    EXPECT_EQ(cells_text(10, 14, 4), "over");
    EXPECT_EQ(cells_text(4, 23, 9), "line 1002");
    // Closed first, so that lines still held in the stream's buffer are in the file when it is
    // read.
    rs.temp_stream.close();
    EXPECT_EQ(test_support::read_file(dir.file("temp")).substr(0, 16), "line 1\r\nline 2\r\n");
}

// The run's phases on a small fixture: their texts in the status row, the
// loading percentage and the progress stages.
TEST_F(MainScreenTest, PhasesAnnounceThemselvesInTheStatusRow) {
    test_support::TempDir dir;
    // Declared after the directory, so it is destroyed first and the old working directory is back
    // before the temporary one goes.
    test_support::ScopedChdir here(dir.path());
    test_support::write_file("in.txt", "ALPHA    ZIP\r\nBETA     ZIP\r\nGAMMA    ZIP\r\n");
    test_support::write_file("scan.lst",
                             "ALPHA.ZIP                        First file\r\n"
                             "BETA.ZIP                         Second file\r\n"
                             "DELTA.ZIP                        Third file\r\n");
    RunState& rs = screen_test::fresh_screen_run(display_vga);
    rs.settings.input_name = "in.txt";
    // Given without its extension: opening the files completes the name to scan.lst, so the screen
    // is drawn after that and shows the full name.
    rs.settings.scan_name = "scan";
    rs.settings.output_name = "out.txt";
    open_files();
    draw_main_screen(run_state().settings, run_state().abort_requested);
    EXPECT_EQ(cells_text(19, 5, 9), "scan.lst ");
    EXPECT_EQ(cells_text(60, 25, 15), "Initializing...");
    // Counting comes before the index is built, since the percentages need the total as their
    // divisor.
    count_lines(rs.scan_stream, run_state().progress());
    EXPECT_EQ(cells_text(60, 25, 19), "Analyzing File     ");
    build_index(index_phase(run_state()));
    // The sort's text covers the loading percentage.
    EXPECT_EQ(cells_text(60, 25, 19), "Sorting Index      ");
    // Nine blocks is stage 4; the search below brings the row to the 14 blocks of stage 6.
    EXPECT_EQ(cells_text(19, 7, 10), std::string(9, '\xA0') + " ");
    search_filenames();
    EXPECT_EQ(cells_text(60, 25, 10), "Searching ");
    EXPECT_EQ(cells_text(70, 25, 4), "100%");
    EXPECT_EQ(cells_text(19, 7, 15), std::string(14, '\xA0') + " ");
    // ALPHA and BETA are in both files, GAMMA only in the input. Two of three lines is 66%,
    // rounded down.
    EXPECT_EQ(cells_text(57, 4, 1), "2");
    EXPECT_EQ(cells_text(57, 7, 1), "3");
    EXPECT_EQ(cells_text(72, 7, 4), "66% ");
    {
        // The key is for the completion box at the end of the output phase. The block ends the
        // script before the clean-up.
        screen_test::ScriptedKeys keys("k");
        create_output();
    }
    // The output phase blanked the spinner; the box cleared the phase text.
    EXPECT_EQ(cells_text(57, 25, 2), "  ");
    EXPECT_TRUE(cells_attribute(57, 25, 2, 0x78));
    EXPECT_EQ(cells_text(60, 25, 19), std::string(19, ' '));
    EXPECT_EQ(cells_text(24, 12, 30), "   File Processing Complete   ");
    // Clean-up must hand back the terminal as it was found: blank cells, a visible cursor, the
    // window at full size, and the ordinary glyphs and blinking.
    clean_up();
    for (int row = 1; row <= 25; ++row) EXPECT_EQ(cells_text(1, row, 80), std::string(80, ' ')) << row;
    const ConsoleState& con = console_state();
    EXPECT_TRUE(con.cursor_visible);
    EXPECT_EQ(con.left, 1);
    EXPECT_EQ(con.bottom, 25);
    EXPECT_FALSE(bright_background_mode());
    EXPECT_FALSE(redefined_glyphs_loaded());
    EXPECT_TRUE(test_support::exists("out.txt"));
    // The temporary file is gone once its lines are in the output.
    EXPECT_FALSE(test_support::exists("jextemp.$$$"));
}

}  // namespace
