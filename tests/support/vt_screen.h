// A small terminal emulator for the tests: reads the bytes a renderer sent
// and keeps the characters and SGR state of an 80 x 25 screen, so tests can
// compare what a terminal would show with the grid that was drawn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vt {

// A colour as a terminal knows it: default, one of 16 (ANSI numbering,
// 8..15 bright), or 24-bit.
struct Colour {
    enum Kind { standard_default, indexed, rgb } kind = standard_default;
    // The index for 'indexed', 0xRRGGBB for 'rgb'. It stays 0 for the default colour, because
    // equality compares this field whatever the kind. The 38;5;n form stores n as sent, so values
    // above 15 occur.
    uint32_t value = 0;
    bool operator==(const Colour&) const = default;
};

// Attributes are kept as sent: bold does not brighten fg, and reverse does not swap the colours.
// Two styles that look alike can therefore compare unequal.
struct Style {
    Colour fg, bg;
    bool bold = false, underline = false, blink = false, reverse = false;
    bool operator==(const Style&) const = default;
};

struct Cell {
    char32_t ch = U' ';
    Style style;
};

// feed() splits the bytes into controls, escape sequences and characters; escape() and sgr()
// change the cursor, modes and current style, and put() stamps that style on each cell it writes.
// State carries over between calls, but an escape sequence or UTF-8 character must lie whole
// within one call, as no partial input is kept. After a failure the effects of the earlier bytes
// remain.
class Screen {
public:
    Screen(int columns = 80, int rows = 25) : columns_(columns), rows_(rows), cells_(columns * rows) {}

    // Feeds bytes; returns false (with error() set) on anything this
    // emulator does not know, so a test notices unexpected output.
    bool feed(const std::string& bytes) {
        // No step in the loop header: each branch moves i past what it consumed, and escape() does
        // so through its reference.
        for (size_t i = 0; i < bytes.size();) {
            unsigned char b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1B) {
                if (!escape(bytes, i)) return false;
            } else if (b == '\r') {
                column_ = 1;
                wrap_pending_ = false;
                ++i;
            } else if (b == '\n') {
                // On the last row the cursor stays put and nothing scrolls.
                if (row_ < rows_) ++row_;
                wrap_pending_ = false;
                ++i;
            } else if (b < 0x20 || b == 0x7F) {
                // Tab, backspace and bell end up here too, so a renderer must position with escape
                // sequences, carriage return and line feed.
                return fail("raw control byte " + std::to_string(b));
            } else {
                char32_t c;
                size_t n;
                if (!decode(bytes, i, c, n)) return fail("bad UTF-8");
                // Terminals may obey these as controls; U+009B, for one, stands for ESC [.
                if (c >= 0x80 && c < 0xA0) return fail("C1 control character");
                put(c);
                i += n;
            }
        }
        return true;
    }

    // Both coordinates count from 1 and are not checked. On the default screen at(1, 1) is cell 0
    // and at(80, 25) is cell 24 * 80 + 79 = 1999.
    const Cell& at(int column, int row) const { return cells_[(row - 1) * columns_ + (column - 1)]; }
    // Still the last column after a character was written there, until the next one wraps.
    int cursor_column() const { return column_; }
    int cursor_row() const { return row_; }
    bool cursor_visible() const { return cursor_visible_; }
    bool alternate() const { return alternate_; }
    bool line_drawing_set() const { return line_drawing_; }
    const std::string& error() const { return error_; }

