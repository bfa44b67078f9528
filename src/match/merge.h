#pragma once

#include <cstddef>
#include <cstdint>

#include "core/line_buffer.h"
#include "core/run_counters.h"
#include "core/settings.h"
#include "index/scan_index.h"
#include "match/match_rows.h"
#include "platform/files.h"

// The counts the merge keeps: matches by kind and lines given a comment.
struct MergeTally {
    uint32_t exact = 0;
    uint32_t fuzzy = 0;
    uint32_t written = 0;
    uint32_t inside_word = 0;  // comments placed that begin inside a word
};

// What the merge of one line works on, handed in by the driver: the line,
// the run's settings and counters, the scan file and the index. The caller
// writes the line after it.
struct LineMerge {
    const Settings& settings;
    RunCounters& counters;
    LineBuffer& line;
    platform::InputFile& scan;
    ScanIndex& index;
    int32_t output_column;  // --fit-column's, 0-based; -1 for none
    // --report: what the merge made of the line, its keys in the merge's
    // own buffers until the next line (null: not wanted).
    LineFacts* facts = nullptr;
};

// Merges the scan file's comment into the line when its filename matches
// well enough; the line is left to the caller to write. landing: where
// the search for the line's key lands, when the caller has searched it
// already (-1: the merge searches).
void merge_comment(LineMerge& merge, int64_t landing = -1);

// The input key of a line: the filename run at the input offset, lower-cased
// unless case-sensitive. Returns its length, or -1 when the line is not
// looked up at all.
int take_input_key(const Settings& s, const char* line, char* key);
// The same from a line of size bytes with nothing after them: what lies
// beyond reads as the zero bytes a line buffer holds there.
int take_input_key(const Settings& s, const char* text, size_t size, char* key);
constexpr size_t input_key_size = 256;  // keys hold up to 250 characters

// The similarity of the two keys, the match counted as exact or fuzzy; -1
// (and nothing counted) below the fuzzy threshold.
int counted_score(const Settings& s, const char* record_key, size_t record_key_length, const char* input_key,
                  size_t input_key_length, MergeTally& tally);
// The same, counted into the run's counters.
int counted_score(LineMerge& merge, const char* record_key, size_t record_key_length, const char* input_key,
                  size_t input_key_length);
// Whether the comment may be written at column off of the line: the column
// is free, or overwriting is on.
bool comment_slot_free(const Settings& s, const LineBuffer& line, size_t off);

// Writes n characters of the comment into the line at column off (padding a
// shorter line with blanks through off + 1), counts the line as written and
// marks it as the score and the settings ask.
void place_comment(const Settings& s, LineBuffer& line, const char* comment, size_t n, size_t off, int score,
                   MergeTally& tally);
// The same on the length bytes of a line in a buffer that has room through
// column max(off + 2, off + n); returns the line's new length.
size_t place_comment(const Settings& s, char* line, size_t length, const char* comment, size_t n, size_t off,
                     int score, MergeTally& tally);
// The same for the merge's line, counted into the run's counters.
void place_comment(LineMerge& merge, const char* comment, size_t n, size_t off, int score);

// The bytes of a scan line that the comment can come from: tabs only move
// text to the right, so its last column comes from a byte no further on.
size_t scan_bytes_needed(const Settings& s);
// Places the comment of a scan line as read (at most scan_bytes_needed bytes,
// zero bytes after them in a buffer of scan_line_room) into the line.
constexpr size_t scan_line_room = 256;
void place_scan_comment(const Settings& s, LineBuffer& line, char* scan_line, int score, MergeTally& tally);
// Whether a comment taken at the scan comment column of its line begins
// inside a word there: the byte before the column and the comment's first
// byte are both letters or digits.
bool begins_inside_word(const Settings& s, const char* comment, size_t length);
// The comment of such a scan line (its tabs expanded in place): its length,
// and where it starts in comment.
size_t take_scan_comment(const Settings& s, char* scan_line, const char*& comment);
// The same comment straight from the bytes of a scan line that stands in a
// block read from the file with more than scan_bytes_needed bytes of it
// there, without a copy: false when the line holds a tab before its end
// (the tabs move the comment; take it as above then).
bool scan_comment_in_place(const Settings& s, const char* line, const char*& comment, size_t& length);
