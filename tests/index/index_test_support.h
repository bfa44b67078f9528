// Builds a scan-file index in-process for the index tests.
#pragma once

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

}  // namespace index_test
