// The merge of the smart mode (--smart and its parts): descriptions found
// after the name's fields and joined from continuation lines, the nearest
// name searched on both sides of the landing record, the extension
// preferred, the output column fitted to the input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/line_buffer.h"
#include "core/progress.h"
#include "core/settings.h"
#include "index/scan_index.h"
#include "match/merge.h"
#include "platform/files.h"
#include "text/smart_fields.h"

// merge_comment for a run with any part of the smart mode on.
void smart_merge_comment(LineMerge& merge, int64_t landing = -1);

// --fit-column: reads the input file once and returns the output column
// (0-based) one blank after its longest file entry; -1 when it has none, was
// stopped, or the column was given or the part is off. The stream is left
// at its end.
int32_t smart_fit_output_column(const Settings& s, platform::InputFile& input, Progress& progress);

namespace smart {

// Where the smart merge reads the scan file's lines: as
// InputFile::read_line_at reads them; a read that fails raises error 11
// (a FatalError) at once.
class ScanLines {
public:
    virtual size_t read_line_at(uint64_t offset, char* out, size_t max_chars) = 0;

protected:
    ~ScanLines() = default;
};

// The run's own stream (mapped by the line-by-line loop).
class StreamLines final : public ScanLines {
public:
    explicit StreamLines(platform::InputFile& scan) : scan_(scan) {}
    size_t read_line_at(uint64_t offset, char* out, size_t max_chars) override;

private:
    platform::InputFile& scan_;
};

// Reads through a window of the file (platform::LineWindow), safe on any
// thread: nothing of the stream changes. One per thread; error() tells the
// errno of the read that failed.
class WindowLines final : public ScanLines {
public:
    explicit WindowLines(const platform::InputFile& scan) : scan_(scan), window_(scan) {}
    size_t read_line_at(uint64_t offset, char* out, size_t max_chars) override;
    int error() const { return error_; }

private:
    const platform::InputFile& scan_;
    platform::LineWindow window_;
    int error_ = 0;
};

// What the smart merge of a line reads, handed in. In conventional storage
// the index is only read, so threads may share it; in expanded memory every
// record read moves a window.
struct LineSources {
    const Settings& settings;
    ScanIndex& index;
    uint32_t records;
    ScanLines& scan;
    int32_t output_column;  // --fit-column's, 0-based; -1 for none
};

// Merges the description the smart mode finds into the line, counting into
// tally; the line is not written. landing: where the search for the line's
// key lands, when searched already (-1: searched here).
// facts: what the merge made of the line, for --report (null: not wanted).
void merge_line(const LineSources& sources, LineBuffer& line, int64_t landing, MergeTally& tally,
                LineFacts* facts = nullptr);

// The description of the record whose scan line starts at offset: the text
// of that line (after its name and fields, or from the comment column) and,
// when continuation lines are joined, theirs, one blank between pieces, cut
// to the comment length; with_extension, also the extension of the line's
// name.
struct Description {
    char text[512];  // length characters and a terminator: whole pieces, then cut
    size_t length = 0;
    char ext[8];
    size_t ext_length = 0;
    SizeValue size;     // with_extension: the size and date fields of the line
    uint32_t date = 0;
    // The record it is of: its scan line, and its sorted entry once chosen.
    uint32_t offset = 0;
    int64_t entry = -1;
};
void describe(const Settings& s, ScanLines& scan, uint32_t offset, Description& out, bool with_extension);
// Only the extension, size and date of the record's line, into out (its
// text left empty): what tells records of one name apart.
void read_fields(const Settings& s, ScanLines& scan, uint32_t offset, Description& out);

}  // namespace smart
