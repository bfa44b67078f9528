// How the smart mode reads a listing's line: the file entry (name,
// extension, the size, date, time and "Bytes" fields after it), where its
// description starts, and the lines that continue an entry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/smart_settings.h"

namespace smart {

struct Entry {
    bool entry = false;      // the line is a file entry
    bool directory = false;  // a directory entry: <DIR> among its fields, '.' or '..'
    size_t ext_begin = 0;    // the extension, empty when there is none
    size_t ext_end = 0;
    size_t fields_end = 0;   // end of the name and of the fields that follow it
    size_t text_begin = 0;   // first non-blank after them (length when none)
    size_t size_begin = 0;   // the first size field among them, empty when none
    size_t size_end = 0;
    size_t date_begin = 0;   // the first date field among them, empty when none
    size_t date_end = 0;
};

// A size field's value, to tell records of one name apart: bytes, and the
// unit it was given in (1 for bytes, 1024 for 98K), so that 98K equals any
// size from 97K to 99K. 0 units: no size.
struct SizeValue {
    uint64_t bytes = 0;
    uint64_t unit = 0;
};
SizeValue size_value(const char* line, size_t begin, size_t end);
bool same_size(SizeValue a, SizeValue b);
// A date field's day as year (two digits), month and day, whatever its
// form (08-23-94, 1994-08-23, 23.08.94, 23-Aug-94); 0 when it is none.
uint32_t date_value(const char* line, size_t begin, size_t end);

// Reads the line (length bytes, no line end) with its name at column
// 'start'. A name with an extension, or followed by a size, date or time
// field, is an entry; with lone_name_is_entry so is any other name (a
// plain list of names to look up). With the layout learned from the
// listing, its columns are fields too, a name padded before its dot is one
// name, and a name whose text starts in the text column is an entry.
Entry read_entry(const char* line, size_t length, size_t start, bool lone_name_is_entry,
                 const SmartLayout* layout = nullptr);

// A held line's size and date, into e, whatever its layout: the first size
// among the few words after the name (before any date), and the first date.
void held_size_and_date(const char* line, size_t length, size_t start, Entry& e);

// The shape of the value [begin, end) of a column, false when it has none
// of them (a word); value_end: where the value ends (a count's '+', which
// the description may follow at once).
bool field_shape(const char* line, size_t begin, size_t end, FieldShape& shape, size_t& value_end);
// The end of the word after a value of that shape that belongs to it (AM
// or PM after a time, a unit after a number; 'after': where the next word
// starts), 0 when there is none.
size_t attached_word_end(const char* line, size_t length, FieldShape shape, size_t after);

// An input line's entry as read_entry tells (names alone are entries), its
// extension, but its fields only as far as they make it a directory.
Entry read_name(const char* line, size_t length, size_t start);

// Whether the line is a file entry, as read_entry tells, quicker for the
// common NAME.EXT.
bool is_file_entry(const char* line, size_t length, size_t start, const SmartLayout* layout = nullptr);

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

// A labelled line of an entry's block, "  Title   : text" or "  Text,
// Bytes: 2655, ...": indented, a label of words, then a colon. Returns
// the position after the colon (0 when the line is none); label_begin and
// label_end: the label's words.
size_t label_end(const char* line, size_t length, size_t* label_begin = nullptr, size_t* label_end_at = nullptr);
// Whether the label names the file's description (Title, Description,
// Subject), not a count, a date or keywords.
bool describing_label(const char* line, size_t begin, size_t end);

// The part of [begin, end) without leading and trailing blanks.
void trim(const char* line, size_t& begin, size_t& end);

}  // namespace smart
