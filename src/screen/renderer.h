// Turns the 80 x 25 cell grid into the ANSI/VT bytes that make the terminal
// show it: attribute bytes as colours (or, in monochrome, as intensity,
// underline and reverse video), code page 437 as UTF-8 or the terminal's
// line-drawing set, and only the cells that changed since the last time.
#pragma once

#include <cstdint>
#include <string>

#include "core/constants.h"
#include "platform/terminal_detect.h"
#include "screen/text_screen.h"

// How attribute bytes and character codes are shown.
struct RenderMode {
    int adapter = display_vga;       // 1 mono, 2 CGA, 3 EGA, 4 VGA
    bool bright_background = false;  // bit 7 selects bright backgrounds
    bool redefined_glyphs = false;   // the program's glyphs for 0x80..0xA0
    bool direct_colour = false;      // 24-bit colour: the exact VGA palette
    platform::terminal::Charset charset = platform::terminal::Charset::utf8;
    platform::terminal::LineDrawing line_drawing {};  // used with Charset::line_drawing
    bool operator==(const RenderMode&) const = default;
};

// The character a cell's code shows as under the mode.
char32_t glyph(uint8_t code, const RenderMode& mode);

// Turns grids into terminal bytes, remembering what the terminal shows.
class Renderer {
public:
    Renderer();
    void set_mode(const RenderMode& mode);
    const RenderMode& mode() const { return mode_; }
    // The next render clears the terminal and sends every cell.
    void invalidate() { valid_ = false; }
    // Appends the bytes that make the terminal show grid, then the cursor
    // (at column, row when visible).
    void render(const TextScreen& grid, int cursor_column, int cursor_row, bool cursor_visible, std::string& out);

private:
    void build_tables();
    void move_to(int column, int row, const TextScreen& grid, std::string& out);
    void send_cell(const Cell& cell, std::string& out);

    RenderMode mode_;
    TextScreen shown_;
    bool valid_ = false;
    int sgr_ = -1;         // attribute whose SGR is in effect, -1 none known
    int column_ = 0;       // terminal cursor, 0 unknown
    int row_ = 0;
    int cursor_shown_ = -1;  // -1 unknown
    std::string sgr_text_[256];
    char utf8_[256][4];  // the bytes of each code, UTF-8 or not
    uint8_t utf8_length_[256];
    bool in_set_[256];   // sent in the line-drawing set
    bool set_on_ = false;  // the terminal is switched to that set
    bool blank_[256];  // attribute hides the character (monochrome)
};
