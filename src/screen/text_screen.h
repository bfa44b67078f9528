// The 80 x 25 text screen: a grid of cells (code page 437 character and PC
// attribute byte) that every full-screen draw goes into, the console window
// of the output pane and the colour roles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/constants.h"

struct Cell {
    uint8_t character = ' ';
    uint8_t attribute = 0x07;
    bool operator==(const Cell&) const = default;
};

struct TextScreen {
    static constexpr int columns = 80;
    static constexpr int rows = 25;
    Cell cells[columns * rows];

    Cell& at(int column, int row) { return cells[(row - 1) * columns + (column - 1)]; }
    const Cell& at(int column, int row) const { return cells[(row - 1) * columns + (column - 1)]; }
};

struct ConsoleState {
    int left = 1, top = 1, right = 80, bottom = 25;
    int cursor_column = 1, cursor_row = 1;  // screen coordinates
    uint8_t attribute = 0x07;
    bool cursor_visible = true;
};

struct ColourRoles {
    uint8_t attr_normal = 0x07;
    uint8_t attr_heading = 0x0F;
    uint8_t attr_shadow = 0x07;
    uint8_t attr_highlight = 0x0E;
    uint8_t attr_pane_top = 0x80;
};

// The grid, after any drawing left for later and any pending scroll.
TextScreen& text_screen();
ConsoleState& console_state();
ColourRoles& colour_roles();
// Blank grid, whole-screen window, default colours.
void reset_grid();
// Every cell back to a blank in the default attribute.
void clear_grid();
// Leaves a drawing for the moment the grid is next looked at, sent, cleared
// or drawn on outside the output pane's rows (one drawing at a time).
void defer_drawing(void (*drawing)());

// Writes the text's cells from (column, row) on, row after row, without
// clipping; a text over 80 characters is cut to its first 79.
void draw_text(const char* text, int column, int row, uint8_t attribute);
// draw_text for a text whose length (at most 80) the caller knows.
void draw_cells(const char* text, size_t length, int column, int row, uint8_t attribute);

void console_set_window(int left, int top, int right, int bottom);
void console_set_attribute(uint8_t attribute);
void console_clear();
void console_goto(int column, int row);
void console_delete_line();
enum class CursorShape { hidden, normal };
void console_set_cursor(CursorShape shape);
