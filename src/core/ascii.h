// ASCII case: A to Z only, whatever the locale. Arguments, configuration
// lines and filename keys are lower-cased this way; comments keep their case.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

namespace ascii_words {

constexpr uint64_t ones = 0x0101010101010101ULL;
constexpr uint64_t high_bits = 0x8080808080808080ULL;
constexpr uint64_t low_seven = 0x7F7F7F7F7F7F7F7FULL;

// The high bit of each byte of the word that is zero; exact for every byte
// (no borrow runs from one byte into the next).
constexpr uint64_t zero_bytes(uint64_t word) { return ~(((word & low_seven) + low_seven) | word | low_seven); }

// The high bit of each byte below `bound` (1..0x80); bytes of 0x80 and above
// count as not below.
constexpr uint64_t bytes_below(uint64_t word, uint8_t bound) {
    return ~((word & low_seven) + (0x80 - bound) * ones) & ~word & high_bits;
}

// The high bit of each byte above `bound` (0..0x7F), or of 0x80 and above.
constexpr uint64_t bytes_above(uint64_t word, uint8_t bound) {
    return (((word & low_seven) + (0x7F - bound) * ones) | word) & high_bits;
}

// Each of the eight bytes A to Z lower-cased, every other byte as it is.
constexpr uint64_t lowered(uint64_t word) {
    const uint64_t upper = ~bytes_below(word, 'A') & ~bytes_above(word, 'Z') & ~word & high_bits;
    return word | upper >> 2;
}

}  // namespace ascii_words

// Lower-cases a zero-terminated text in place.
inline void ascii_lower_in_place(char* text) {
    for (; *text != '\0'; ++text) *text = ascii_lower(*text);
}

// Copies n bytes lower-cased (to and from may be the same), eight at a
// time; reads and writes none past the n.
inline void ascii_lower_copy(char* to, const char* from, size_t n) {
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, from + i, 8);
        word = ascii_words::lowered(word);
        std::memcpy(to + i, &word, 8);
    }
    if (i < n) {
        uint64_t word = 0;
        std::memcpy(&word, from + i, n - i);
        word = ascii_words::lowered(word);
        std::memcpy(to + i, &word, n - i);
    }
}

// Lower-cases the first n bytes in place.
inline void ascii_lower_n(char* text, size_t n) { ascii_lower_copy(text, text, n); }

// A letter or a digit of ASCII, whatever the locale.
inline bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

inline std::string ascii_lowered(std::string text) {
    for (char& c : text) c = ascii_lower(c);
    return text;
}
