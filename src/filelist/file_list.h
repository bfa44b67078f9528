#pragma once

#include <string>

// Writes a directory-style listing of the files matching the specification
// into the input file (a new section), asking before replacing or appending.
void append_file_list(const std::string& specification);
