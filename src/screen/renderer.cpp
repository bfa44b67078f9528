#include "screen/renderer.h"

#include <cstring>

#include "screen/cp437.h"

namespace {

// PC colour numbers have blue in bit 0 and red in bit 2; ANSI the reverse.
constexpr int ansi_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

constexpr uint32_t vga_palette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

void append_number(std::string& out, int n) {
    char digits[12];
    int k = 0;
    do {
        digits[k++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n > 0);
    while (k > 0) out += digits[--k];
}

void append_rgb(std::string& out, int base, uint32_t rgb) {
    out += ';';
    append_number(out, base);
    out += ";2;";
    append_number(out, static_cast<int>(rgb >> 16 & 0xFF));
    out += ';';
    append_number(out, static_cast<int>(rgb >> 8 & 0xFF));
    out += ';';
    append_number(out, static_cast<int>(rgb & 0xFF));
}

// SGR parameters for an attribute byte; sets hidden when the character
// cannot be seen (monochrome foreground equal to background).
std::string sgr_for(uint8_t attribute, const RenderMode& mode, bool& hidden) {
    const int fg = attribute & 0x0F;
    const int bg = attribute >> 4 & 0x07;
    const bool bit7 = (attribute & 0x80) != 0;
    std::string s = "\x1b[0";
    hidden = false;
    if (mode.adapter == display_mono) {
        // Monochrome: light backgrounds (those with green in them) read as
        // reverse video; foreground 1 underlines; intensity is bold.
        if ((fg & 7) == bg) hidden = true;
        if (bg & 2) {
            s += ";7";
        } else {
            if (fg & 8) s += ";1";
            if ((fg & 7) == 1) s += ";4";
        }
        if (bit7) s += ";5";
        s += 'm';
        return s;
    }
    const bool bright = bit7 && mode.bright_background && mode.adapter >= display_ega;
    const bool blink = bit7 && !bright;
    const int bg_colour = bg + (bright ? 8 : 0);
    if (mode.direct_colour && mode.adapter >= display_ega) {
        append_rgb(s, 38, vga_palette[fg]);
        append_rgb(s, 48, vga_palette[bg_colour]);
    } else if (mode.adapter >= display_ega) {
        s += ';';
        append_number(s, (fg < 8 ? 30 : 90) + ansi_colour[fg & 7]);
        s += ';';
        append_number(s, (bg_colour < 8 ? 40 : 100) + ansi_colour[bg_colour & 7]);
    } else {
        // Eight colours: the bright half of the foregrounds as bold.
        if (fg & 8) s += ";1";
        s += ';';
        append_number(s, 30 + ansi_colour[fg & 7]);
        s += ';';
        append_number(s, 40 + ansi_colour[bg]);
    }
    if (blink) s += ";5";
    s += 'm';
    return s;
}

}  // namespace

char32_t glyph(uint8_t code, const RenderMode& mode) {
    if (mode.redefined_glyphs && mode.adapter >= display_ega) {
        // The program's own glyphs: the rotating outline of the spinner in
        // four two-cell frames, the quartered disc in two, the progress
        // block. The rest of the redefined range keeps its usual shapes.
        switch (code) {
        case 0x84: return U'\u2581';  // frame 1: lower left and upper right edges
        case 0x80: return U'\u2594';
        case 0x85: return U'\u2514';  // frame 2: those two corners
        case 0x81: return U'\u2510';
        case 0x86: return U'\u258F';  // frame 3: left and right edges
        case 0x82: return U'\u2595';
        case 0x87: return U'\u250C';  // frame 4: upper left and lower right corners
        case 0x83: return U'\u2518';
        case 0x9C: return U'\u2596';  // disc: lower left and upper right quarters
        case 0x9D: return U'\u259D';
        case 0x9E: return U'\u2598';  // disc: upper left and lower right quarters
        case 0x9F: return U'\u2597';
        case 0xA0: return U'\u25A5';  // progress block: vertical bars
        default: break;
        }
    }
    return cp437_to_unicode(code);
}

Renderer::Renderer() { build_tables(); }

void Renderer::set_mode(const RenderMode& mode) {
    if (mode == mode_) return;
    mode_ = mode;
    build_tables();
    valid_ = false;
}

void Renderer::build_tables() {
    for (int a = 0; a < 256; ++a) sgr_text_[a] = sgr_for(static_cast<uint8_t>(a), mode_, blank_[a]);
    const std::string& pairs = mode_.line_drawing.pairs;
    for (int c = 0; c < 256; ++c) {
        const char32_t g = glyph(static_cast<uint8_t>(c), mode_);
        std::string u;
        in_set_[c] = false;
        if (mode_.charset == platform::terminal::Charset::utf8) {
            append_utf8(u, g);
        } else {
            u.assign(1, ascii_lookalike(g));
            const char key = vt100_line_drawing(g);
            if (mode_.charset == platform::terminal::Charset::line_drawing && key != 0)
                for (size_t k = 0; k + 1 < pairs.size(); k += 2)
                    if (pairs[k] == key) {
                        u = pairs[k + 1];
                        in_set_[c] = true;
                        break;
                    }
        }
        std::memcpy(utf8_[c], u.data(), u.size());
        utf8_length_[c] = static_cast<uint8_t>(u.size());
    }
    sgr_ = -1;
}

void Renderer::send_cell(const Cell& cell, std::string& out) {
    if (cell.attribute != sgr_) {
        out += sgr_text_[cell.attribute];
        sgr_ = cell.attribute;
    }
    const bool in_set = in_set_[cell.character] && !blank_[cell.attribute];
    if (in_set != set_on_) {
        out += in_set ? mode_.line_drawing.enter : mode_.line_drawing.exit;
        set_on_ = in_set;
    }
    if (blank_[cell.attribute])
        out += ' ';
    else
        out.append(utf8_[cell.character], utf8_length_[cell.character]);
    // After the last column the terminal waits to wrap: position unknown.
    column_ = column_ >= TextScreen::columns ? 0 : column_ + 1;
}

void Renderer::move_to(int column, int row, const TextScreen& grid, std::string& out) {
    if (row_ == row && column_ == column) return;
    if (row_ == row && column_ > 0 && column_ < column && column - column_ <= 4) {
        // A short gap costs less sent again than jumped over, when it needs
        // no change of attributes.
        bool same = true;
        for (int c = column_; c < column && same; ++c) same = grid.at(c, row).attribute == sgr_;
        if (same) {
            while (column_ < column) send_cell(grid.at(column_, row), out);
            return;
        }
    }
    out += "\x1b[";
    append_number(out, row);
    out += ';';
    append_number(out, column);
    out += 'H';
    row_ = row;
    column_ = column;
}

void Renderer::render(const TextScreen& grid, int cursor_column, int cursor_row, bool cursor_visible,
                      std::string& out) {
    if (!cursor_visible && cursor_shown_ != 0) {
        out += "\x1b[?25l";
        cursor_shown_ = 0;
    }
    const bool all = !valid_;
    if (all) {
        out += "\x1b[0m\x1b[H\x1b[2J";
        sgr_ = -1;
        row_ = 1;
        column_ = 1;
    }
    for (int r = 1; r <= TextScreen::rows; ++r) {
        const Cell* g = &grid.at(1, r);
        Cell* s = &shown_.at(1, r);
        if (!all && std::memcmp(g, s, sizeof(Cell) * TextScreen::columns) == 0) continue;
        for (int c = 0; c < TextScreen::columns; ++c) {
            if (!all && g[c] == s[c]) continue;
            move_to(c + 1, r, grid, out);
            send_cell(g[c], out);
            s[c] = g[c];
        }
    }
    valid_ = true;
    // Whatever comes after the screen (the cursor's sequences aside) is text.
    if (set_on_) {
        out += mode_.line_drawing.exit;
        set_on_ = false;
    }
    if (cursor_visible) {
        if (cursor_column >= 1 && cursor_column <= TextScreen::columns && cursor_row >= 1 &&
            cursor_row <= TextScreen::rows)
            move_to(cursor_column, cursor_row, grid, out);
        if (cursor_shown_ != 1) {
            out += "\x1b[?25h";
            cursor_shown_ = 1;
        }
    }
}
