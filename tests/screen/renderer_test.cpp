/*
 * Checks the terminal renderer by playing back the bytes it sends. Grids of cells, many filled
 * from fixed random seeds, go through Renderer::render, the output is fed to the vt::Screen
 * emulator, and expect_shows compares each cell with what expected_style and expected_char work
 * out separately. The session tests go through the shared grid and console state instead, with
 * output captured in a string, so they reset that state before and after each run. Within a
 * session the order is open_screen, present, close_screen. The last test passes the bytes through
 * a real tmux before the emulator reads them.
 */
#include "screen/renderer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>

#include "platform/terminal.h"
#include "platform/terminal_detect.h"
#include "screen/cp437.h"
#include "screen/terminal_screen.h"
#include "screen/text_screen.h"
#include "support/test_support.h"
#include "support/vt_screen.h"

namespace term = platform::terminal;
using test_support::ScopedEnv;

namespace {

// ------------------------------------------------------------ rendering

// What a terminal must show for an attribute, from the PC attribute rules.
vt::Style expected_style(uint8_t attribute, const RenderMode& m) {
    // The attribute byte splits into foreground in bits 0 to 3, background in bits 4 to 6, and bit
    // 7, whose meaning depends on the mode: 0x9F gives foreground 15, background 1 and bit7 set.
    const int fg = attribute & 15, bg = attribute >> 4 & 7;
    const bool bit7 = attribute & 0x80;
    // PC colours hold blue in bit 0 and red in bit 2, ANSI colours the reverse, so the two bits
    // swap and green stays: 1 becomes 4, and 6 becomes 3.
    auto ansi = [](int pc) { return (pc & 1) << 2 | (pc & 2) | (pc & 4) >> 2; };
    static const uint32_t vga[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
                                     0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    vt::Style s;
    if (m.adapter == display_mono) {
        // On mono a light background shows as reverse video, and it suppresses both bold and
        // underline: 0x79 is plain reverse, while 0x09 is bold and underlined.
        const bool light = bg == 2 || bg == 3 || bg == 6 || bg == 7;
        s.reverse = light;
        s.bold = !light && (fg & 8);
        s.underline = !light && (fg & 7) == 1;
        s.blink = bit7;
        return s;
    }
    // Bit 7 means either a bright background or blinking, never both. On CGA it stays blinking
    // even if the mode asks for bright backgrounds.
    const bool bright = bit7 && m.bright_background && m.adapter >= display_ega;
    s.blink = bit7 && !bright;
    // Index into the 16-entry table: 0x9F with bright backgrounds gives 1 + 8 = 9, which is
    // 0x5555FF.
    const int bg16 = bg + (bright ? 8 : 0);
    if (m.direct_colour) {
        s.fg = {vt::Colour::rgb, vga[fg]};
        s.bg = {vt::Colour::rgb, vga[bg16]};
    } else if (m.adapter >= display_ega) {
        // Sixteen indexed colours: only the low three bits are swapped and the intensity bit is
        // added back, so PC 12 becomes 1 + 8 = 9.
        s.fg = {vt::Colour::indexed, static_cast<uint32_t>(ansi(fg & 7) + (fg & 8))};
        s.bg = {vt::Colour::indexed, static_cast<uint32_t>(ansi(bg) + (bright ? 8 : 0))};
    } else {
        // With eight colours to choose from, a bright foreground is the base colour plus bold.
        s.fg = {vt::Colour::indexed, static_cast<uint32_t>(ansi(fg & 7))};
        s.bold = (fg & 8) != 0;
        s.bg = {vt::Colour::indexed, static_cast<uint32_t>(ansi(bg))};
    }
    return s;
}

// On mono, equal low three bits in foreground and background leave nothing visible, so the cell
// must come out blank. The intensity bit does not count: 0x08 is as blank as 0x00.
char32_t expected_char(const ::Cell& cell, const RenderMode& m) {
    if (m.adapter == display_mono && (cell.attribute & 7) == (cell.attribute >> 4 & 7)) return U' ';
    return glyph(cell.character, m);
}

// Stops after five wrong cells, so that one systematic error does not report all 2000. Columns and
// rows count from 1.
void expect_shows(const vt::Screen& shown, const TextScreen& grid, const RenderMode& m, const std::string& what) {
    int wrong = 0;
    for (int r = 1; r <= 25 && wrong < 5; ++r)
        for (int c = 1; c <= 80 && wrong < 5; ++c) {
            const ::Cell& cell = grid.at(c, r);
            const vt::Cell& got = shown.at(c, r);
            if (got.ch != expected_char(cell, m) || !(got.style == expected_style(cell.attribute, m))) {
                // A non-fatal failure, so the scan goes on to the next cell. The switch to hex
                // comes after the decimal numbers and affects the code point alone.
                ADD_FAILURE() << what << ": cell " << c << "," << r << " code " << int(cell.character) << " attribute "
                              << int(cell.attribute) << " shows U+" << std::hex << uint32_t(got.ch);
                ++wrong;
            }
        }
}

TextScreen random_grid(std::mt19937& rng) {
    TextScreen g;
    // Braces evaluate left to right, so the character is drawn before the attribute and a seed
    // gives the same grid each time.
    for (::Cell& c : g.cells) c = ::Cell {static_cast<uint8_t>(rng() & 0xFF), static_cast<uint8_t>(rng() & 0xFF)};
    return g;
}

struct ModeCase {
    const char* name;
    RenderMode mode;
};

// The flags are, in order, bright backgrounds, redefined glyphs and direct colour. The character
// set fields keep their defaults here.
const ModeCase render_modes[] = {
    {"mono", {display_mono, false, false, false}},
    {"cga", {display_cga, false, false, false}},
    {"ega blinking", {display_ega, false, true, false}},
    {"vga bright backgrounds", {display_vga, true, true, false}},
    {"vga direct colour", {display_vga, true, false, true}},
};

TEST(TerminalRenderTest, TheTerminalShowsEveryCellAsTheGridHoldsIt) {
    for (const ModeCase& mc : render_modes) {
        // Seeded anew for each mode, so all modes are tested with the same grid and the same
        // changes.
        std::mt19937 rng(1991);
        Renderer r;
        r.set_mode(mc.mode);
        vt::Screen shown;
        TextScreen grid = random_grid(rng);
        std::string out;
        r.render(grid, 1, 1, false, out);
        ASSERT_TRUE(shown.feed(out)) << mc.name << ": " << shown.error();
        expect_shows(shown, grid, mc.mode, std::string(mc.name) + " full");
        EXPECT_FALSE(shown.cursor_visible());

        // Changes: only they are sent, and the terminal follows.
        for (int k = 0; k < 40; ++k)
            grid.cells[rng() % 2000] = ::Cell {static_cast<uint8_t>(rng() & 0xFF), static_cast<uint8_t>(rng() & 0xFF)};
        // The two corners are set on purpose, as the random changes may miss them. Writing the
        // last column of the last row can make a terminal wrap or scroll, which would shift the
        // whole picture.
        grid.at(80, 25) = ::Cell {'Z', 0x1F};
        grid.at(1, 1) = ::Cell {'A', 0x70};
        std::string diff;
        r.render(grid, 1, 1, false, diff);
        // At most 42 of the 2000 cells differ, so a diff close to the full size would mean that
        // unchanged cells were sent again.
        EXPECT_LT(diff.size(), out.size() / 8) << mc.name;
        ASSERT_TRUE(shown.feed(diff)) << mc.name << ": " << shown.error();
        expect_shows(shown, grid, mc.mode, std::string(mc.name) + " after changes");

        std::string nothing;
        r.render(grid, 1, 1, false, nothing);
        EXPECT_EQ(nothing, "") << mc.name;

        // The attribute is kept, so a short cursor move, a colour sequence and one character are
        // enough.
        grid.at(40, 12) = ::Cell {'q', grid.at(40, 12).attribute};
        std::string one;
        r.render(grid, 1, 1, false, one);
        EXPECT_LE(one.size(), 60u) << mc.name;
        ASSERT_TRUE(shown.feed(one));
        EXPECT_EQ(shown.at(40, 12).ch, expected_char(grid.at(40, 12), mc.mode)) << mc.name;
    }
}

TEST(TerminalRenderTest, ModeChangeAndInvalidateRepaintEverything) {
    std::mt19937 rng(7);
    TextScreen grid = random_grid(rng);
    Renderer r;
    RenderMode m {display_vga, false, false, false};
    r.set_mode(m);
    vt::Screen shown;
    std::string out;
    r.render(grid, 1, 1, false, out);
    m.bright_background = true;
    m.redefined_glyphs = true;
    r.set_mode(m);
    // The first render is thrown away without being fed to the emulator. The comparison below
    // therefore holds only if the second render paints all cells, although the grid itself has not
    // changed.
    out.clear();
    r.render(grid, 1, 1, false, out);
    EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
    ASSERT_TRUE(shown.feed(out)) << shown.error();
    expect_shows(shown, grid, m, "after the mode change");
    // Neither mode nor grid changes here, so the repaint can come only from this call.
    r.invalidate();
    out.clear();
    r.render(grid, 1, 1, false, out);
    EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
}

TEST(TerminalRenderTest, CursorFollowsTheConsoleCursor) {
    TextScreen grid;
    Renderer r;
    vt::Screen shown;
    std::string out;
    r.render(grid, 1, 23, true, out);
    ASSERT_TRUE(shown.feed(out));
    EXPECT_TRUE(shown.cursor_visible());
    EXPECT_EQ(shown.cursor_column(), 1);
    EXPECT_EQ(shown.cursor_row(), 23);
    out.clear();
    // Just the cursor's visibility differs from the previous render, and that must be sent even
    // though no cell changed.
    r.render(grid, 1, 23, false, out);
    ASSERT_TRUE(shown.feed(out));
    EXPECT_FALSE(shown.cursor_visible());
}

TEST(TerminalRenderTest, RedefinedCodesShowStandInsOnlyWithTheProgramsGlyphs) {
    const RenderMode vga_glyphs {display_vga, true, true, false};
    const RenderMode vga_plain {display_vga, true, false, false};
    // The glyph flag is set here too, yet CGA must keep the ordinary CP437 characters.
    const RenderMode cga_glyphs {display_cga, false, true, false};
    // The spinner's outline frames, the disc's quarters, the progress block.
    const std::pair<uint8_t, char32_t> stand_ins[] = {
        {0x84, U'\u2581'}, {0x80, U'\u2594'}, {0x85, U'\u2514'}, {0x81, U'\u2510'}, {0x86, U'\u258F'},
        {0x82, U'\u2595'}, {0x87, U'\u250C'}, {0x83, U'\u2518'}, {0x9C, U'\u2596'}, {0x9D, U'\u259D'},
        {0x9E, U'\u2598'}, {0x9F, U'\u2597'}, {0xA0, U'\u25A5'},
    };
    for (auto [code, shown] : stand_ins) {
        EXPECT_EQ(glyph(code, vga_glyphs), shown) << int(code);
        EXPECT_EQ(glyph(code, vga_plain), cp437_to_unicode(code)) << int(code);
        EXPECT_EQ(glyph(code, cga_glyphs), cp437_to_unicode(code)) << int(code);
    }
    EXPECT_EQ(glyph(0x90, vga_glyphs), U'\u00C9');  // unused codes keep their shapes
    for (const ModeCase& mc : render_modes)
        for (int c = 0; c < 256; ++c) {
            char32_t g = glyph(static_cast<uint8_t>(c), mc.mode);
            // A terminal obeys control characters instead of showing them, so codes such as 0x07
            // or 0x1B must map to something outside the C0 range, DEL and the C1 range.
            EXPECT_TRUE(g >= 0x20 && g != 0x7F && !(g >= 0x80 && g < 0xA0)) << mc.name << " code " << c;
        }
}

// Outside a UTF-8 locale: ASCII bytes only, the line and box characters in
// the terminal's line-drawing set when it has one, else ASCII look-alikes.
const term::LineDrawing xterm_set {"``aaffggiijjkkllmmnnooppqqrrssttuuvvwwxxyyzz{{||}}~~", "\x1b(0", "\x1b(B"};

RenderMode with_charset(term::Charset charset, const term::LineDrawing& set = {}) {
    RenderMode m {display_vga, true, true, false};
    m.charset = charset;
    m.line_drawing = set;
    return m;
}

// The bytes a render of these cells in row 1 (attribute 0x07) sends for them.
std::string row_bytes(const RenderMode& m, const std::string& codes) {
    // The row's other cells are spaces of the same attribute, so they need no new colour sequence
    // and can be trimmed from the end.
    TextScreen grid;
    for (::Cell& c : grid.cells) c = ::Cell {' ', 0x07};
    for (size_t k = 0; k < codes.size(); ++k)
        grid.at(static_cast<int>(k) + 1, 1) = ::Cell {static_cast<uint8_t>(codes[k]), 0x07};
    Renderer r;
    r.set_mode(m);
    std::string out;
    r.render(grid, 1, 1, false, out);
    // Attribute 0x07 as the renderer sends it: reset, foreground 37, background 40. The text of
    // row 1 begins right after its first occurrence.
    const std::string sgr = "\x1b[0;37;40m";
    const size_t start = out.find(sgr);
    // Returning the whole output makes the caller's comparison fail with the actual bytes on view.
    if (start == std::string::npos) return out;
    // The row ends where the cursor moves to row 2. If that move is absent, the count is still
    // huge and substr takes everything to the end.
    std::string row = out.substr(start + sgr.size(), out.find("\x1b[2;1H") - start - sgr.size());
    // For a row of spaces the search gives npos, and npos + 1 is 0, so the result is empty.
    return row.substr(0, row.find_last_not_of(' ') + 1);
}

TEST(TerminalRenderTest, OutsideUtf8TheLinesComeFromTheTerminalsSetAndTheRestIsAscii) {
    // The literal is split around the A because a hex escape takes in every hex digit that follows
    // it.
    const std::string box = "\xDA\xC4\xBF" "A" "\xB3\xBA\xCD\xB1\xDB\xDF\x8A\x01\xE3\x85";
    EXPECT_EQ(row_bytes(with_charset(term::Charset::utf8), box),
              "\u250C\u2500\u2510A\u2502\u2551\u2550\u2592\u2588\u2580\u00E8\u263A\u03C0\u2514")
        << "UTF-8 is unchanged";
    // The set is entered once per run of line characters and left before ordinary text. Double
    // lines use the single ones, so 0xBA becomes x and 0xCD becomes q.
    EXPECT_EQ(row_bytes(with_charset(term::Charset::line_drawing, xterm_set), box),
              "\x1b(0lqk\x1b(BA\x1b(0xxqa\x1b(B#\"eon\x1b(0m\x1b(B");
    EXPECT_EQ(row_bytes(with_charset(term::Charset::ascii), box), "+-+A||=:#\"eon+");
    // The pairs of the terminal's description decide what is sent, and its
    // own strings switch the set.
    const term::LineDrawing other {"lAqBkCxD", "\x0e", "\x0f"};
    // This description has no pair for the shade 0xB1 or the corner shown for 0x85, so these two
    // fall back to : and + outside the set.
    EXPECT_EQ(row_bytes(with_charset(term::Charset::line_drawing, other), box), "\x0e" "ABC\x0f" "A\x0e" "DDB\x0f" ":#\"eon+");
}

TEST(TerminalRenderTest, OutsideUtf8EveryCellShowsItsLineOrAnAsciiStandIn) {
    for (const RenderMode& m : {with_charset(term::Charset::line_drawing, xterm_set), with_charset(term::Charset::ascii)}) {
        const bool set = m.charset == term::Charset::line_drawing;
        std::mt19937 rng(437);
        Renderer r;
        r.set_mode(m);
        TextScreen grid = random_grid(rng);
        std::string out;
        r.render(grid, 1, 1, false, out);
        for (int k = 0; k < 40; ++k)
            grid.cells[rng() % 2000] = ::Cell {static_cast<uint8_t>(rng() & 0xFF), static_cast<uint8_t>(rng() & 0xFF)};
        // Appends to the first render's bytes, so the emulator below receives the full paint
        // followed by the changes.
        r.render(grid, 1, 1, false, out);
        for (unsigned char b : out) ASSERT_LT(b, 0x80) << "only ASCII is sent";
        vt::Screen shown;
        ASSERT_TRUE(shown.feed(out)) << shown.error();
        // Were the set still active, the next plain letters would appear as line characters.
        EXPECT_FALSE(shown.line_drawing_set()) << "the set is left after each render";
        int wrong = 0;
        for (int row = 1; row <= 25; ++row)
            for (int column = 1; column <= 80 && wrong < 5; ++column) {
                const char32_t g = expected_char(grid.at(column, row), m);
                const char32_t got = shown.at(column, row).ch;
                // A single line shows as itself in the set; everything else
                // as printable ASCII.
                const bool single_line = std::u32string(U"\u250C\u2510\u2514\u2518\u2500\u2502\u251C\u2524\u252C\u2534\u253C").find(g) != std::u32string::npos;
                // With the set, other characters may also land on a line or shade from U+2300 up:
                // the double vertical U+2551 shows as U+2502. Without it, even single lines must
                // be printable ASCII.
                const bool ok = set && single_line ? got == g : (set && got >= 0x2300) || (got >= 0x20 && got < 0x7F);
                if (!ok) {
                    ADD_FAILURE() << "cell " << column << "," << row << " U+" << std::hex << uint32_t(g) << " shows U+"
                                  << uint32_t(got);
                    ++wrong;
                }
            }
    }
}

// ------------------------------------------------------------ the screen in use

// A grid sent as the screen sends its own: copied into the grid, the
// console's cursor where asked.
void present(const TextScreen& grid, int column, int row, bool cursor_visible) {
    // present_screen takes no arguments and reads the shared grid and console state, so both are
    // filled in first.
    text_screen() = grid;
    ConsoleState& console = console_state();
    console.cursor_column = column;
    console.cursor_row = row;
    console.cursor_visible = cursor_visible;
    present_screen();
}

// The sink is a pointer to the member string, so teardown resets the terminal while that string
// still exists.
class TerminalSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        reset_screen_state();
        term::reset();
        term::capture_output(&sent);
        // Fixes the class, so that the results do not depend on the terminal the tests are run
        // from.
        term::set_detected_class(display_vga, false);
    }
    void TearDown() override {
        term::reset();
        reset_screen_state();
    }
    std::string sent;
};

