#pragma once

#include <cstddef>
#include <cstdint>

// Similarity of two keys as a whole percentage: equal bytes at equal
// positions, times 100, over the longer length. 0 when both are empty.
int match_score(const char* a, size_t la, const char* b, size_t lb);
int match_score(const char* a, const char* b);

// The same for two keys of at most eight bytes, each given as its bytes in
// order from the top byte down with zero bytes after it (keys hold no zero
// byte), without spelling them out.
inline int match_score_of_prefixes(uint64_t a, uint64_t b) {
    const int la = a == 0 ? 0 : 8 - __builtin_ctzll(a) / 8;
    const int lb = b == 0 ? 0 : 8 - __builtin_ctzll(b) / 8;
    const int longer = la > lb ? la : lb;
    const int shorter = la < lb ? la : lb;
    if (shorter == 0) return 0;
    // Bytes past the shorter key never count as equal (past both keys both
    // are zero); a zero byte of y is an equal pair.
    const uint64_t y = (a ^ b) | ~(~uint64_t {0} << (64 - 8 * shorter));
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    const uint64_t nonzero = (((y & low7) + low7) | y) & ~low7;
    // One bit at the top of each byte that differs: a multiply adds them up
    // in the top byte (the build targets no popcount instruction, and the
    // library's call costs more than the rest).
    const int same = 8 - static_cast<int>(((nonzero >> 7) * 0x0101010101010101ULL) >> 56);
    return same * 100 / longer;
}
