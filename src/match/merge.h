#pragma once

#include <cstddef>

// Merges the scan file's comment into the current input line when its
// filename matches well enough, then writes the line (always exactly once).
void merge_comment();

// The input key of a line: the filename run at the input offset, lower-cased
// unless case-sensitive. Returns its length, or -1 when the line is not
// looked up at all.
int take_input_key(const char* line, char* key);
constexpr size_t input_key_size = 256;  // keys hold up to 250 characters
