// The one state of a run: settings, counters, streams and buffers. The phases
// are operations without arguments over it; reset_run_state() gives tests a
// fresh run in-process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "index/scan_index.h"
#include "platform/files.h"
#include "run/settings.h"

struct RunCounters {
    uint32_t lines_total = 0;
    uint32_t lines_read = 0;
    uint32_t lines_analyzed = 0;
    uint32_t lines_written = 0;
    uint32_t exact_matches = 0;
    uint32_t fuzzy_matches = 0;
    uint32_t scan_records = 0;
};

// The current input line. It is never split: it grows to hold the longest
// line met, and the merge may extend it in place, so zero bytes always follow
// the text far enough for the widest merge.
struct LineBuffer {
    static constexpr size_t merge_reach = 512;

    std::vector<char> data = std::vector<char>(1024, 0);
    size_t length = 0;

    // Takes a line as read, without its line end: the final line feed and one
    // carriage return directly before it (a last line without line feed loses
    // one trailing carriage return).
    void assign_line(const char* text, size_t size, bool has_line_feed);
    // The size of such a line without its line end, and the line without it.
    static size_t text_size(const char* text, size_t size, bool has_line_feed);
    void assign_text(const char* text, size_t size);
    // Makes sure the bytes up to position 'end' exist and are zero beyond the
    // text.
    void reserve_through(size_t end);
    char* text() { return data.data(); }
};

struct RunState {
    Settings settings;
    RunCounters counters;
    uint8_t abort_requested = 0;
    std::string temp_name = "jextemp.$$$";
    // Set once the temporary file holds the whole result: from then on a
    // fatal error keeps it, before then it is removed.
    bool temp_holds_result = false;

    platform::InputFile input_stream;
    platform::InputFile scan_stream;
    platform::OutputFile temp_stream;

    LineBuffer line_buffer;
    uint8_t pane_row = 11;

    ScanIndex index;
    // --smart: what the mode found for this run.
    SmartRun smart;
};

RunState& run_state();
void reset_run_state();
