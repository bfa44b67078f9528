// The counters of one run, kept by the phases and shown on the main screen.
#pragma once

#include <cstdint>

struct RunCounters {
    uint32_t lines_total = 0;     // input lines, from the counting pass
    uint32_t lines_read = 0;      // lines the main loop has read (the read that meets the end included)
    uint32_t lines_analyzed = 0;  // lines merged
    uint32_t lines_written = 0;   // lines that received a comment
    uint32_t exact_matches = 0;
    uint32_t fuzzy_matches = 0;
    uint32_t scan_records = 0;    // records in the index
    // Comments written that begin inside a word of their scan line (fixed
    // columns only): most of them, and the comment column is likely wrong.
    uint32_t comments_inside_word = 0;
};
