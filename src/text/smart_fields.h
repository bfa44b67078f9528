// How the smart mode reads a listing's line: the file entry (name,
// extension, the size, date, time and "Bytes" fields after it), where its
// description starts, and the lines that continue an entry.
#pragma once

#include <cstddef>

namespace smart {

struct Entry {
    bool entry = false;      // the line is a file entry
    bool directory = false;  // a directory entry: <DIR> among its fields, '.' or '..'
    size_t ext_begin = 0;    // the extension, empty when there is none
    size_t ext_end = 0;
    size_t fields_end = 0;   // end of the name and of the fields that follow it
    size_t text_begin = 0;   // first non-blank after them (length when none)
};

// Reads the line (length bytes, no line end) with its name at column
// 'start'. A name with an extension, or followed by a size, date or time
// field, is an entry; with lone_name_is_entry so is any other name (a
// plain list of names to look up).
Entry read_entry(const char* line, size_t length, size_t start, bool lone_name_is_entry);

// An input line's entry as read_entry tells (names alone are entries), its
// extension, but its fields only as far as they make it a directory.
Entry read_name(const char* line, size_t length, size_t start);

// Whether the line is a file entry, as read_entry tells, quicker for the
// common NAME.EXT.
bool is_file_entry(const char* line, size_t length, size_t start);

enum class LineKind {
    blank,     // nothing but blanks
    rule,      // a line of '-', '=', '_', '*', '~', '#' or '+' (three or more)
    marked,    // text that starts with '|' or '+' after blanks
    indented,  // other text after one or more blanks
    other,     // text from the first column
};

struct LineShape {
    LineKind kind = LineKind::blank;
    size_t indent = 0;      // blanks before the text
    size_t text_begin = 0;  // the text it contributes (after a mark and its blanks)
};

LineShape read_shape(const char* line, size_t length);

// The part of [begin, end) without leading and trailing blanks.
void trim(const char* line, size_t& begin, size_t& end);

}  // namespace smart
