#include "index/lookup.h"

#include "index/storage.h"
#include "run/run_state.h"

IndexRecord find_nearest(const char* key) {
    const ScanIndex& index = run_state().index;
    const uint64_t prefix = key_prefix(key);
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(run_state().counters.scan_records) - 1;
    int64_t mid = 0;
    while (low <= high) {
        mid = (low + high) / 2;
        const size_t m = static_cast<size_t>(mid);
        int c = compare_prefixed(
            index.sorted_prefixes[m], prefix, [&] { return map_record(index.record_refs[m]).key() + 8; },
            [&] { return key + 8; });
        if (c > 0)
            high = mid - 1;
        else if (c < 0)
            low = mid + 1;
        else
            break;
    }
    return map_record(index.record_refs[static_cast<size_t>(mid)]);
}
