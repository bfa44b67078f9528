// The smart mode's look around the landing record: its neighbours in key
// order, and the run of records that share its key.
#pragma once

#include <cstddef>
#include <cstdint>

#include "index/scan_index.h"

namespace smart {

// How many different keys are scored on each side of the landing record.
constexpr int near_reach = 8;
constexpr int max_reach = 16;
// At most this many records of one key are looked at on each side.
constexpr int64_t equal_key_reach = 64;

// The sorted index as the smart mode looks around in it.
class Neighbours {
public:
    // keys_fit_prefix: index keys hold at most eight characters.
    Neighbours(ScanIndex& index, uint32_t records, bool keys_fit_prefix);

    // Copies the key of sorted entry k into out (room for 256 bytes);
    // returns its length.
    size_t sorted_key(int64_t k, char* out) const;

    // The entry among the landing entry and up to 'reach' different keys on
    // each side of it whose key scores best against the key: the higher
    // score, then the longer common start, then the landing side.
    int64_t best_neighbour(int64_t landing, const char* key, size_t length, int reach) const;
    // All the entries that tie for the best score, in that order (at most
    // 'most'); returns how many.
    size_t best_neighbours(int64_t landing, const char* key, size_t length, int reach, int64_t* out,
                           size_t most) const;

    // The entries next to k that hold k's key, at most 'most' on each side.
    void equal_key_range(int64_t k, int64_t most, int64_t& first, int64_t& last) const;

private:
    bool same_key(int64_t a, int64_t b, bool from_prefixes) const;

    ScanIndex& index_;
    uint32_t count_;
    bool prefixes_are_keys_;
};

// Brings the sorted prefixes around the landing entry near, for a
// best_neighbours call soon after.
void touch_neighbours(const ScanIndex& index, uint32_t records, int64_t landing);

}  // namespace smart
