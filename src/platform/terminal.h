// The terminal on standard output, standing in for the PC's text video
// buffer and video BIOS: which class of adapter it behaves like, and a
// renderer that sends the 80 x 25 cell grid to it with ANSI/VT sequences,
// only the cells that changed since the last time.
#pragma once

#include <cstdint>
#include <string>

#include "screen/text_screen.h"

namespace platform::terminal {

// What decides the adapter class. Pointers are environment values (null:
// unset); sizes 0 are unknown; colours -1 is unknown.
struct Facts {
    bool is_terminal = false;
    int columns = 0;
    int rows = 0;
    const char* term = nullptr;
    const char* no_color = nullptr;
    const char* forced = nullptr;  // JEX_DISPLAY
    int colours = -1;              // from the terminal's description
};

// The adapter class (DisplayType 0..4) for the facts.
int classify(const Facts& facts);
// The number of colours TERM's terminal description gives, -1 when there is
// no readable description.
int terminfo_colours(const char* term);
// The terminal's line-drawing set as its description announces it: the
// pairs of acsc (a VT100 line-drawing character, then what this terminal
// shows it with), and the strings that switch to the set and back. All
// empty when the terminal has none.
struct LineDrawing {
    std::string pairs;
    std::string enter;
    std::string exit;
    bool operator==(const LineDrawing&) const = default;
};
LineDrawing terminfo_line_drawing(const char* term);
// The character set of the user's locale (LC_ALL, LC_CTYPE, LANG) is UTF-8.
bool locale_is_utf8();

// Gathers the facts of this process, classifies them and remembers the
// class for the renderer.
int detect_class();
// Standard output is a terminal.
bool output_is_terminal();
// The class found by detect_class (or set by a test).
int detected_class();
void set_detected_class(int adapter, bool direct_colour);

// How the characters reach the terminal: as UTF-8; or, in a locale of
// another character set, as ASCII with the line and box characters taken
// from the terminal's line-drawing set (when it has one) or as ASCII
// stand-ins that look alike.
enum class Charset { utf8, line_drawing, ascii };

// How attribute bytes and character codes are shown.
struct RenderMode {
    int adapter = display_vga;       // 1 mono, 2 CGA, 3 EGA, 4 VGA
    bool bright_background = false;  // bit 7 selects bright backgrounds
    bool redefined_glyphs = false;   // the program's glyphs for 0x80..0xA0
    bool direct_colour = false;      // 24-bit colour: the exact VGA palette
    Charset charset = Charset::utf8;
    LineDrawing line_drawing {};     // used with Charset::line_drawing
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

// The screen in use: begin() takes the terminal over (the alternate screen
// for the main run, the normal screen for the help), present() sends what
// changed, end() gives the terminal back. Nothing else writes to the
// terminal in between.
void begin(bool alternate_screen);
bool active();
void set_mode_flags(bool bright_background, bool redefined_glyphs);
void present(const TextScreen& grid, int cursor_column, int cursor_row, bool cursor_visible);
// Gives the terminal back: attributes reset, cursor shown, the alternate
// screen left; on the normal screen the cursor stays where the grid put it
// and a line end follows, so the shell starts below the drawing.
void end();
// A resize arrived since the last present (the next present repaints).
bool resize_pending();

// Test hook: bytes go to this string instead of standard output (null:
// standard output again). Also forgets any screen in use.
void capture_output(std::string* sink);
void reset();

}  // namespace platform::terminal
