// ASCII case: A to Z only, whatever the locale. Arguments, configuration
// lines and filename keys are lower-cased this way; comments keep their case.
#pragma once

#include <string>

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Lower-cases a zero-terminated text in place.
inline void ascii_lower_in_place(char* text) {
    for (; *text != '\0'; ++text) *text = ascii_lower(*text);
}

// A letter or a digit of ASCII, whatever the locale.
inline bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

inline std::string ascii_lowered(std::string text) {
    for (char& c : text) c = ascii_lower(c);
    return text;
}
