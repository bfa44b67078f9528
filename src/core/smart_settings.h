// The opt-in reading of listings as they are found (--smart and its parts).
// Everything is off by default, and then no byte of a run changes.
#pragma once

#include <cstdint>

// The shapes of the values that stand in a listing's columns between the
// name and the description.
enum class FieldShape : uint8_t {
    number,      // 12416, 48,213: a size, a record count, a volume
    sized,       // 98K, 1.2M, 12 KB: a size with its unit
    hex,         // BA9A, 0F3C21D7: a CRC of four or eight hex digits
    date,        // 08-23-94, 12/15/2010, 12-Jan-95
    time,        // 8:23p, 06:34 PM
    path,        // demo/funet, \utils\disk
    counted,     // 149+: a download count, the description right after it
};

// A column the listing's entry lines share: its shape, and the columns its
// values start at on the lines that have it.
struct LearnedColumn {
    FieldShape shape = FieldShape::number;
    uint8_t width = 0;       // hex: the digits' count
    int16_t first = 0;       // 0-based columns, expanded tabs
    int16_t last = 0;
};

// What a first look at the scan file finds (--smart): the columns most
// entry lines share, where their names stand, and how the descriptions
// follow. Nothing is set when the look finds none of it.
struct SmartLayout {
    static constexpr int max_columns = 6;
    LearnedColumn columns[max_columns];
    int column_count = 0;
    bool sizes_with_units = false;  // one of the columns is of sizes with their units
    // Names stand after an index or volume number, in this column (-1: no).
    int16_t name_column = -1;
    // Names with no extension are entries when their text starts in this
    // column (a TAB after the name, say; -1: no such listing).
    int16_t text_column = -1;
    int16_t text_step = 8;  // a longer name moves its text on by this much (a tab stop)
    // Names padded before the dot ("AD      .COM"): the dot's column (-1: no).
    int16_t padded_dot_column = -1;
    // Entries are blocks: the name alone, labelled lines, a paragraph.
    bool blocks = false;
    // The longest name seen (0: none).
    int16_t longest_name = 0;
};

struct SmartMode {
    bool find_description = false;   // --find-descriptions: after the name and its size/date/time fields
    bool join_continuations = false; // --join-continuations: indented, '|' and '+' lines join their record
    bool entries_only = false;       // --entries-only: only file entries are indexed and looked up
    bool match_extension = false;    // --match-extensions: name and extension beat the name alone
    bool near_names = false;         // --near-names: the landing record's neighbours are scored too
    bool fit_column = false;         // --fit-column: output column one blank after the longest input entry
    bool skip_empty = false;         // --skip-empty: an empty description is not written
    bool long_names = false;         // --long-names: keys as long as the listing's names
    // Explicit columns win over what the mode would find.
    bool scan_comment_offset_given = false;
    bool output_comment_offset_given = false;
    bool scan_name_offset_given = false;   // /fos= wins over a learned name column
    bool name_lengths_given = false;       // /fli= or /fls= win over --long-names
    // Learned from the scan file before the index is built.
    bool scan_utf8 = false;  // its text is valid UTF-8: a cut never splits a character
    SmartLayout layout;

    bool any() const {
        return find_description || join_continuations || entries_only || match_extension || near_names ||
               fit_column || skip_empty || long_names;
    }
};

// What the mode works out for one run.
struct SmartRun {
    // The output column found by --fit-column, 0-based; -1 when none was.
    int32_t output_column = -1;
};
