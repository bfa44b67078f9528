#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/ascii.h"

namespace {

// Bytes of every kind, the letters' neighbours ('@', '[', '`', '{') and the
// bytes above 0x7F among them, as often as the letters.
char any_byte(std::mt19937& rng) {
    static const char edges[] = {'@', 'A', 'Z', '[', '`', 'a', 'z', '{', '_', '\0', '\x7F', '\x80', '\xC1', '\xDA', '\xFF'};
    if (rng() % 2 == 0) return edges[rng() % sizeof edges];
    return static_cast<char>(rng() % 256);
}

// Eight bytes at a time, each byte lower-cased exactly as one at a time:
// every length up to 64 at every alignment, from a buffer of exactly that
// size (so a read past it is caught by the address checks), into the same
// place and into another, the bytes after the n left alone.
TEST(AsciiLowerCopy, EveryByteAsOneAtATime) {
    std::mt19937 rng(7);
    for (size_t n = 0; n <= 64; ++n) {
        for (size_t align = 0; align < 8; ++align) {
            for (int round = 0; round < 20; ++round) {
                std::vector<char> from(align + n);
                for (char& c : from) c = any_byte(rng);
                std::vector<char> expected(from.begin() + static_cast<std::ptrdiff_t>(align), from.end());
                for (char& c : expected) c = ascii_lower(c);

                std::vector<char> to(align + n + 8, '#');
                ascii_lower_copy(to.data() + align, from.data() + align, n);
                for (size_t i = 0; i < n; ++i)
                    ASSERT_EQ(to[align + i], expected[i]) << "n " << n << ", align " << align << ", byte " << i;
                for (size_t i = align + n; i < to.size(); ++i) ASSERT_EQ(to[i], '#') << "written past the n";

                ascii_lower_n(from.data() + align, n);
                for (size_t i = 0; i < n; ++i) ASSERT_EQ(from[align + i], expected[i]) << "in place, n " << n;
            }
        }
    }
}

TEST(AsciiLowerCopy, OnlyTheLettersChange) {
    for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        ascii_lower_n(&c, 1);
        const bool letter = b >= 'A' && b <= 'Z';
        EXPECT_EQ(static_cast<unsigned char>(c), letter ? b + 32 : b) << "byte " << b;
    }
}

}  // namespace
