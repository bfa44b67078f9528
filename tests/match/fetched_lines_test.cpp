// The scan lines a --smart block fetches ahead: every read they serve, and
// every read they pass on to the window, gives what the stream's own
// positioned read gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "match/smart_merge.h"
#include "platform/input_file.h"
#include "support/test_support.h"

namespace {

using test_support::TempDir;

// Lines of every length the reads meet: empty ones, short ones, some longer
// than any read (and than a fetched piece), CR LF and LF alone, a tab, a
// NUL byte and an end-of-file mark now and then.
std::string listing(std::mt19937& rng, size_t bytes) {
    std::string out;
    while (out.size() < bytes) {
        const unsigned kind = rng() % 10;
        const size_t length = kind == 0 ? 0 : kind == 1 ? 240 + rng() % 40 : kind == 2 ? 300 + rng() % 500 : rng() % 100;
        std::string line;
        for (size_t k = 0; k < length; ++k) {
            const unsigned c = rng() % 64;
            line += c == 0 ? '\t' : c == 1 ? '\0' : c == 2 ? '\x1a' : c < 12 ? ' ' : static_cast<char>('a' + c % 26);
        }
        out += line + (rng() % 3 == 0 ? "\r\n" : "\n");
    }
    return out;
}

std::vector<uint64_t> line_starts(const std::string& bytes) {
    std::vector<uint64_t> starts {0};
    for (size_t k = 0; k < bytes.size(); ++k)
        if (bytes[k] == '\n' && k + 1 < bytes.size()) starts.push_back(k + 1);
    return starts;
}

TEST(FetchedLines, EveryReadGivesWhatTheStreamsReadGives) {
    std::mt19937 rng(21);
    // How the file ends: a line feed, a last line without one, an
    // end-of-file mark after it, a mark alone, a mark inside the last line.
    const std::string endings[] = {"", "last line", "last line\x1a", "\x1a", "last\x1aline", "\x1a\x1a"};
    size_t served = 0;
    for (const std::string& ending : endings) {
        TempDir dir;
        const std::string bytes = listing(rng, 600 * 1024) + ending;
        test_support::write_file(dir.file("scan.lst"), bytes);
        platform::InputFile in;
        ASSERT_TRUE(in.open(dir.file("scan.lst"), true));
        const std::vector<uint64_t> starts = line_starts(bytes);
        smart::FetchedLines fetched(in);
        // The lines fetched: every one (one read takes many, as far as a
        // read reaches), every three hundredth (far enough apart for a read
        // each), and a few anywhere, the end of the file among them.
        for (int round = 0; round < 3; ++round) {
            std::vector<uint32_t> offsets;
            for (size_t k = 0; k < starts.size(); ++k)
                if (round == 0 || (round == 1 && k % 300 == 0)) offsets.push_back(static_cast<uint32_t>(starts[k]));
            if (round == 2) {
                for (int k = 0; k < 300; ++k) offsets.push_back(static_cast<uint32_t>(rng() % (bytes.size() + 1)));
                offsets.push_back(static_cast<uint32_t>(bytes.size()));
                offsets.push_back(static_cast<uint32_t>(starts.back()));
            }
            std::sort(offsets.begin(), offsets.end());
            offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
            fetched.fetch(offsets.data(), offsets.size());
            for (int k = 0; k < 6000; ++k) {
                // At a fetched line, at the line after it, anywhere.
                uint64_t at = offsets[rng() % offsets.size()];
                if (k % 3 == 1) {
                    const auto next = std::upper_bound(starts.begin(), starts.end(), at);
                    at = next == starts.end() ? bytes.size() : *next;
                } else if (k % 3 == 2) {
                    at = rng() % (bytes.size() + 2);
                }
                const size_t wants[] = {1, 2, 80, 249, 1 + rng() % 249};
                const size_t want = wants[k % 5];
                char a[256];
                char b[256];
                std::memset(a, 0x55, sizeof a);
                std::memset(b, 0x66, sizeof b);
                int error = 0;
                const size_t got = in.read_line_at(at, a, want, error);
                ASSERT_EQ(error, 0);
                const size_t given = fetched.read_line_at(at, b, want);
                ASSERT_EQ(given, got) << "round " << round << ", at " << at << ", " << want;
                ASSERT_EQ(std::memcmp(a, b, got + 1), 0) << "round " << round << ", at " << at << ", " << want;
                ++served;
            }
        }
        EXPECT_EQ(fetched.error(), 0);
    }
    EXPECT_EQ(served, 6u * 3u * 6000u);
}

}  // namespace
