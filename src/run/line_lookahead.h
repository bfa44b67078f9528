// The line-by-line main loop with its lookahead: the lines are searched in
// batches, the searches of a batch side by side, and a batch is merged two
// batches later, so that the memory reads of many lines (the search, the
// landing record, its neighbours, the scan line) are under way at once. Each
// line is handed to the merge with its landing; the lines go out in order
// and exactly as merging them one by one writes them.
#pragma once

#include "run/run_state.h"

// Reads rs.input_stream to its end (or to an ESC or a stopping signal),
// merging and writing every line on the calling thread. Returns whether the
// last read found nothing (a read the count counts).
bool merge_input_with_lookahead(RunState& rs);