// A description compiled by tic, as the system's are: the line-drawing set
// of the terminal is read from it, and a run in a non-UTF-8 locale draws
// its boxes with it; without one, with ASCII.
TEST_F(TerminalSessionTest, OutsideUtf8TheTerminalsDescriptionGivesTheLineDrawingSet) {
    if (test_support::command_output("command -v tic").empty()) GTEST_SKIP() << "tic is not installed";
    test_support::TempDir dir;
    test_support::write_file(dir.file("jex.src"),
                             "jextest|a terminal for tests,\n\tcolors#8, acsc=kClAqBxD, smacs=\\E(0, rmacs=\\E(B,\n"
                             "jexplain|a terminal without a set,\n\tcolors#8,\n");
    test_support::command_output("tic -x -o " + dir.path() + " " + dir.file("jex.src") + " 2>&1");
    // All three variables point to the temporary directory, so the lookup finds the entries just
    // compiled and not ones from the user's home or the system.
    ScopedEnv terminfo("TERMINFO", dir.path().c_str());
    ScopedEnv dirs("TERMINFO_DIRS", dir.path().c_str());
    ScopedEnv home("HOME", dir.path().c_str());
    EXPECT_EQ(term::terminfo_line_drawing("jextest"), (term::LineDrawing {"kClAqBxD", "\x1b(0", "\x1b(B"}));
    EXPECT_EQ(term::terminfo_line_drawing("jexplain"), term::LineDrawing {});
    EXPECT_EQ(term::terminfo_colours("jextest"), 8);
    struct Case {
        const char* lc_all;
        const char* term;
        std::string box;
    } cases[] = {
        {"C", "jextest", "\x1b(0ABC\x1b(B"},
        {"C", "jexplain", "+-+"},
        {"C.UTF-8", "jextest", "\u250C\u2500\u2510"},
    };
    for (const Case& c : cases) {
        ScopedEnv lc_all("LC_ALL", c.lc_all);
        ScopedEnv name("TERM", c.term);
        term::reset();
        term::capture_output(&sent);
        // Runs while LC_ALL and TERM hold the case's values. The class it finds is then replaced
        // by VGA, so the cases differ in their character set alone.
        term::detect_class();
        term::set_detected_class(display_vga, false);
        TextScreen grid;
        grid.at(1, 1) = ::Cell {0xDA, 0x07};
        grid.at(2, 1) = ::Cell {0xC4, 0x07};
        grid.at(3, 1) = ::Cell {0xBF, 0x07};
        sent.clear();
        open_screen(false);
        present(grid, 1, 1, false);
        close_screen();
        // The m ends the colour sequence, so the box must follow it directly. With the pairs l to
        // A, q to B and k to C, the three cells are sent as ABC.
        EXPECT_NE(sent.find("m" + c.box), std::string::npos) << c.lc_all << " " << c.term << ": " << sent;
    }
}

