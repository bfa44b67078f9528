#include "screen/text_screen.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>


namespace {

TextScreen screen;
ConsoleState console;
ColourRoles roles;
bool on_screen(int column, int row) { return column >= 1 && column <= 80 && row >= 1 && row <= 25; }

// Once the output pane is full, every line scrolls it: a line deleted, the
// new bottom row drawn. Moving a thousand cells per line would cost more
// than the line's whole merge, so the deletions are kept here and applied
// at once when the grid is looked at or drawn on elsewhere in the window:
// of many deletions only the last rows drawn survive.
struct PendingScroll {
    int count = 0;  // deletions not yet applied
    int left = 0, right = 0, first = 0, last = 0;
    int newest = 0;  // ring slot of the bottom row
    Cell rows[TextScreen::rows][TextScreen::columns];  // bottom rows drawn since their deletion, a ring
};
PendingScroll pending;

// Drawing left for later (the statistics, redrawn after every line but seen
// only when the grid is): done before the grid is looked at, sent, cleared,
// or drawn on outside the rows of the output pane.
void (*deferred_drawing)() = nullptr;

void apply_deferred_drawing() {
    if (deferred_drawing == nullptr) return;
    void (*drawing)() = deferred_drawing;
    deferred_drawing = nullptr;
    drawing();
}

int scrolling_rows() { return pending.last - pending.first + 1; }

void apply_pending_scroll() {
    if (pending.count == 0) return;
    const int height = scrolling_rows();
    const int k = std::min(pending.count, height);
    const size_t width = static_cast<size_t>(pending.right - pending.left + 1) * sizeof(Cell);
    for (int r = pending.first; r + k <= pending.last; ++r)
        std::memcpy(static_cast<void*>(&screen.at(pending.left, r)), &screen.at(pending.left, r + k), width);
    for (int j = 0; j < k; ++j) {
        const int slot = ((pending.newest - j) % height + height) % height;
        std::memcpy(static_cast<void*>(&screen.at(pending.left, pending.last - j)), &pending.rows[slot][pending.left - 1],
                    width);
    }
    pending.count = 0;
}

// Writes cells [begin, begin + n) of text, those outside the screen left out.
void store_cells(Cell* cells, long first, long n, const char* text, uint8_t attribute) {
    constexpr long last = TextScreen::columns * TextScreen::rows;
    long i = first < 0 ? -first : 0;
    n = std::min(n, last - first);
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

void fill_cells(Cell* cells, int n, uint8_t character, uint8_t attribute) {
    const uint64_t lanes = 0x0001000100010001ull * (character | attribute << 8);
    int i = 0;
    if constexpr (std::endian::native == std::endian::little)
        for (; i + 4 <= n; i += 4) std::memcpy(static_cast<void*>(cells + i), &lanes, 8);
    for (; i < n; ++i) cells[i] = Cell {character, attribute};
}

}  // namespace

TextScreen& text_screen() {
    apply_deferred_drawing();
    apply_pending_scroll();
    return screen;
}

void defer_drawing(void (*drawing)()) { deferred_drawing = drawing; }
ConsoleState& console_state() { return console; }
ColourRoles& colour_roles() { return roles; }

void reset_grid() {
    screen = TextScreen {};
    console = ConsoleState {};
    roles = ColourRoles {};
    pending.count = 0;
    deferred_drawing = nullptr;
}

void clear_grid() {
    pending.count = 0;
    for (Cell& c : screen.cells) c = Cell {};
}

void draw_cells(const char* text, size_t length, int column, int row, uint8_t attribute) {
    if (deferred_drawing != nullptr && (row < 9 || row > 23 || column + static_cast<long>(length) - 1 > 80))
        apply_deferred_drawing();
    const long first = static_cast<long>(row - 1) * TextScreen::columns + (column - 1);
    const long n = static_cast<long>(length);
    // The common case: within one row, away from a pending scroll.
    if (row >= 1 && row <= TextScreen::rows && column >= 1 && column + n - 1 <= TextScreen::columns &&
        (pending.count == 0 || row < pending.first || row > pending.last)) {
        store_cells(screen.cells, first, n, text, attribute);
        return;
    }
    if (pending.count > 0) {
        const long first_row = first / TextScreen::columns + 1;
        const long last_row = (first + n - 1) / TextScreen::columns + 1;
        const bool in_window_rows = n > 0 && first >= 0 && last_row >= pending.first && first_row <= pending.last;
        if (in_window_rows) {
            const long first_column = first % TextScreen::columns + 1;
            const long last_column = first_column + n - 1;
            if (first_row == last_row && first_row == pending.last && first_column >= pending.left &&
                last_column <= pending.right) {
                // Onto the newest bottom row, which has not reached the grid.
                store_cells(pending.rows[pending.newest], first_column - 1, n, text, attribute);
                return;
            }
            if (first_row != last_row || (last_column >= pending.left && first_column <= pending.right))
                apply_pending_scroll();
        } else if (first < 0) {
            apply_pending_scroll();
        }
    }
    store_cells(screen.cells, first, n, text, attribute);
}

void draw_text(const char* text, int column, int row, uint8_t attribute) {
    size_t length = strnlen(text, 81);
    if (length > 80) length = 79;
    draw_cells(text, length, column, row, attribute);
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
    apply_deferred_drawing();
    apply_pending_scroll();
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
    const bool same = pending.left == console.left && pending.right == console.right &&
                      pending.first == console.cursor_row && pending.last == console.bottom;
    if (pending.count > 0 && !same) apply_pending_scroll();
    if (console.cursor_row == console.bottom) {
        // Only the bottom row itself: it becomes blank.
        apply_pending_scroll();
        for (int c = console.left; c <= console.right; ++c) screen.at(c, console.bottom) = Cell {' ', console.attribute};
        return;
    }
    if (pending.count == 0) {
        pending.left = console.left;
        pending.right = console.right;
        pending.first = console.cursor_row;
        pending.last = console.bottom;
        pending.newest = 0;
    }
    // Past one full turn of the ring every row of the window comes from it.
    const int height = scrolling_rows();
    if (pending.count < height) ++pending.count;
    if (++pending.newest == height) pending.newest = 0;
    fill_cells(&pending.rows[pending.newest][console.left - 1], console.right - console.left + 1, ' ', console.attribute);
}

void console_set_cursor(CursorShape shape) { console.cursor_visible = shape == CursorShape::normal; }
