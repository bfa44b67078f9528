#include "screen/cp437.h"

namespace {

// Indexed by the code page byte. The low codes are glyphs and not controls: 0x0A gives 0x25D9, and
// 0 gives a space. An entry changed here needs the same position of ascii_table changed with it.
const char32_t table[256] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A,
    0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190,
    0x221F, 0x2194, 0x25B2, 0x25BC, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029,
    0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045,
    0x0046, 0x0047, 0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F, 0x0060, 0x0061,
    0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D,
    0x007E, 0x2302, 0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C,
    0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564,
    0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A,
    0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// What each code looks like in plain ASCII: line and box characters as
// '+', '-', '|', shades and blocks by their darkness, letters without their
// accents.
const char ascii_table[257] =
    " oo****.#o#oodd*><|!PS-|^v><L-^v"
    " !\"#$%&'()*+,-./0123456789:;<=>?"
    "@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_"
    "`abcdefghijklmnopqrstuvwxyz{|}~^"
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"
    "aiounNao?--%%!<>.:#|++++++|+++++"
    "++++-++++++++=+++++++++++++#_||\""
    "aBGnEoutOOOd8one=+><()/~o..vn2# ";

}  // namespace

// The 256 entries cover the whole range of uint8_t, so no bounds check is needed.
char32_t cp437_to_unicode(uint8_t c) { return table[c]; }

char ascii_lookalike(char32_t c) {
    // Printable ASCII stands for itself and skips the search. 0x7F is left out because it is a
    // control character in Unicode; it ends as '?'.
    if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
    switch (c) {
    // The glyphs the screen draws besides those of the code page.
    case U'\u2581': return '_';
    case U'\u2594': return '~';
    case U'\u258F':
    case U'\u2595': return '|';
    case U'\u2596':
    case U'\u2597': return '.';
    case U'\u2598':
    case U'\u259D': return '\'';
    case U'\u25A5': return '#';
    default: break;
    }
    for (int code = 0; code < 256; ++code)
        if (table[code] == c) return ascii_table[code];
    // Reached by code points in neither the switch nor the table, control characters among them,
    // so the result still fills one printable cell.
    return '?';
}

// The letters mean lines only while the terminal has its line-drawing character set selected;
// otherwise 'l' shows as the letter l. Double and mixed lines fall back to the single line of the
// same shape, since the set has no others.
char vt100_line_drawing(char32_t c) {
    switch (c) {
    case U'\u250C': case U'\u2554': case U'\u2552': case U'\u2553': return 'l';  // upper left
    case U'\u2510': case U'\u2557': case U'\u2555': case U'\u2556': return 'k';  // upper right
    case U'\u2514': case U'\u255A': case U'\u2558': case U'\u2559': return 'm';  // lower left
    case U'\u2518': case U'\u255D': case U'\u255B': case U'\u255C': return 'j';  // lower right
    case U'\u2500': case U'\u2550': return 'q';                                  // horizontal
    case U'\u2502': case U'\u2551': case U'\u258F': case U'\u2595': return 'x';  // vertical
    case U'\u251C': case U'\u2560': case U'\u255E': case U'\u255F': return 't';  // tee pointing right
    case U'\u2524': case U'\u2563': case U'\u2561': case U'\u2562': return 'u';  // tee pointing left
    case U'\u252C': case U'\u2566': case U'\u2564': case U'\u2565': return 'w';  // tee pointing down
    case U'\u2534': case U'\u2569': case U'\u2567': case U'\u2568': return 'v';  // tee pointing up
    case U'\u253C': case U'\u256C': case U'\u256A': case U'\u256B': return 'n';  // crossing
    case U'\u2591': case U'\u2592': case U'\u2593': return 'a';                  // shades
    case U'\u2588': return '0';                                                  // solid block
    case U'\u2594': return 'o';                                                  // top scan line
    case U'\u2581': return 's';                                                  // bottom scan line
    // Zero means that the set has no such glyph, as for the half blocks, and the caller needs
    // another way to show it.
    default: return 0;
    }
}

// Appends to out and keeps what it already holds. The caller must pass a valid Unicode code point,
// as the value is not checked.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // Two bytes: the upper five bits, then the lower six. 0x00C7 gives 0xC3 0x87.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: 0x2500 gives 0xE2 0x94 0x80.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        // Four bytes, for code points beyond 0xFFFF. No entry of the code page table is that
        // large, so only direct callers get here.
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Line ends are not kept as such: a newline byte becomes the glyph of code 0x0A, so text has to be
// split into lines beforehand.
std::string cp437_to_utf8(const std::string& text) {
    std::string out;
    // Code page characters take at most three bytes each, so the string does not have to grow
    // again in the loop.
    out.reserve(text.size() * 3);
    for (unsigned char c : text) append_utf8(out, cp437_to_unicode(c));
    return out;
}
