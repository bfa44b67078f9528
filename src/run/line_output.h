// How every input line leaves the main loop: merged, written with CR LF to
// the temporary file, and shown in the output pane.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run/run_state.h"

// Writes the line in line_buffer to the temporary file and the pane.
void emit_line();
// Shows a line as written in the output pane (full-screen mode only).
void echo_in_pane(const char* line, size_t length);
// Counts the line in line_buffer as read, merges and writes it, and shows
// the statistics after it. landing: where the line's search lands when
// known (-1: not searched).
void merge_current_line(RunState& rs, int64_t landing);