TEST_F(TerminalSessionTest, AlternateScreenForTheRunNormalScreenForTheHelp) {
    TextScreen grid;
    open_screen(true);
    EXPECT_TRUE(term::active());
    present(grid, 1, 1, false);
    close_screen();
    EXPECT_FALSE(term::active());
    vt::Screen shown;
    ASSERT_TRUE(shown.feed(sent)) << shown.error();
    // Searching backwards from position 0 can match only at the start, so the switch to the
    // alternate screen must be the very first output.
    EXPECT_EQ(sent.rfind("\x1b[?1049h", 0), 0u);
    EXPECT_FALSE(shown.alternate());
    EXPECT_TRUE(shown.cursor_visible());
    // Colours are reset and the cursor shown before the alternate screen is left, so the shell
    // gets back a normal terminal.
    EXPECT_NE(sent.find("\x1b[0m\x1b[?25h\x1b[?1049l"), std::string::npos);

    sent.clear();
    open_screen(false);
    present(grid, 1, 23, true);
    close_screen();
    EXPECT_EQ(sent.find("1049"), std::string::npos);
    // Without an alternate screen the picture stays, and the line end puts the next prompt on a
    // line of its own.
    EXPECT_EQ(sent.substr(sent.size() - 2), "\r\n");

    // Nothing reaches the terminal outside a session.
    sent.clear();
    present(grid, 1, 1, false);
    close_screen();
    EXPECT_EQ(sent, "");
}

