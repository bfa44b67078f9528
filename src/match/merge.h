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

// The similarity of the two keys, the match counted as exact or fuzzy; -1
// (and nothing counted) below the fuzzy threshold.
int counted_score(const char* record_key, size_t record_key_length, const char* input_key, size_t input_key_length);
// Whether the comment may be written at column off of the current line:
// the column is free, or overwriting is on.
bool comment_slot_free(size_t off);

// Writes n characters of the comment into the current line at column off
// (padding a shorter line with blanks through off + 1), counts the line as
// written and marks it as the score and the settings ask.
void place_comment(const char* comment, size_t n, size_t off, int score);
