// The smart mode's merge of a block of input lines at a time, on any
// thread: the lines' keys are searched side by side, then each line is
// merged as the smart merge of one line merges it, its scan reads served
// through a window of the thread's own. The lines come out in line order
// with the counts after each, every byte and count the one the
// line-by-line loop gives. Conventional storage only: there the merge only
// reads the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/line_buffer.h"
#include "core/settings.h"
#include "index/lookup.h"
#include "index/scan_index.h"
#include "match/line_blocks.h"
#include "match/smart_merge.h"
#include "platform/files.h"

// What the merge of a block reads, handed in; nothing of it changes while
// blocks are merged, so any number of threads may share it.
struct SmartBlockSources {
    const Settings* settings = nullptr;
    // Sorted and in conventional storage; read, never written.
    ScanIndex* index = nullptr;
    uint32_t records = 0;
    const platform::InputFile* scan = nullptr;
    int32_t output_column = -1;  // --fit-column's, 0-based; -1 for none
    SearchView search;           // used when records > 0
};

// One per thread; its buffers grow to the largest block and stay.
class SmartBlockMerger final : public LineBlockMerger {
public:
    explicit SmartBlockMerger(const SmartBlockSources& sources);
    void merge(LineBlock& block) override;

private:
    const SmartBlockSources& sources_;
    smart::WindowLines scan_;
    LineBuffer line_;
    LineFacts facts_;
    std::vector<char> keys_;
    std::vector<const char*> key_list_;
    std::vector<uint32_t> key_lines_;
    std::vector<int64_t> found_;
    std::vector<int64_t> landing_;  // per line: where its search lands, or -1
};
