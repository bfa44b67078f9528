// --report=FILE: one row for each input line of what the merge made of it,
// tab-separated. The rows wait in memory while the main loop runs (a few
// dozen bytes a line); after it, the scan lines are numbered with one pass
// over the scan file, and the rows go to a temporary file beside the
// report, renamed over it once the run is complete. A run that does not
// complete leaves no report, and an older one stays as it was.
#pragma once

#include <string>

#include "match/match_rows.h"
#include "platform/input_file.h"
#include "platform/output_file.h"

class MatchReport {
public:
    bool on() const { return !name_.empty(); }
    // Before any work: its temporary file is created beside it (error 5
    // when it cannot be).
    void open(const std::string& name);
    // The calling thread, in line order.
    void add(const MatchRows& rows);
    void add(const LineFacts& facts) { rows_.add(facts); }
    // After the main loop: the rows, their scan lines numbered, into the
    // temporary file (error 11 when the scan file or the report fails).
    void write(const platform::InputFile& scan);
    // The report takes its place (error 6 when it cannot).
    void put_in_place();
    // A run that did not complete: the temporary file goes.
    void discard();

    // One row as written, its line end included.
    static void append_row(std::string& out, uint64_t line, const MatchRows& rows, size_t k, uint64_t scan_line);
    static const char* header() { return "line\tkey\tfound\tscan_line\tscore\toutcome\n"; }

private:
    std::string name_;
    MatchRows rows_;
    platform::OutputFile temp_;
};
