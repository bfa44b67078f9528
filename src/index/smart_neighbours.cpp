#include "index/smart_neighbours.h"

#include <algorithm>
#include <cstring>

#include "core/touch.h"
#include "index/storage.h"
#include "text/score.h"

namespace smart {

Neighbours::Neighbours(ScanIndex& index, uint32_t records, bool keys_fit_prefix)
    : index_(index), count_(records),
      // With keys of at most eight characters the sorted prefixes are the
      // keys, read from one array without touching the records.
      prefixes_are_keys_(keys_fit_prefix && index.sorted_prefixes.size() == records) {}

namespace {

size_t common_start(const char* a, const char* b) {
    size_t n = 0;
    while (a[n] != '\0' && a[n] == b[n]) ++n;
    return n;
}

}  // namespace

bool Neighbours::same_key(int64_t a, int64_t b, bool from_prefixes) const {
    if (from_prefixes)
        return index_.sorted_prefixes[static_cast<size_t>(a)] == index_.sorted_prefixes[static_cast<size_t>(b)];
    // In conventional storage both records stay in place: their keys are
    // compared where they are (a key holds at most 250 characters, all of
    // which the copies take).
    if (!index_.ems_in_use) {
        const char* ka = index_.conventional_record(index_.record_refs[static_cast<size_t>(a)]).key();
        const char* kb = index_.conventional_record(index_.record_refs[static_cast<size_t>(b)]).key();
        return std::strcmp(ka, kb) == 0;
    }
    char ka[256];
    char kb[256];
    sorted_key(a, ka);
    sorted_key(b, kb);
    return std::strcmp(ka, kb) == 0;
}

size_t Neighbours::sorted_key(int64_t k, char* out) const {
    if (prefixes_are_keys_) {
        const uint64_t p = index_.sorted_prefixes[static_cast<size_t>(k)];
        size_t n = 0;
        for (; n < 8; ++n) {
            const char c = static_cast<char>(p >> (8 * (7 - n)));
            if (c == '\0') break;
            out[n] = c;
        }
        out[n] = '\0';
        return n;
    }
    const char* key = map_record(index_, index_.record_refs[static_cast<size_t>(k)]).key();
    size_t n = strnlen(key, 255);
    std::memcpy(out, key, n);
    out[n] = '\0';
    return n;
}

namespace {

// Keys of at most eight characters as their prefixes: the key's bytes from
// the top, zero bytes after its end.
int packed_length(uint64_t p) { return p == 0 ? 0 : 8 - __builtin_ctzll(p) / 8; }

// match_score and the common start of two packed keys.
void packed_compare(uint64_t a, uint64_t b, int lb, int& score, int& start) {
    const int la = packed_length(a);
    const int longer = la > lb ? la : lb;
    const int shorter = la < lb ? la : lb;
    const uint64_t x = a ^ b;
    // The high bit of every zero byte of x, among the first 'shorter' bytes.
    constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL;
    const uint64_t zero_bytes = ~(((x & low7) + low7) | x | low7);
    const uint64_t within = shorter == 0 ? 0 : ~0ULL << (64 - 8 * shorter);
    // Their count, without a popcount (a call into the runtime on machines
    // built for without one): the marks moved to each byte's low bit, then
    // summed into the top byte.
    const int same = static_cast<int>((((zero_bytes & within) >> 7) * 0x0101010101010101ULL) >> 56);
    score = longer == 0 ? 0 : same * 100 / longer;
    start = x == 0 ? shorter : std::min(shorter, __builtin_clzll(x) / 8);
}

struct Candidate {
    int64_t position;
    int score;
    size_t start;
};

// Hands the landing entry and up to 'reach' different keys on each side of
// it to visit(position); same(a, b) tells entries of one key. Records of
// one key count once; the steps are bounded all the same.
template <typename Same, typename Visit>
void visit_neighbours(int64_t landing, int64_t count, int reach, Same same, Visit visit) {
    visit(landing);
    for (int side = -1; side <= 1; side += 2) {
        int64_t previous = landing;
        int found = 0;
        for (int64_t k = landing + side, steps = 0; k >= 0 && k < count && found < reach && steps < 4 * equal_key_reach;
             k += side, ++steps) {
            if (same(k, previous)) continue;
            previous = k;
            ++found;
            visit(k);
        }
    }
}

}  // namespace

size_t Neighbours::best_neighbours(int64_t landing, const char* key, size_t length, int reach, int64_t* out,
                                   size_t most) const {
    const int64_t count = static_cast<int64_t>(count_);
    if (reach > max_reach) reach = max_reach;
    Candidate found[2 * max_reach + 1];
    size_t n = 0;
    if (prefixes_are_keys_ && length <= 8) {
        // From the sorted prefixes alone: no record is read.
        const uint64_t* sorted = index_.sorted_prefixes.data();
        const uint64_t packed = key_prefix(key);
        const int packed_key_length = static_cast<int>(length);
        auto same = [&](int64_t a, int64_t b) { return sorted[a] == sorted[b]; };
        auto visit = [&](int64_t k) {
            int score = 0;
            int start = 0;
            packed_compare(sorted[k], packed, packed_key_length, score, start);
            found[n++] = {k, score, static_cast<size_t>(start)};
        };
        visit(landing);
        if (found[0].score < 100) {
            n = 0;
            visit_neighbours(landing, count, reach, same, visit);
        }
    } else {
        char candidate[256];
        auto same = [&](int64_t a, int64_t b) { return same_key(a, b, false); };
        auto visit = [&](int64_t k) {
            const size_t kl = sorted_key(k, candidate);
            found[n++] = {k, match_score(candidate, kl, key, length), common_start(candidate, key)};
        };
        visit(landing);
        if (found[0].score < 100) {
            n = 0;
            visit_neighbours(landing, count, reach, same, visit);
        }
    }
    int best = -1;
    for (size_t i = 0; i < n; ++i) best = std::max(best, found[i].score);
    size_t ties = 0;
    for (size_t i = 0; i < n; ++i)
        if (found[i].score == best) found[ties++] = found[i];
    // The longer common start first, else in the order visited (the
    // landing entry first): an insertion sort of a few, with no allocation.
    for (size_t i = 1; i < ties; ++i)
        for (size_t j = i; j > 0 && found[j].start > found[j - 1].start; --j) std::swap(found[j], found[j - 1]);
    if (ties > most) ties = most;
    for (size_t i = 0; i < ties; ++i) out[i] = found[i].position;
    return ties;
}

int64_t Neighbours::best_neighbour(int64_t landing, const char* key, size_t length, int reach) const {
    int64_t best = landing;
    best_neighbours(landing, key, length, reach, &best, 1);
    return best;
}

void touch_neighbours(const ScanIndex& index, uint32_t records, int64_t landing) {
    const auto& sorted = index.sorted_prefixes;
    if (sorted.size() != records || sorted.empty()) return;
    const int64_t last = static_cast<int64_t>(sorted.size()) - 1;
    touch(&sorted[static_cast<size_t>(std::max<int64_t>(0, landing - near_reach))]);
    touch(&sorted[static_cast<size_t>(std::min(last, landing + near_reach))]);
}

void Neighbours::equal_key_range(int64_t k, int64_t most, int64_t& first, int64_t& last) const {
    const int64_t count = static_cast<int64_t>(count_);
    const bool from_prefixes = prefixes_are_keys_;
    first = k;
    last = k;
    while (first > 0 && k - first < most && same_key(first - 1, k, from_prefixes)) --first;
    while (last + 1 < count && last - k < most && same_key(last + 1, k, from_prefixes)) ++last;
}

}  // namespace smart
