#include "screen/text_screen.h"

#include <cstdio>
#include <cstring>

#include "run/run_state.h"

namespace {

TextScreen screen;
ConsoleState console;
ColourRoles roles;

bool on_screen(int column, int row) { return column >= 1 && column <= 80 && row >= 1 && row <= 25; }

}  // namespace

TextScreen& text_screen() { return screen; }
ConsoleState& console_state() { return console; }
ColourRoles& colour_roles() { return roles; }

void reset_screen_state() {
    screen = TextScreen {};
    console = ConsoleState {};
    roles = ColourRoles {};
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
    for (int r = console.cursor_row; r < console.bottom; ++r)
        for (int c = console.left; c <= console.right; ++c) screen.at(c, r) = screen.at(c, r + 1);
    for (int c = console.left; c <= console.right; ++c) screen.at(c, console.bottom) = Cell {' ', console.attribute};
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

// Until a terminal renderer exists every run is in minimal mode.
int detect_adapter() { return display_minimal; }

void load_glyphs() {}

void set_blinking(int) {}

void restore_text_mode() {}
