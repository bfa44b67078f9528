// How filename fields and lines are cut.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/ascii.h"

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

// The high bit of each byte of the word that is no filename character.
constexpr uint64_t non_filename_bytes(uint64_t word) {
    using namespace ascii_words;
    return bytes_below(word, 0x21) | bytes_above(word, 0x7D) | zero_bytes(word ^ ('*' * ones)) |
           zero_bytes(word ^ ('.' * ones));
}

// name_run_length for a text whose first maximum bytes may all be read:
// eight at a time, none read past them.
inline int name_run_length_within(const char* text, int maximum) {
    if constexpr (std::endian::native != std::endian::little) {
        return name_run_length(text, maximum);
    } else {
        const size_t most = maximum > 0 ? static_cast<size_t>(maximum) : 0;
        size_t n = 0;
        for (; n + 8 <= most; n += 8) {
            uint64_t word;
            std::memcpy(&word, text + n, 8);
            if (const uint64_t stop = non_filename_bytes(word); stop != 0)
                return static_cast<int>(n + static_cast<size_t>(std::countr_zero(stop) / 8));
        }
        if (n < most) {
            // The rest, with a space after it to stop the run.
            uint64_t word = 0x2020202020202020ULL;
            std::memcpy(&word, text + n, most - n);
            return static_cast<int>(n + static_cast<size_t>(std::countr_zero(non_filename_bytes(word)) / 8));
        }
        return static_cast<int>(n);
    }
}

// Removes every space, carriage return and line feed, closing the gaps: a
// line break kept in a key would stop 'AB' from ever matching 'ab'.
void remove_spaces_and_line_breaks(char* text);
// Replaces the first byte 'find' before the terminator by 'replacement'.
void replace_first(char* text, char find, char replacement);
// Expands tabs to the next multiple of tab_width (1..127); the result is cut
// after 249 characters. The line must have room for 250 bytes.
void expand_tabs(char* line, int tab_width);
