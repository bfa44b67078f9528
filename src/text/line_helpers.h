// How filename fields and lines are cut.
#pragma once

#include <cstddef>
#include <cstdint>

// Every printable ASCII character except space, '*', '.' and '~'.
inline bool is_filename_char(uint8_t c) {
    return c >= 0x21 && c <= 0x7D && c != 0x2A && c != 0x2E;
}

// Length of the filename run at the start of text, at most maximum.
inline int name_run_length(const char* text, int maximum) {
    int n = 0;
    while (n < maximum && is_filename_char(static_cast<uint8_t>(text[n]))) ++n;
    return n;
}

// Removes every space, carriage return and line feed, closing the gaps: a
// line break kept in a key would stop 'AB' from ever matching 'ab'.
void remove_spaces_and_line_breaks(char* text);
// Replaces the first byte 'find' before the terminator by 'replacement'.
void replace_first(char* text, char find, char replacement);
// Expands tabs to the next multiple of tab_width (1..127); the result is cut
// after 249 characters. The line must have room for 250 bytes.
void expand_tabs(char* line, int tab_width);
