// Builds a scan-file index in-process for the index tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/test_support.h"

namespace index_test {

struct Loaded {
    std::string key;
    int offset;
};

// Writes the scan text, parses the options as the command line would, and
// runs the index phase. Returns the records in index order.
std::vector<Loaded> build(const test_support::TempDir& dir, const std::string& scan,
                          const std::vector<std::string>& options = {});

// Keys compare as zero-terminated strings of unsigned bytes: -1, 0 or 1.
int compare_bytes(const std::string& a, const std::string& b);

// The search by halving as the lookup is defined, over the sorted keys
// themselves: probe the middle, go on below a greater key and above a
// smaller one, stop at an equal one; the landing is the last middle probed.
int64_t plain_halving(const std::vector<std::string>& sorted, const std::string& sought);

}  // namespace index_test
