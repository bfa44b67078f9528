#pragma once

#include <cstdint>

#include "core/progress.h"
#include "platform/files.h"

// Counting pass: announces itself, reads the stream from its start and
// returns the number of reads that a reader of at most 254 characters at a
// time would make (the read that meets the end included); 0 after ESC. A
// stream that reaches past size_limit bytes ends the run with error 1.
uint32_t count_lines(platform::InputFile& stream, Progress& progress, uint64_t size_limit = UINT64_MAX);
