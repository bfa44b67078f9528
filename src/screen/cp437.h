#pragma once

#include <cstdint>
#include <string>

// The Unicode character that code page 437 shows for a byte; control codes
// map to their glyphs, so no byte reaches a terminal raw.
char32_t cp437_to_unicode(uint8_t c);
void append_utf8(std::string& out, char32_t c);
std::string cp437_to_utf8(const std::string& text);

// A printable ASCII character that looks like the character (its base
// letter, '+' for a corner, '#' for a block); '?' when none does.
char ascii_lookalike(char32_t c);
// The VT100 line-drawing character (the key of a terminal's acsc pairs) that
// shows a line, box, shade or block character; 0 for any other character.
char vt100_line_drawing(char32_t c);
