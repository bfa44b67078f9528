// Which class of PC display adapter the terminal on standard output behaves
// like, from the environment and the terminal's compiled description, and
// how it can show the line and box characters.
#pragma once

#include <string>

namespace platform::terminal {

// The classes, in the numbering of the program's display types.
enum AdapterClass : int { adapter_minimal = 0, adapter_mono = 1, adapter_cga = 2, adapter_ega = 3, adapter_vga = 4 };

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

// The adapter class for the facts.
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

// How the characters reach the terminal: as UTF-8; or, in a locale of
// another character set, as ASCII with the line and box characters taken
// from the terminal's line-drawing set (when it has one) or as ASCII
// stand-ins that look alike.
enum class Charset { utf8, line_drawing, ascii };

// What detection found.
struct Detection {
    int adapter = adapter_minimal;
    bool direct = false;  // 24-bit colour announced, on a 16-colour class
    Charset charset = Charset::utf8;
    LineDrawing line_drawing;
};

// Gathers the facts of this process, classifies them and remembers what it
// found.
int detect_class();
// Standard output is a terminal.
bool output_is_terminal();
// Standard error is a terminal.
bool error_is_terminal();
// The class found by detect_class (or set by a test).
int detected_class();
const Detection& detection();
void set_detected_class(int adapter, bool direct_colour);
void reset_detection();

}  // namespace platform::terminal
