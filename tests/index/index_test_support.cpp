/*
 * Runs the index phase in the test process on a scan file written to a temporary directory, and
 * supplies a plain comparison and halving search as the yardstick for the program's own sort and
 * lookup.
 */
#include "index/index_test_support.h"

#include <gtest/gtest.h>

#include <cstring>

#include "index/build_index.h"
#include "index/storage.h"
#include "run/run_state.h"

namespace index_test {

std::vector<Loaded> build(const test_support::TempDir& dir, const std::string& scan,
                          const std::vector<std::string>& options) {
    test_support::ScopedChdir in_dir(dir.path());
    test_support::write_file("scan.lst", scan);
    RunState& rs = test_support::fresh_run();
    // Nothing here writes in.txt; it is only named as the first argument.
    std::vector<std::string> args = {"in.txt", "scan.lst"};
    args.insert(args.end(), options.begin(), options.end());
    test_support::parse_args(args);
    EXPECT_TRUE(rs.scan_stream.open("scan.lst", true));
    testing::internal::CaptureStdout();
    build_index(index_phase(run_state()));
    testing::internal::GetCapturedStdout();
    std::vector<Loaded> out;
    for (uint32_t k = 0; k < rs.counters.scan_records; ++k) {
        IndexRecord r = map_record(run_state().index, rs.index.record_refs[k]);
        out.push_back({r.key(), r.line_offset()});
    }
    return out;
}

int compare_bytes(const std::string& a, const std::string& b) {
    const int r = std::strcmp(a.c_str(), b.c_str());
    // strcmp promises only the sign of its result, so it is reduced to -1, 0 or 1.
    return (r > 0) - (r < 0);
}

int64_t plain_halving(const std::vector<std::string>& sorted, const std::string& sought) {
    int64_t low = 0;
    int64_t high = static_cast<int64_t>(sorted.size()) - 1;
    // An empty list also returns 0, so check the size before indexing with the result.
    int64_t mid = 0;
    while (low <= high) {
        mid = (low + high) / 2;
        const int c = compare_bytes(sorted[static_cast<size_t>(mid)], sought);
        if (c > 0)
            high = mid - 1;
        else if (c < 0)
            low = mid + 1;
        else
            break;
    }
    // Among alpha, beta, gamma, seeking "delta" probes 1, then 2, and returns 2, the greater
    // neighbour; "b" probes 1, then 0, and returns 0.
    return mid;
}

}  // namespace index_test
