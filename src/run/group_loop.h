// The main loop over the input in large groups of lines, for the plain
// merge: every step of a group's merge is split over threads kept for the
// whole loop, the calling thread among them; it also reads the groups,
// writes the merged lines in line order and keeps the keyboard, the screen
// and the signals between its pieces.
#pragma once

#include <cstddef>

#include "match/line_blocks.h"
#include "run/run_state.h"

// Reads rs.input_stream from where it stands to its end (or to an ESC or a
// stopping signal) and writes every merged line through the temporary file
// and the pane, on `threads` threads (1: all on the calling thread).
// Returns whether the last read found nothing (a read the count counts).
bool merge_input_in_groups(RunState& rs, const BlockSources& sources, unsigned threads);

