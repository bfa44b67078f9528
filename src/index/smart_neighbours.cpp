#include "index/smart_neighbours.h"

#include <cstring>

#include "index/lookup.h"
#include "index/storage.h"
#include "match/score.h"
#include "run/run_state.h"

namespace smart {

namespace {

// With keys of at most eight characters the sorted prefixes are the keys,
// read from one array without touching the records.
bool prefixes_are_keys() {
    const RunState& rs = run_state();
    return keys_fit_prefix() && rs.index.sorted_prefixes.size() == rs.counters.scan_records;
}

size_t common_start(const char* a, const char* b) {
    size_t n = 0;
    while (a[n] != '\0' && a[n] == b[n]) ++n;
    return n;
}

bool same_key(int64_t a, int64_t b, bool from_prefixes) {
    const ScanIndex& index = run_state().index;
    if (from_prefixes)
        return index.sorted_prefixes[static_cast<size_t>(a)] == index.sorted_prefixes[static_cast<size_t>(b)];
    char ka[256];
    char kb[256];
    sorted_key(a, ka);
    sorted_key(b, kb);
    return std::strcmp(ka, kb) == 0;
}

}  // namespace

size_t sorted_key(int64_t k, char* out) {
    const ScanIndex& index = run_state().index;
    if (prefixes_are_keys()) {
        const uint64_t p = index.sorted_prefixes[static_cast<size_t>(k)];
        size_t n = 0;
        for (; n < 8; ++n) {
            const char c = static_cast<char>(p >> (8 * (7 - n)));
            if (c == '\0') break;
            out[n] = c;
        }
        out[n] = '\0';
        return n;
    }
    const char* key = map_record(index.record_refs[static_cast<size_t>(k)]).key();
    size_t n = strnlen(key, 255);
    std::memcpy(out, key, n);
    out[n] = '\0';
    return n;
}

int64_t best_neighbour(int64_t landing, const char* key, size_t length, int reach) {
    const int64_t count = static_cast<int64_t>(run_state().counters.scan_records);
    const bool from_prefixes = prefixes_are_keys();
    char candidate[256];
    size_t n = sorted_key(landing, candidate);
    int best_score = match_score(candidate, n, key, length);
    if (best_score == 100) return landing;
    size_t best_start = common_start(candidate, key);
    int64_t best = landing;
    for (int side = -1; side <= 1; side += 2) {
        int64_t previous = landing;
        int found = 0;
        // Records of one key count once; the steps are bounded all the same.
        for (int64_t k = landing + side, steps = 0; k >= 0 && k < count && found < reach && steps < 4 * equal_key_reach;
             k += side, ++steps) {
            if (same_key(k, previous, from_prefixes)) continue;
            previous = k;
            ++found;
            n = sorted_key(k, candidate);
            const int score = match_score(candidate, n, key, length);
            const size_t start = common_start(candidate, key);
            if (score > best_score || (score == best_score && start > best_start)) {
                best = k;
                best_score = score;
                best_start = start;
            }
        }
    }
    return best;
}

void equal_key_range(int64_t k, int64_t most, int64_t& first, int64_t& last) {
    const int64_t count = static_cast<int64_t>(run_state().counters.scan_records);
    const bool from_prefixes = prefixes_are_keys();
    first = k;
    last = k;
    while (first > 0 && k - first < most && same_key(first - 1, k, from_prefixes)) --first;
    while (last + 1 < count && last - k < most && same_key(last + 1, k, from_prefixes)) ++last;
}

}  // namespace smart
