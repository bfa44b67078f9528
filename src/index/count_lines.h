#pragma once

#include <cstdint>

#include "platform/files.h"

// Counting pass: announces itself, reads the stream from its start and
// returns the number of reads that a reader of at most 254 characters at a
// time would make (the read that meets the end included); 0 after ESC.
uint32_t count_lines(platform::InputFile& stream);