private:
    // Returns false so that callers can fail in one statement. The message stays set, even after a
    // later feed() that succeeds.
    bool fail(const std::string& why) {
        error_ = why;
        return false;
    }

    // The lead byte gives the length n and the top bits, and each continuation byte adds six more.
    // E2 94 80 starts with 2, becomes 0x94, then 0x2500. c and n are meaningful only when the
    // result is true.
    static bool decode(const std::string& s, size_t i, char32_t& c, size_t& n) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            c = b;
            n = 1;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            n = 2;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            n = 3;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            n = 4;
        } else {
            return false;
        }
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            unsigned char x = static_cast<unsigned char>(s[i + k]);
            if ((x & 0xC0) != 0x80) return false;
            c = c << 6 | (x & 0x3F);
        }
        return true;
    }

    // Wrapping is deferred as on a VT100: a character in the last column leaves the cursor there,
    // and only the next character moves to a new row. A full 80-column line followed by CR LF thus
    // advances one row, not two. Each character takes one column.
    void put(char32_t c) {
        if (wrap_pending_) {
            column_ = 1;
            if (row_ < rows_) ++row_;
            wrap_pending_ = false;
        }
        Cell& cell = cells_[(row_ - 1) * columns_ + (column_ - 1)];
        // Translated when written, so switching the character set later leaves cells already on
        // the screen alone.
        cell.ch = line_drawing_ ? line_drawing(c) : c;
        cell.style = style_;
        if (column_ == columns_)
            wrap_pending_ = true;
        else
            ++column_;
    }

    // The VT100 line-drawing set, designated as G0 by ESC ( 0, as xterm
    // shows it.
    static char32_t line_drawing(char32_t c) {
        // The letters l, q, k draw the top edge of a box. Characters not listed pass unchanged.
        switch (c) {
        case 'j': return U'\u2518';
        case 'k': return U'\u2510';
        case 'l': return U'\u250C';
        case 'm': return U'\u2514';
        case 'n': return U'\u253C';
        case 'q': return U'\u2500';
        case 't': return U'\u251C';
        case 'u': return U'\u2524';
        case 'v': return U'\u2534';
        case 'w': return U'\u252C';
        case 'x': return U'\u2502';
        case 'a': return U'\u2592';
        case 'o': return U'\u23BA';
        case 's': return U'\u23BD';
        case '0': return U'\u2588';
        default: return c;
        }
    }

    // On entry i is at the ESC byte; on success it is just past the sequence.
    bool escape(const std::string& s, size_t& i) {
        if (i + 2 < s.size() && s[i + 1] == '(') {
            if (s[i + 2] != '0' && s[i + 2] != 'B') return fail("unknown character set");
            line_drawing_ = s[i + 2] == '0';
            i += 3;
            return true;
        }
        if (i + 1 >= s.size() || s[i + 1] != '[') return fail("escape without CSI");
        size_t j = i + 2;
        bool private_mode = j < s.size() && s[j] == '?';
        if (private_mode) ++j;
        std::vector<int> params;
        // -1 marks a parameter left out, so each command can apply its own default. ESC [ ; 5 H
        // gives {-1, 5}, which means row 1, column 5.
        int number = -1;
        for (; j < s.size(); ++j) {
            char ch = s[j];
            if (ch >= '0' && ch <= '9') {
                number = (number < 0 ? 0 : number) * 10 + (ch - '0');
            } else if (ch == ';') {
                params.push_back(number);
                number = -1;
            } else {
                break;
            }
        }
        if (j >= s.size()) return fail("unfinished CSI");
        // Added even when no digits came, so params always has at least one entry and params[0]
        // below exists.
        params.push_back(number);
        char final_byte = s[j];
        i = j + 1;
        if (private_mode) {
            if (params.size() != 1) return fail("private mode with several parameters");
            bool set = final_byte == 'h';
            if (final_byte != 'h' && final_byte != 'l') return fail("unknown private final");
            // Only flags change: entering or leaving the alternate screen neither clears nor swaps
            // the cells.
            if (params[0] == 25)
                cursor_visible_ = set;
            else if (params[0] == 1049)
                alternate_ = set;
            else
                return fail("unknown private mode " + std::to_string(params[0]));
            return true;
        }
        switch (final_byte) {
        case 'H': {
            // A missing or zero coordinate means 1.
            int r = params.size() > 0 && params[0] > 0 ? params[0] : 1;
            int c = params.size() > 1 && params[1] > 0 ? params[1] : 1;
            row_ = r;
            column_ = c;
            wrap_pending_ = false;
            return true;
        }
        case 'J':
            if (params[0] != 2) return fail("unknown erase");
            // Blanks take the current style, so the background set before an erase shows in every
            // cell. The cursor does not move.
            for (Cell& cell : cells_) cell = Cell {U' ', style_};
            return true;
        case 'm': return sgr(params);
        default: return fail(std::string("unknown CSI final ") + final_byte);
        }
    }

    // Parameters act from left to right: 0;1;97;44 resets, then sets bold, foreground 15 and
    // background 4.
    bool sgr(const std::vector<int>& raw) {
        std::vector<int> p;
        // A missing parameter counts as 0, which makes a bare ESC [ m a full reset.
        for (int v : raw) p.push_back(v < 0 ? 0 : v);
        for (size_t k = 0; k < p.size(); ++k) {
            int v = p[k];
            if (v == 0) {
                style_ = Style {};
            } else if (v == 1) {
                style_.bold = true;
            } else if (v == 4) {
                style_.underline = true;
            } else if (v == 5) {
                style_.blink = true;
            } else if (v == 7) {
                style_.reverse = true;
            } else if (v == 22) {
                style_.bold = false;
            } else if (v == 24) {
                style_.underline = false;
            } else if (v == 25) {
                style_.blink = false;
            } else if (v == 27) {
                style_.reverse = false;
            } else if (v >= 30 && v <= 37) {
                style_.fg = {Colour::indexed, static_cast<uint32_t>(v - 30)};
            } else if (v >= 90 && v <= 97) {
                style_.fg = {Colour::indexed, static_cast<uint32_t>(v - 90 + 8)};
            } else if (v >= 40 && v <= 47) {
                style_.bg = {Colour::indexed, static_cast<uint32_t>(v - 40)};
            } else if (v >= 100 && v <= 107) {
                style_.bg = {Colour::indexed, static_cast<uint32_t>(v - 100 + 8)};
            } else if (v == 39) {
                style_.fg = {};
            } else if (v == 49) {
                style_.bg = {};
            } else if (v == 38 || v == 48) {
                Colour c;
                // The length checks come before the components are read. 38;2;255;128;0 packs to
                // 0xFF8000; k skips the four extra parameters and the loop steps over the 38
                // itself.
                if (k + 1 < p.size() && p[k + 1] == 2 && k + 4 < p.size()) {
                    c = {Colour::rgb, static_cast<uint32_t>(p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4])};
                    k += 4;
                } else if (k + 1 < p.size() && p[k + 1] == 5 && k + 2 < p.size()) {
                    c = {Colour::indexed, static_cast<uint32_t>(p[k + 2])};
                    k += 2;
                } else {
                    return fail("bad extended colour");
                }
                (v == 38 ? style_.fg : style_.bg) = c;
            } else {
                return fail("unknown SGR " + std::to_string(v));
            }
        }
        return true;
    }

    int columns_, rows_;
    std::vector<Cell> cells_;
    Style style_;
    int column_ = 1, row_ = 1;
    // True only while column_ equals columns_; carriage return, line feed, cursor positioning and
    // the wrap itself clear it.
    bool wrap_pending_ = false;
    bool cursor_visible_ = true;
    bool alternate_ = false;
    bool line_drawing_ = false;
    std::string error_;
};

}  // namespace vt