TEST_F(TerminalSessionTest, NoSessionOnATerminalThatDetectionRefused) {
    // Takes away the sink installed by SetUp, so the refused class decides whether a session
    // opens.
    term::capture_output(nullptr);
    term::set_detected_class(display_minimal, false);
    open_screen(true);
    EXPECT_FALSE(term::active());
}

TEST_F(TerminalSessionTest, AResizeRepaintsTheWholeGrid) {
    TextScreen grid;
    grid.at(10, 10) = ::Cell {'x', 0x1F};
    open_screen(true);
    present(grid, 1, 1, false);
    sent.clear();
    present(grid, 1, 1, false);
    // Presenting an unchanged grid sends nothing, which shows that the repaint below is due to the
    // resize.
    EXPECT_EQ(sent, "");
    // raise returns after the handler has run, so the flag can be checked at once.
    std::raise(SIGWINCH);
    EXPECT_TRUE(term::resize_pending());
    present(grid, 1, 1, false);
    EXPECT_FALSE(term::resize_pending());
    EXPECT_NE(sent.find("\x1b[2J"), std::string::npos);
    // A new emulator that sees only the bytes sent since the resize, so the x appears only if it
    // was sent again.
    vt::Screen shown;
    ASSERT_TRUE(shown.feed(sent)) << shown.error();
    EXPECT_EQ(shown.at(10, 10).ch, U'x');
    close_screen();
}

