#include "screen/text_screen.h"

#include <cstdio>
#include <cstring>

#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "run/run_state.h"

namespace {

TextScreen screen;
ConsoleState console;
ColourRoles roles;
bool bright_background = false;
bool glyphs_loaded = false;

int8_t display_type() { return run_state().settings.display_type; }

void apply_adapter_modes() { platform::terminal::set_mode_flags(bright_background, glyphs_loaded); }

bool on_screen(int column, int row) { return column >= 1 && column <= 80 && row >= 1 && row <= 25; }

}  // namespace

TextScreen& text_screen() { return screen; }
ConsoleState& console_state() { return console; }
ColourRoles& colour_roles() { return roles; }

void reset_screen_state() {
    screen = TextScreen {};
    console = ConsoleState {};
    roles = ColourRoles {};
    bright_background = false;
    glyphs_loaded = false;
    apply_adapter_modes();
}

void draw_text(const char* text, int column, int row, uint8_t attribute) {
    size_t length = std::strlen(text);
    if (length > 80) length = 79;
    int cell = (row - 1) * TextScreen::columns + (column - 1);
    for (size_t i = 0; i < length; ++i, ++cell) {
        // Cells before the first or after the last are not shown.
        if (cell < 0 || cell >= TextScreen::columns * TextScreen::rows) continue;
        screen.cells[cell] = Cell {static_cast<uint8_t>(text[i]), attribute};
    }
}

void console_set_window(int left, int top, int right, int bottom) {
    if (!on_screen(left, top) || !on_screen(right, bottom) || right < left || bottom < top) return;
    console.left = left;
    console.top = top;
    console.right = right;
    console.bottom = bottom;
    console.cursor_column = left;
    console.cursor_row = top;
}

void console_set_attribute(uint8_t attribute) { console.attribute = attribute; }

void console_clear() {
    for (int r = console.top; r <= console.bottom; ++r)
        for (int c = console.left; c <= console.right; ++c) screen.at(c, r) = Cell {' ', console.attribute};
    console.cursor_column = console.left;
    console.cursor_row = console.top;
}

void console_goto(int column, int row) {
    int c = console.left + column - 1;
    int r = console.top + row - 1;
    if (c < console.left || c > console.right || r < console.top || r > console.bottom) return;
    console.cursor_column = c;
    console.cursor_row = r;
}

void console_delete_line() {
    // Runs for every line once the output pane is full: a block copy per row.
    const size_t width = static_cast<size_t>(console.right - console.left + 1);
    for (int r = console.cursor_row; r < console.bottom; ++r)
        std::memcpy(&screen.at(console.left, r), &screen.at(console.left, r + 1), width * sizeof(Cell));
    Cell* bottom = &screen.at(console.left, console.bottom);
    for (size_t i = 0; i < width; ++i) bottom[i] = Cell {' ', console.attribute};
}

void console_set_cursor(CursorShape shape) { console.cursor_visible = shape == CursorShape::normal; }

int detect_display() {
    std::fputs("JEX: Brindlemar v1.0\n\n", stdout);
    int type = detect_adapter();
    run_state().settings.display_type = static_cast<int8_t>(type);
    if (type == display_mono || type == display_cga || type == display_minimal) {
        roles = ColourRoles {};
    } else {
        roles = ColourRoles {0x87, 0x8F, 0x80, 0x8E, 0x81};
    }
    return type;
}

// The terminal on standard output stands in for the adapter: its class
// comes from the environment and the terminal's description.
int detect_adapter() { return platform::terminal::detect_class(); }

void load_glyphs() {
    if (display_type() < display_ega) return;
    glyphs_loaded = true;
    apply_adapter_modes();
}

void set_blinking(int state) {
    if (display_type() < display_ega) return;
    bright_background = state == 0;
    apply_adapter_modes();
}

void restore_text_mode() {
    if (display_type() < display_ega) return;
    // The standard mode: usual font, bit 7 blinking, screen cleared.
    glyphs_loaded = false;
    bright_background = false;
    apply_adapter_modes();
    for (Cell& c : screen.cells) c = Cell {};
}

bool bright_background_mode() { return bright_background; }
bool redefined_glyphs_loaded() { return glyphs_loaded; }

void open_screen(bool alternate) {
    platform::terminal::begin(alternate);
    apply_adapter_modes();
}

void present_screen() {
    platform::terminal::present(screen, console.cursor_column, console.cursor_row, console.cursor_visible);
}

void close_screen() { platform::terminal::end(); }

int wait_for_screen_key() {
    for (;;) {
        present_screen();
        int key = platform::keyboard::read_key();
        if (key >= 0) return key;
        if (platform::keyboard::input_ended() || platform::signals::received() != 0)
            return platform::keyboard::end_of_input;
        // Woken by a resize (or a sequence that decodes to no key): wait on.
    }
}
