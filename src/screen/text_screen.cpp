#include "screen/text_screen.h"

#include <algorithm>
#include <bit>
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
    size_t length = strnlen(text, 81);
    if (length > 80) length = 79;
    constexpr long last = TextScreen::columns * TextScreen::rows;
    const long first = static_cast<long>(row - 1) * TextScreen::columns + (column - 1);
    // Cells before the first or after the last are not shown.
    long i = first < 0 ? -first : 0;
    const long n = std::min(static_cast<long>(length), last - first);
    Cell* cells = screen.cells;
    if constexpr (std::endian::native == std::endian::little) {
        // Four cells at a time: the characters spread into the low bytes of
        // four 16-bit lanes, the attribute into the high bytes.
        const uint64_t attribute_lanes = 0x0100010001000100ull * attribute;
        for (; i + 4 <= n; i += 4) {
            uint32_t four;
            std::memcpy(&four, text + i, 4);
            uint64_t t = four;
            t = (t | t << 16) & 0x0000FFFF0000FFFFull;
            t = (t | t << 8) & 0x00FF00FF00FF00FFull;
            t |= attribute_lanes;
            std::memcpy(static_cast<void*>(cells + first + i), &t, 8);
        }
    }
    for (; i < n; ++i) cells[first + i] = Cell {static_cast<uint8_t>(text[i]), attribute};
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

namespace {

// Copies a few bytes without a library call when they are 16 or fewer.
void copy_bytes(unsigned char* to, const unsigned char* from, size_t n) {
    if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else {
        for (size_t i = 0; i < n; ++i) to[i] = from[i];
    }
}

}  // namespace

void console_delete_line() {
    // Runs for every line once the output pane is full. The window's rows
    // move up as one block; that also moves the cells between one row's
    // right edge and the next row's left edge, so those are put back.
    const int first = console.cursor_row;
    const int last = console.bottom;
    const int left = console.left;
    const int right = console.right;
    const size_t width = static_cast<size_t>(right - left + 1);
    if (first < last) {
        unsigned char* base = reinterpret_cast<unsigned char*>(screen.cells);
        constexpr size_t row_bytes = TextScreen::columns * sizeof(Cell);
        const size_t gap = row_bytes - width * sizeof(Cell);
        auto gap_after = [&](int r) { return base + (static_cast<size_t>(r - 1) * TextScreen::columns + right) * sizeof(Cell); };
        unsigned char saved[TextScreen::rows * row_bytes];
        for (int r = first; r < last - 1; ++r) copy_bytes(saved + static_cast<size_t>(r) * gap, gap_after(r), gap);
        std::memmove(&screen.at(left, first), &screen.at(left, first + 1),
                     (static_cast<size_t>(last - 1 - first) * TextScreen::columns + width) * sizeof(Cell));
        for (int r = first; r < last - 1; ++r) copy_bytes(gap_after(r), saved + static_cast<size_t>(r) * gap, gap);
    }
    Cell* bottom = &screen.at(left, last);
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
