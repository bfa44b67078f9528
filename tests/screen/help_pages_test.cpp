/*
 * Drives the help screen with scripted keys and checks what it leaves in the console's cells and
 * in the bytes sent to the terminal. The help ends by throwing ProgramExit, so the tests catch
 * that to get the status back. Expected rows come from help_text() itself, and the sent bytes are
 * replayed through a terminal emulator to show that both views agree. One test runs the help on a
 * second thread to look at a page while it waits; another compares the pages with the plain text
 * used for pipes.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>
#include <thread>

#include "run/fatal.h"
#include "screen/help_screen.h"
#include "screen_fixture.h"
#include "support/vt_screen.h"

namespace {

using screen_test::cells_attribute;
using screen_test::cells_text;

class HelpPagesTest : public ::testing::Test {
protected:
    // Runs after a failed ASSERT too, so a broken test does not pass its screen state on to the
    // next.
    void TearDown() override { screen_test::end_screen_run(); }

    // Shows the help with the keys scripted; returns the exit status.
    int show_with_keys(const std::string& keys) {
        screen_test::ScriptedKeys scripted(keys);
        try {
            show_help_screen(run_state().settings.display_type);
        } catch (const ProgramExit& e) {
            return e.status;
        }
        // The help is expected to leave by the exception. The -1 also fails the callers'
        // comparison with 0.
        ADD_FAILURE() << "the help returned";
        return -1;
    }

    const std::string& line(int n) { return help_text()[static_cast<size_t>(n)]; }
};

// The end state of every page: the box closed at row 23, two blank rows,
// the cursor under it.
void expect_end_state(const ColourRoles& roles, const char* what) {
    // The last two help lines close the box. They end up at rows 22 and 23, over whatever page
    // text or button stood there.
    EXPECT_EQ(cells_text(1, 22, 80), help_text()[23]) << what;
    EXPECT_EQ(cells_text(1, 23, 80), help_text()[24]) << what;
    EXPECT_TRUE(cells_attribute(1, 22, 80, roles.attr_normal)) << what;
    EXPECT_TRUE(cells_attribute(1, 23, 80, roles.attr_normal)) << what;
    for (int row : {24, 25}) {
        EXPECT_EQ(cells_text(1, row, 80), std::string(80, ' ')) << what;
        EXPECT_TRUE(cells_attribute(1, row, 80, 0x07)) << what;
    }
    const ConsoleState& con = console_state();
    EXPECT_TRUE(con.cursor_visible) << what;
    EXPECT_EQ(con.cursor_column, 1) << what;
    EXPECT_EQ(con.cursor_row, 23) << what;
}

TEST_F(HelpPagesTest, EachPageAndItsEndState) {
    struct Case {
        const char* what;
        std::string keys;
        int page;
    };
    // Cursor and function keys arrive as several bytes that begin with ESC. Each must count as one
    // key: were "\x1b[B" read byte by byte, its first byte would end the help on page 1. End of
    // input ends the help as ESC does, and page 3 ends by itself, so two keys are enough to reach
    // it.
    const Case cases[] = {
        {"ESC on page 1", "\x1b", 1},
        {"end of input on page 1", "", 1},
        {"a key, then ESC on page 2", "x\x1b", 2},
        {"a cursor key turns one page only", "\x1b[B\x1b", 2},
        {"a key, then end of input on page 2", "x", 2},
        {"two keys: page 3 and the end", "xy", 3},
        {"two cursor keys", "\x1b[B\x1b[A", 3},
        {"a key and a function key", "x\x1bOP", 3},
    };
    for (const Case& c : cases) {
        std::string sent;
        screen_test::fresh_screen_run(display_vga, &sent);
        const ColourRoles roles = colour_roles();
        EXPECT_EQ(show_with_keys(c.keys), 0) << c.what;
        // Rows 1 to 6 are page 1's in every case.
        EXPECT_EQ(cells_text(1, 1, 80), line(0)) << c.what;
        EXPECT_TRUE(cells_attribute(1, 1, 80, 0x1F)) << c.what;
        EXPECT_EQ(cells_text(1, 2, 80), line(1)) << c.what;
        // The heading takes the place of eight characters of the line: 2 kept, 8 for " Usage: ",
        // then the rest from index 10, so the row stays 80 wide.
        EXPECT_EQ(cells_text(1, 3, 80), line(2).substr(0, 2) + " Usage: " + line(2).substr(10)) << c.what;
        EXPECT_TRUE(cells_attribute(3, 3, 8, roles.attr_heading)) << c.what;
        EXPECT_TRUE(cells_attribute(11, 3, 70, roles.attr_normal)) << c.what;
        EXPECT_EQ(cells_text(1, 4, 80), line(3)) << c.what;
        // The second blank after "Examples:" makes it 12 characters, as wide as " Filetypes: ",
        // which page 3 draws over.
        const char* heading = c.page == 1 ? " Options: " : c.page == 2 ? " Filetypes: " : " Examples:  ";
        const int heading_size = static_cast<int>(std::string(heading).size());
        EXPECT_EQ(cells_text(3, 7, heading_size), heading) << c.what;
        EXPECT_TRUE(cells_attribute(3, 7, heading_size, roles.attr_heading)) << c.what;
        const int first_line = c.page == 1 ? 6 : c.page == 2 ? 25 : 41;
        for (int row = 8; row <= 21; ++row) {
            const std::string& text = line(first_line + row - 7);
            EXPECT_EQ(cells_text(1, row, 80), text) << c.what << ", row " << row;
        }
        if (c.page == 3) {
            for (int row : {8, 11, 15, 19}) {
                EXPECT_TRUE(cells_attribute(2, row, 65, roles.attr_highlight)) << c.what << ", row " << row;
                EXPECT_TRUE(cells_attribute(67, row, 13, roles.attr_normal)) << c.what << ", row " << row;
            }
            EXPECT_TRUE(cells_attribute(2, 9, 65, roles.attr_normal)) << c.what;
        }
        expect_end_state(roles, c.what);

        // The terminal shows the same, on its normal screen.
        vt::Screen shown;
        ASSERT_TRUE(shown.feed(sent)) << c.what << ": " << shown.error();
        EXPECT_FALSE(shown.alternate()) << c.what;
        // 1049 is the terminal mode that switches to the alternate screen; text shown there would
        // vanish when the program ends.
        EXPECT_EQ(sent.find("1049"), std::string::npos) << c.what;
        EXPECT_EQ(shown.at(3, 7).ch, U' ');
        EXPECT_EQ(shown.at(4, 7).ch, static_cast<char32_t>(heading[1])) << c.what;
        // The console's frame byte must reach the terminal as the Unicode corner.
        EXPECT_EQ(shown.at(1, 23).ch, U'\u2514') << c.what;
        EXPECT_EQ(shown.cursor_row(), 24) << c.what;  // the line end after the cursor at row 23
        EXPECT_TRUE(shown.cursor_visible()) << c.what;
        EXPECT_TRUE(bright_background_mode()) << c.what;
    }
}

TEST_F(HelpPagesTest, TheFirstTwoPagesWaitWithTheMoreButton) {
    std::string sent;
    screen_test::fresh_screen_run(display_vga, &sent);
    const ColourRoles roles = colour_roles();
    // The input is left open here, so the help really waits; an ended input would close it on page
    // 1.
    screen_test::ScriptedKeys keys("", false);
    // Read before the thread starts, or its first wait could already be in the count and settle()
    // would miss it.
    unsigned waits = platform::keyboard::waits_begun();
    std::thread help([] {
        try {
            show_help_screen(run_state().settings.display_type);
        } catch (const ProgramExit&) {
        }
    });
    // The page is drawn and sent before the wait for a key begins.
    auto settle = [&waits] {
        // Polls for at most 2000 times 5 ms, ten seconds. The cells and the sent bytes are looked
        // at only after this, while the help thread is held in its wait and not drawing.
        for (int i = 0; i < 2000 && platform::keyboard::waits_begun() == waits; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GT(platform::keyboard::waits_begun(), waits) << "the help never waited for a key";
        waits = platform::keyboard::waits_begun();
    };
    settle();
    EXPECT_NE(sent.find("More..."), std::string::npos);
    auto expect_button = [&](const char* page) {
        // The button is 15 cells, columns 4 to 18. Its shadow is a half block at column 19 and a
        // row of 15 below, moved one column right.
        EXPECT_EQ(cells_text(4, 23, 16), "    More...    \xDC") << page;
        EXPECT_TRUE(cells_attribute(4, 23, 15, 0x20)) << page;
        EXPECT_TRUE(cells_attribute(19, 23, 1, roles.attr_shadow)) << page;
        EXPECT_EQ(cells_text(5, 24, 15), std::string(15, '\xDF')) << page;
        EXPECT_TRUE(cells_attribute(5, 24, 15, roles.attr_shadow)) << page;
        // While a page waits, the frame's bottom line is at row 25; the closing step brings it up
        // to row 23.
        EXPECT_EQ(cells_text(1, 25, 80), line(24)) << page;
        EXPECT_FALSE(console_state().cursor_visible) << page;
    };
    expect_button("page 1");
    EXPECT_EQ(cells_text(3, 7, 10), " Options: ");
    keys.type("x");
    settle();
    expect_button("page 2");
    EXPECT_EQ(cells_text(3, 7, 12), " Filetypes: ");
    EXPECT_EQ(cells_text(1, 22, 80), line(40));
    keys.type("\x1b");
    // The end state may be read only once the thread has finished drawing it.
    help.join();
    expect_end_state(roles, "after ESC on page 2");
}

TEST_F(HelpPagesTest, AfterMinimalModeTheHelpKeepsTheAdaptersRolesAndBlinking) {
    std::string sent;
    RunState& rs = screen_test::fresh_screen_run(display_vga, &sent);
    // Set after the screen run has begun, so the colour roles are already those of the VGA
    // adapter.
    rs.settings.display_type = 0;  // /m came before /?
    EXPECT_EQ(show_with_keys("\x1b"), 0);
    EXPECT_FALSE(bright_background_mode());
    // 0x87 is 0x07 with bit 7 set, which means blinking as long as bright backgrounds are off.
    EXPECT_TRUE(cells_attribute(2, 5, 78, 0x87));
    vt::Screen shown;
    ASSERT_TRUE(shown.feed(sent)) << shown.error();
    EXPECT_TRUE(shown.at(2, 5).style.blink);  // bit 7 still blinks
}

// The text rows of a grid between its frame's columns, trimmed, the frame's
// bytes (all above 0x7F; the text is ASCII) as blanks, empty rows left out.
std::vector<std::string> text_rows(int first_row, int last_row) {
    std::vector<std::string> rows;
    for (int row = first_row; row <= last_row; ++row) {
        std::string text = cells_text(2, row, 78);
        for (char& c : text)
            if (static_cast<unsigned char>(c) > 0x7F) c = ' ';
        const size_t end = text.find_last_not_of(' ');
        if (end != std::string::npos) rows.push_back(text.substr(0, end + 1));
    }
    return rows;
}

// Piped, the help holds what the three pages show, headings included, in
// their order and once: no second banner, no frame.
TEST_F(HelpPagesTest, PlainTextHoldsWhatThePagesShow) {
    std::vector<std::string> pages;
    const struct {
        const char* keys;
        // Rows 1 to 6 stay the same on later pages, so those are read from row 7 and the usage
        // text is collected once.
        int first_row;
    } shown[] = {{"\x1b", 2}, {"x\x1b", 7}, {"xy", 7}};
    for (const auto& page : shown) {
        std::string sent;
        screen_test::fresh_screen_run(display_vga, &sent);
        EXPECT_EQ(show_with_keys(page.keys), 0);
        // Rows 22 to 25 hold the closed box at the end; the pages' rows there
        // are blank.
        for (std::string& row : text_rows(page.first_row, 21)) pages.push_back(row);
    }
    screen_test::fresh_screen_run(display_minimal);
    const std::string plain = plain_help_text();
    std::vector<std::string> plain_rows;
    size_t blank_runs = 0;
    // Takes one line per turn. A line feed right at the start is an empty line and is counted;
    // other lines are kept to compare with the pages.
    for (size_t at = 0; at < plain.size();) {
        const size_t end = plain.find('\n', at);
        ASSERT_NE(end, std::string::npos) << "every line ends";
        if (end == at)
            ++blank_runs;
        else
            plain_rows.push_back(plain.substr(at, end - at));
        at = end + 1;
    }
    EXPECT_EQ(plain_rows, pages);
    EXPECT_EQ(plain.find("\n\n\n"), std::string::npos) << "a run of blank rows is one empty line";
    EXPECT_GE(blank_runs, 3u);
    for (unsigned char c : plain) EXPECT_TRUE(c == '\n' || (c >= 0x20 && c <= 0x7E)) << "byte " << int(c);
    EXPECT_EQ(plain.find("Brindlemar"), std::string::npos) << "the start banner is not repeated";
    EXPECT_EQ(plain.substr(0, 9), "  Usage:\n");
}

}  // namespace
