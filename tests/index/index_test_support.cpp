/*
 * Runs the index phase in the test's own process and reads the records back in index order. The
 * index stays in the shared run state afterwards, so callers can search it until the next build.
 */
#include "index/index_test_support.h"

#include <gtest/gtest.h>

#include "index/build_index.h"
#include "index/storage.h"
#include "run/run_state.h"

namespace index_test {

std::vector<Loaded> build(const test_support::TempDir& dir, const std::string& scan,
                          const std::vector<std::string>& options) {
    test_support::ScopedChdir in_dir(dir.path());
    test_support::write_file("scan.lst", scan);
    RunState& rs = test_support::fresh_run();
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
        // The key is copied into a string, since the next mapping may move the window it lies in.
        out.push_back({r.key(), r.line_offset()});
    }
    return out;
}

}  // namespace index_test