// ------------------------------------------------------------ a real terminal

bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

std::string run_output(const std::string& command) { return test_support::command_output(command); }

TEST(TerminalTmuxTest, TmuxShowsTheRenderedCharactersAndColours) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    test_support::TempDir dir;
    std::mt19937 rng(25);
    TextScreen grid = random_grid(rng);
    const RenderMode m {display_vga, true, true, false};
    Renderer r;
    r.set_mode(m);
    std::string out;
    r.render(grid, 1, 1, false, out);
    test_support::write_file(dir.file("screen.bin"), out);

    // A private server: its own socket directory, a name with the process id and an empty
    // configuration keep the user's sessions and settings out of the test.
    const std::string tmux = "TMUX_TMPDIR=" + dir.path() + " tmux -u -L jexterm" + std::to_string(::getpid()) + " -f /dev/null ";
    // The done file marks that cat has finished, and the sleep keeps the pane alive until it is
    // captured.
    ASSERT_EQ(std::system((tmux + "new-session -d -x 80 -y 25 -s t 'cat " + dir.file("screen.bin") +
                           "; touch " + dir.file("done") + "; sleep 60'")
                              .c_str()),
              0);
    // Waits at most 200 times 20 ms, about four seconds.
    for (int i = 0; i < 200 && !test_support::exists(dir.file("done")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The marker tells that the bytes were written, not that tmux has processed them, hence the
    // extra pause.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The options keep the colour sequences and the trailing spaces, both of which the cell
    // comparison needs.
    std::string captured = run_output(tmux + "capture-pane -p -e -N -t t");
    // Comes before the assertion, which would return from the test and leave the server running.
    std::system((tmux + "kill-server").c_str());
    ASSERT_TRUE(test_support::exists(dir.file("done")));

    // The capture is one line per row with SGR sequences: read it back with
    // the same emulator, a line end moving to the next row.
    std::string as_stream;
    // A bare line feed moves down without returning to column 1, so each one gets a carriage
    // return in front.
    for (char c : captured) as_stream += c == '\n' ? std::string("\r\n") : std::string(1, c);
    vt::Screen shown;
    ASSERT_TRUE(shown.feed(as_stream)) << shown.error();
    expect_shows(shown, grid, m, "through tmux");
}

}  // namespace
