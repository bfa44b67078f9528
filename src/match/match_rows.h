// What the merge made of each input line, for --report: the key looked up,
// the record the lookup chose, its scan line, its score and the outcome.
// Each loop gathers a line's facts where it scores the line and puts them
// into the words of the report's row there, on whichever thread merges the
// line, into the text of its block; the calling thread writes the blocks'
// rows in line order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/input_file.h"

enum class MatchOutcome : uint8_t {
    exact,      // a comment written, score 100
    fuzzy,      // a comment written, score below 100
    below,      // scored under the fuzzy threshold
    occupied,   // the comment column taken and overwriting off
    no_name,    // no filename at the input offset
    empty,      // --skip-empty: the description was empty
    not_entry,  // --entries-only: the line is no file entry
    no_index,   // the scan file gave no record
};
// As the report writes it.
const char* outcome_name(MatchOutcome outcome);

// One line's facts as a merge gathers them.
struct LineFacts {
    MatchOutcome outcome = MatchOutcome::no_name;
    int score = -1;  // -1: not scored
    bool has_record = false;
    uint32_t scan_offset = 0;  // of the chosen record's scan line
    size_t key_length = 0;
    size_t found_length = 0;
    char key[256];
    char found[256];

    // A line looked up, or not: its key (at most 255 bytes kept).
    void start(const char* line_key, int run, bool indexed);
    // The record chosen, scored.
    void chose(const char* record_key, size_t length, uint32_t offset, int line_score);
    // What a scored line came to.
    static MatchOutcome outcome_of(int score, int threshold, bool slot_free);
};

// The 1-based line number of every line start of the scan file: where each
// line starts, found with one pass over the file in pieces on the threads,
// and the first line of each page of the file, so that an offset's line is
// found among the few starts of its page. Read by any thread.
class ScanLineNumbers {
public:
    // A failed read raises error 11.
    ScanLineNumbers(const platform::InputFile& scan, unsigned threads);
    uint64_t of(uint32_t offset) const;

private:
    static constexpr int page_shift = 8;  // a few lines a page: one cache line of starts
    std::vector<uint32_t> starts_;
    std::vector<uint32_t> page_first_;
};

// Appends the report's row of input line `line` (1-based): line, key,
// found, scan_line, score and outcome, tab-separated, with a line feed. TAB,
// CR, LF and backslash in the keys are written \t, \r, \n and \\.
void append_report_row(std::string& out, uint64_t line, const LineFacts& facts, const ScanLineNumbers& numbers);
