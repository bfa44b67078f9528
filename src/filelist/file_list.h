#pragma once

#include <cstdint>
#include <string>

// What became of a list: written, or nothing written because the question
// was answered no (ESC, "n") or got no answer (the end of the input).
enum class ListResult { written, declined, unanswered };

// Writes a directory-style listing of the files matching the specification
// into the list (the input file: a new section), asking before replacing or
// appending. The list itself and the run's temporary file are not listed.
ListResult append_file_list(const std::string& specification, const std::string& list_name,
                            const std::string& temp_name);

// The date word's 'MM-DD-YY', in a buffer that the next call overwrites.
// Month and day are written as they stand in the word; the year as its last
// two digits.
const char* format_file_date(uint16_t dos_date);

// One entry of the listing, line end included, into 'line' (its old text
// replaced): the name before its last full stop padded to 8 columns, a
// space, the extension padded to 4, the size right-aligned in 8 between
// spaces, and the date. Longer parts widen their column.
void format_file_list_line(std::string& line, const std::string& name, uint64_t size, uint16_t dos_date);
