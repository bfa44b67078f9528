#pragma once

#include <cstdint>
#include <string>

// Writes a directory-style listing of the files matching the specification
// into the input file (a new section), asking before replacing or appending.
// ESC at the question sets abort_requested and writes nothing.
void append_file_list(const std::string& specification);

// The date word's 'MM-DD-YY', in a buffer that the next call overwrites.
// Month and day are written as they stand in the word; the year as its last
// two digits.
const char* format_file_date(uint16_t dos_date);
