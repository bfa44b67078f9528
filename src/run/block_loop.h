// The main loop over the input in blocks of lines: the calling thread reads
// the lines, the workers merge whole blocks, and the calling thread writes
// the blocks in line order, sums their counts in order and keeps the
// keyboard, the screen and the signals.
#pragma once

#include <functional>
#include <memory>

#include "match/line_blocks.h"
#include "run/run_state.h"

// Reads rs.input_stream from where it stands to its end (or to an ESC or a
// stopping signal) and writes every merged line through the temporary file
// and the pane, the blocks merged by the mergers make_merger makes, one for
// each thread that merges (called on that thread), in blocks of `lines`
// lines: blocks that take longer to merge are made shorter, so that a stop
// never waits long for the blocks under way. workers 0: the calling thread
// merges the blocks itself. Returns whether the last read found nothing (a
// read the count counts).
using MakeBlockMerger = std::function<std::unique_ptr<LineBlockMerger>()>;
bool merge_input_in_blocks(RunState& rs, const MakeBlockMerger& make_merger, unsigned workers, size_t lines);


