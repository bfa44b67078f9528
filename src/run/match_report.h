// --report=FILE: one row for each input line of what the merge made of it,
// tab-separated. The scan file's lines are numbered with one pass before
// the main loop; the loops put each line's row into words where they merge
// it, and the calling thread writes the rows in line order into a
// temporary file beside the report, renamed over it once the run is
// complete. A run that does not complete leaves no report, and an older
// one stays as it was.
#pragma once

#include <memory>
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
    // Before the main loop: the scan file's lines numbered, and the header.
    void begin(const platform::InputFile& scan, unsigned threads);
    // What the loops number the scan lines by (null: no report).
    const ScanLineNumbers* numbers() const { return numbers_.get(); }
    // The calling thread, in line order: rows put into words, of `lines`
    // lines; or the next line's facts.
    void add(const std::string& rows, size_t lines);
    void add(const LineFacts& facts);
    // The number the next line's row takes.
    uint64_t next_line() const { return lines_ + 1; }
    // After the main loop: every row written (error 11 when it cannot be).
    void finish();
    // The report takes its place (error 6 when it cannot).
    void put_in_place();
    // A run that did not complete: the temporary file goes.
    void discard();

    static const char* header() { return "line\tkey\tfound\tscan_line\tscore\toutcome\n"; }

private:
    std::string name_;
    std::unique_ptr<ScanLineNumbers> numbers_;
    uint64_t lines_ = 0;
    std::string row_;
    platform::OutputFile temp_;
};
