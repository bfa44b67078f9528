/*
 * Edits NUL-terminated lines in place: blanks are dropped by a write position that never passes
 * the read position, while tab expansion builds its longer result in a local buffer first.
 */
#include "text/line_helpers.h"

#include <cstring>

void remove_spaces_and_line_breaks(char* text) {
    char* out = text;
    for (char* in = text; *in != '\0'; ++in)
        if (*in != ' ' && *in != '\r' && *in != '\n') *out++ = *in;
    *out = '\0';
}

void replace_first(char* text, char find, char replacement) {
    char* p = std::strchr(text, find);
    if (p != nullptr && find != '\0') *p = replacement;
}

void expand_tabs(char* line, int tab_width) {
    constexpr int limit = 249;
    char work[limit + 1];
    int p = 0;
    for (const char* in = line; *in != '\0' && p < limit; ++in) {
        if (*in == '\t') {
            // At width 8 and p = 11 this is 8 * 2 - 11 = 5 blanks.
            int n = tab_width * (p / tab_width + 1) - p;
            while (n-- > 0 && p < limit) work[p++] = ' ';
        } else {
            work[p++] = *in;
        }
    }
    work[p] = '\0';
    std::memcpy(line, work, static_cast<size_t>(p) + 1);
}
