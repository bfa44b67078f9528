// The smart mode's merge of a block of input lines at a time, on any
// thread, in the groups' design: the block's keys are searched in their
// sorted order, so the searches go through the index front to back; the
// scan lines of the records each line looks at first are read in the order
// of the scan file, a run of close ones with one read; then each line is
// merged as the smart merge of one line merges it, its scan reads served
// from those lines (and what they miss through a window). The lines come
// out in line order with the counts after each, every byte and count the
// one the line-by-line loop gives. Conventional storage only: there the
// merge only reads the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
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
    // A line's key by its prefix, for the sort, and where its text is.
    struct Sought {
        uint64_t prefix;
        uint32_t line;
        uint32_t at;  // in keys_
    };

    void search_keys(LineBlock& block);
    void fetch_records();

    const SmartBlockSources& sources_;
    smart::FetchedLines scan_;
    LineBuffer line_;
    LineFacts facts_;
    std::vector<char> keys_;
    std::vector<Sought> sought_;
    std::vector<Sought> sought_room_;
    std::vector<const char*> key_list_;
    std::vector<int64_t> found_;
    std::vector<int64_t> landing_;  // per line: where its search lands, or -1
    // The scan lines the records the lines look at first begin at, sorted.
    std::vector<uint32_t> offsets_;
    std::vector<uint32_t> offsets_room_;
};
