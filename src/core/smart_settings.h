// The opt-in reading of listings as they are found (--smart and its parts).
// Everything is off by default, and then no byte of a run changes.
#pragma once

#include <cstdint>

struct SmartMode {
    bool find_description = false;   // --find-descriptions: after the name and its size/date/time fields
    bool join_continuations = false; // --join-continuations: indented, '|' and '+' lines join their record
    bool entries_only = false;       // --entries-only: only file entries are indexed and looked up
    bool match_extension = false;    // --match-extensions: name and extension beat the name alone
    bool near_names = false;         // --near-names: the landing record's neighbours are scored too
    bool fit_column = false;         // --fit-column: output column one blank after the longest input entry
    bool skip_empty = false;         // --skip-empty: an empty description is not written
    // Explicit columns win over what the mode would find.
    bool scan_comment_offset_given = false;
    bool output_comment_offset_given = false;
    // Learned from the scan file before the index is built.
    bool scan_utf8 = false;  // its text is valid UTF-8: a cut never splits a character

    bool any() const {
        return find_description || join_continuations || entries_only || match_extension || near_names ||
               fit_column || skip_empty;
    }
};

// What the mode works out for one run.
struct SmartRun {
    // The output column found by --fit-column, 0-based; -1 when none was.
    int32_t output_column = -1;
};
