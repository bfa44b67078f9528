// The shapes of the values a listing puts between a name and its
// description, and the blanks and words around them: what the --smart
// field reader and the layout it learns are made of. Inline: the reader
// asks them of every scan line.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/ascii.h"
#include "text/line_helpers.h"

namespace smart::shapes {

// A DEL, which some listings leave at the end of their lines, shows as
// nothing and counts as a blank.
struct BlankTable {
    bool blank[256] = {};
    constexpr BlankTable() { blank[0x20] = blank[0x09] = blank[0x7F] = true; }
};
inline constexpr BlankTable blanks;
inline bool is_blank(char c) { return blanks.blank[static_cast<unsigned char>(c)]; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

struct Token {
    size_t begin, end;
    size_t size() const { return end - begin; }
};

// One byte at a time: what the forms below, eight at a time, must find.
inline size_t skip_blanks_bytewise(const char* line, size_t length, size_t p) {
    while (p < length && is_blank(line[p])) ++p;
    return p;
}

inline size_t token_end_bytewise(const char* line, size_t length, size_t p) {
    while (p < length && !is_blank(line[p])) ++p;
    return p;
}

// The high bit of each byte of the word that is a blank (exactly: no
// borrow runs from one byte into the next).
inline uint64_t blank_bytes(uint64_t word) {
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    auto zero_bytes = [](uint64_t x) { return ~(((x & low7) + low7) | x | low7); };
    return zero_bytes(word ^ 0x2020202020202020ULL) | zero_bytes(word ^ 0x0909090909090909ULL) |
           zero_bytes(word ^ 0x7F7F7F7F7F7F7F7FULL);
}

// Fields and blanks run for several bytes: eight are looked at at once
// where the line holds them, none read past its length.
inline size_t skip_blanks(const char* line, size_t length, size_t p) {
    if constexpr (std::endian::native == std::endian::little) {
        for (; p + 8 <= length; p += 8) {
            uint64_t word;
            std::memcpy(&word, line + p, 8);
            if (const uint64_t other = ~blank_bytes(word) & 0x8080808080808080ULL; other != 0)
                return p + static_cast<size_t>(std::countr_zero(other) / 8);
        }
    }
    return skip_blanks_bytewise(line, length, p);
}

inline Token token_at(const char* line, size_t length, size_t p) {
    size_t e = p;
    if constexpr (std::endian::native == std::endian::little) {
        for (; e + 8 <= length; e += 8) {
            uint64_t word;
            std::memcpy(&word, line + e, 8);
            if (const uint64_t blank = blank_bytes(word); blank != 0)
                return {p, e + static_cast<size_t>(std::countr_zero(blank) / 8)};
        }
    }
    return {p, token_end_bytewise(line, length, e)};
}

// Runs of 1..max digits from p; returns the count.
inline size_t digits(const char* line, size_t p, size_t end, size_t max) {
    size_t n = 0;
    while (p + n < end && n < max + 1 && is_digit(line[p + n])) ++n;
    return n > max ? 0 : n;
}

inline bool same_word(const char* line, Token t, const char* word) {
    size_t i = 0;
    for (; word[i] != '\0'; ++i)
        if (t.begin + i >= t.end || ascii_lower(line[t.begin + i]) != word[i]) return false;
    return t.begin + i == t.end;
}

const char* const month_names[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                   "jul", "aug", "sep", "oct", "nov", "dec"};

// The month of three letters at p (1..12), 0 when they are none.
inline int month_at(const char* line, size_t p, size_t end) {
    if (p + 3 > end || is_digit(line[p])) return 0;
    for (int m = 0; m < 12; ++m)
        if (ascii_lower(line[p]) == month_names[m][0] && ascii_lower(line[p + 1]) == month_names[m][1] &&
            ascii_lower(line[p + 2]) == month_names[m][2])
            return m + 1;
    return 0;
}

// 12-Jan-95, 29-Jan-1989: the day, the month's name, the year.
inline bool is_named_date(const char* line, Token t) {
    size_t p = t.begin;
    const size_t a = digits(line, p, t.end, 2);
    if (a == 0 || p + a + 5 > t.end || line[p + a] != '-') return false;
    p += a + 1;
    if (month_at(line, p, t.end) == 0 || line[p + 3] != '-') return false;
    p += 4;
    const size_t c = digits(line, p, t.end, 4);
    return (c == 2 || c == 4) && p + c == t.end;
}

// 8-23-94, 12/15/2010, 1994-08-23, 23.08.94, 12-Jan-95.
inline bool is_date(const char* line, Token t) {
    if (is_named_date(line, t)) return true;
    size_t p = t.begin;
    size_t a = digits(line, p, t.end, 4);
    if (a == 0 || p + a >= t.end) return false;
    const char sep = line[p + a];
    if (sep != '-' && sep != '/' && sep != '.') return false;
    p += a + 1;
    size_t b = digits(line, p, t.end, 2);
    if (b == 0 || p + b >= t.end || line[p + b] != sep) return false;
    p += b + 1;
    size_t c = digits(line, p, t.end, 4);
    return c >= 2 && p + c == t.end;
}

// 8:23, 06:34:10, 8:23p, 10:05am.
inline bool is_time(const char* line, Token t) {
    size_t p = t.begin;
    size_t h = digits(line, p, t.end, 2);
    if (h == 0 || p + h >= t.end || line[p + h] != ':') return false;
    p += h + 1;
    for (int part = 0; part < 2; ++part) {
        if (digits(line, p, t.end, 2) != 2) return false;
        p += 2;
        if (p < t.end && line[p] == ':' && part == 0) {
            ++p;
            continue;
        }
        break;
    }
    if (p == t.end) return true;
    const char c = ascii_lower(line[p]);
    if (c != 'a' && c != 'p') return false;
    ++p;
    if (p < t.end && ascii_lower(line[p]) == 'm') ++p;
    return p == t.end;
}

inline bool is_meridiem(const char* line, Token t) { return same_word(line, t, "am") || same_word(line, t, "pm"); }

inline bool is_unit(const char* line, Token t) {
    if (t.size() == 0) return false;
    const char first = ascii_lower(line[t.begin]);
    if (first != 'b' && first != 'k' && first != 'm') return false;
    static const char* const units[] = {"bytes", "byte", "b", "k", "kb", "kbytes", "m", "mb"};
    for (const char* u : units)
        if (same_word(line, t, u)) return true;
    return false;
}

inline bool is_directory_field(const char* line, Token t) { return same_word(line, t, "<dir>"); }

// 11258, 48,213, 12K, 1.2M: digits, group commas, an attached unit.
inline bool looks_like_size(const char* line, Token t) {
    size_t p = t.begin;
    if (p == t.end || !is_digit(line[p])) return false;
    while (p < t.end && (is_digit(line[p]) || (line[p] == ',' && p + 1 < t.end && is_digit(line[p + 1])) ||
                         (line[p] == '.' && p + 1 < t.end && is_digit(line[p + 1]))))
        ++p;
    return p == t.end || is_unit(line, {p, t.end});
}

inline bool is_hex_digit(char c) { return is_digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f'); }

// BA9A, 0f3c21d7: four or eight hex digits, both digits and letters among
// them (all digits is a number, all letters a word).
inline bool is_hex_word(const char* line, Token t) {
    if (t.size() != 4 && t.size() != 8) return false;
    bool digit = false;
    bool letter = false;
    for (size_t p = t.begin; p < t.end; ++p) {
        if (!is_hex_digit(line[p])) return false;
        (is_digit(line[p]) ? digit : letter) = true;
    }
    return digit && letter;
}

// demo/funet, \utils\disk: a path of filename characters, not a date.
inline bool is_path(const char* line, Token t) {
    if (t.size() < 3 || is_digit(line[t.begin])) return false;
    bool separator = false;
    for (size_t p = t.begin; p < t.end; ++p) {
        const char c = line[p];
        if (c == '/' || c == '\\') {
            separator = true;
        } else if (c != '.' && name_run_length(line + p, 1) != 1) {
            return false;
        }
    }
    return separator;
}

inline bool is_plain_number(const char* line, Token t) {
    if (t.size() == 0 || !is_digit(line[t.begin])) return false;
    for (size_t p = t.begin; p < t.end; ++p)
        if (!is_digit(line[p]) && line[p] != ',') return false;
    return true;
}

// 149+, or 6+ with the description right after it: where the count ends.
inline size_t counted_end(const char* line, Token t) {
    size_t p = t.begin;
    while (p < t.end && is_digit(line[p])) ++p;
    if (p == t.begin || p - t.begin > 6 || p >= t.end || line[p] != '+') return 0;
    return p + 1;
}


}  // namespace smart::shapes
