// The main loop's blocks and groups of input lines: what their merges read,
// the lines, the merged lines laid out in line order with the counts after
// each line for the caller to write, and what merges a block on a thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/line_buffer.h"
#include "core/settings.h"
#include "index/lookup.h"
#include "index/scan_index.h"
#include "match/match_rows.h"
#include "match/merge.h"
#include "platform/files.h"

// What the merge of a block reads, handed in; nothing of it changes while
// blocks are merged, so any number of threads may share it.
struct BlockSources {
    const Settings* settings = nullptr;
    // count 0: an empty index, on which no line is looked up.
    SearchView search;
    // With keys that fit a prefix: the sorted records' line offsets, and the
    // key is the prefix. Otherwise the records, in conventional storage.
    const uint32_t* line_offsets = nullptr;
    const ScanIndex* index = nullptr;
    const platform::InputFile* scan = nullptr;
    // --report: what the scan lines are numbered by (null: no rows).
    const ScanLineNumbers* numbers = nullptr;
};

// Input lines as read, without their line ends, one after another.
struct InputLines {
    std::vector<char> text;
    std::vector<size_t> ends;  // where line k ends in text

    size_t lines() const { return ends.size(); }
    void clear_input() {
        text.clear();
        ends.clear();
    }
    void add_line(const char* line, size_t size) {
        text.insert(text.end(), line, line + size);
        ends.push_back(text.size());
    }
    // Trades the lines and their room with other's.
    void swap_input(InputLines& other) {
        text.swap(other.text);
        ends.swap(other.ends);
    }
};

// The lines of one block, in, and their merged form, out.
struct LineBlock : InputLines {
    // Raised when the run stops: a merge that sees it may leave the block
    // unfinished, as it is then never written. None: never raised.
    const std::atomic<bool>* stop = nullptr;
    bool stopping() const { return stop != nullptr && stop->load(std::memory_order_relaxed); }
    // Whether the counts after every line are wanted (the screen shows them).
    bool keep_counts = false;
    // --report: what the scan lines are numbered by (null: no rows), the
    // number of the block's first line, and its rows as written.
    const ScanLineNumbers* numbers = nullptr;
    uint64_t first_line = 1;
    std::string rows;

    // In, for --smart: whether line k ended in a line feed alone.
    std::vector<uint8_t> line_feed_only;
    void clear_input() {
        InputLines::clear_input();
        line_feed_only.clear();
    }
    void add_input_line(const char* line, size_t size, bool has_line_feed) {
        add_line(line, LineBuffer::text_size(line, size, has_line_feed));
        line_feed_only.push_back(LineBuffer::ends_in_line_feed_only(line, size, has_line_feed));
    }

    // Out: the lines as written, each with CR LF.
    std::vector<char> merged;
    std::vector<size_t> merged_ends;
    std::vector<MergeTally> after;  // the block's counts after each line
    MergeTally total;
    // 0; the errno of a failed read of the scan file; cut_short_error when a
    // line of it was gone; no_memory_error.
    int error = 0;
    static constexpr int cut_short_error = -1;
    static constexpr int no_memory_error = -2;

    // Ends the merged line just put in merged: CR LF (a line feed alone when
    // asked), and the counts after it when they are wanted.
    void end_merged_line(const MergeTally& tally, bool line_feed_only = false) {
        if (!line_feed_only) merged.push_back('\r');
        merged.push_back('\n');
        merged_ends.push_back(merged.size());
        if (keep_counts) after.push_back(tally);
    }
};

// What merges blocks on one thread, with work buffers of its own (the
// smart mode's). merge fills the block's out part, or sets its error.
class LineBlockMerger {
public:
    virtual ~LineBlockMerger() = default;
    virtual void merge(LineBlock& block) = 0;
};

