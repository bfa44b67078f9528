// How every input line leaves the main loop: merged, written with CR LF to
// the temporary file, and shown in the output pane; one at a time, or a
// merged block of them at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "match/line_blocks.h"
#include "run/run_state.h"

// Writes the line in line_buffer to the temporary file and the pane.
void emit_line();
// Shows a line as written in the output pane (full-screen mode only).
void echo_in_pane(const char* line, size_t length);
// Counts the line in line_buffer as read, merges and writes it, and shows
// the statistics after it. landing: where the line's search lands when
// known (-1: not searched).
void merge_current_line(RunState& rs, int64_t landing);

// The rest of a line longer than its head, which the merge neither reads
// nor changes (a comment lands within a line's first 512 bytes): it goes
// from the input to the temporary file as the line is written, so that no
// part of the run holds the line. line: its number in its group.
constexpr size_t long_line_head = 64 * 1024;
struct LineTail {
    size_t line;
    uint64_t offset;
    uint64_t bytes;
};

// Writes a merged block to the temporary file and adds its counts to the
// run's; on the full screen its lines show in the pane, each with the
// statistics after it. The tails of those of its lines that have one
// (first_line: the number of its first line) go before their CR LF.
void write_merged_block(RunState& rs, const LineBlock& block, const std::vector<LineTail>* tails = nullptr,
                        size_t first_line = 0);
// The two halves of it, for a writer beside the calling thread: the text
// (with the tails) into the temporary file, on the writer; then, on the
// calling thread once the text is written, the rows (when with_rows), the
// counts and the pane.
void write_merged_text(RunState& rs, const LineBlock& block, const std::vector<LineTail>* tails, size_t first_line);
void count_written_block(RunState& rs, const LineBlock& block, bool with_rows = true);
// A written block that held a very long line gives its room back.
void give_back_big_room(LineBlock& block);

// A merge's error for a failed write of the temporary file, beside
// LineBlock's own.
constexpr int temp_write_error = -100;
// Raises a merge's error (0: none): the fatal error closes the scan file.
void raise_merge_error(const RunState& rs, int code);
