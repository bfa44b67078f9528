// The merge of the smart mode (--smart and its parts): descriptions found
// after the name's fields and joined from continuation lines, the nearest
// name searched on both sides of the landing record, the extension
// preferred, the output column fitted to the input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
    // Brings the lines at the offsets near for reads soon after; where the
    // lines are not mapped, nothing.
    virtual void prefetch(const uint32_t* offsets, size_t count) {
        (void)offsets;
        (void)count;
    }

protected:
    ~ScanLines() = default;
};

// The run's own stream (mapped by the line-by-line loop).
class StreamLines final : public ScanLines {
public:
    explicit StreamLines(platform::InputFile& scan) : scan_(scan) {}
    size_t read_line_at(uint64_t offset, char* out, size_t max_chars) override;
    void prefetch(const uint32_t* offsets, size_t count) override;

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

// Reads the lines of a group of records read ahead in the order of the scan
// file, a run of close ones with one read, then serves each read that one
// of them holds whole as InputFile::read_line_at serves it (copying only
// the line's own bytes); what they do not hold goes through a window. Safe
// on any thread, as WindowLines is; error() tells the errno of the read
// that failed.
class FetchedLines final : public ScanLines {
public:
    explicit FetchedLines(const platform::InputFile& scan) : scan_(scan), window_(scan) {}
    FetchedLines(const FetchedLines&) = delete;
    FetchedLines& operator=(const FetchedLines&) = delete;
    ~FetchedLines();
    // Reads the lines at the offsets (ascending, no two equal), each up to
    // its line end and two bytes more (the first of the next line, and the
    // one after it, which tells a line of one byte from a longer one).
    void fetch(const uint32_t* offsets, size_t count);
    size_t read_line_at(uint64_t offset, char* out, size_t max_chars) override;
    int error() const { return error_ != 0 ? error_ : window_.error(); }

    // Lines closer together than this share a read (a positioned read
    // costs about what copying this many bytes does), of at most
    // most_read_bytes.
    static constexpr size_t shared_read_gap = 8 * 1024;
    static constexpr size_t most_read_bytes = 64 * 1024;

private:
    // The most a line's piece holds: the longest line a read asks for, a
    // byte that tells it ended there, and the next line's first two.
    static constexpr size_t piece_bytes = 252;

    const platform::InputFile& scan_;
    WindowLines window_;
    // A descriptor of the file of its own, once it reads (-1: none, the
    // file's is used), as the windows keep one: threads that read one
    // descriptor at once all count on one shared counter of the system's.
    int own_fd_ = -1;
    bool own_fd_tried_ = false;
    std::vector<char> read_;
    // The pieces by offset: where each starts in the file and in bytes_,
    // and whether the file ends with it.
    std::vector<uint32_t> starts_;
    std::vector<uint32_t> ends_;  // in bytes_; a piece begins where the one before ends
    std::vector<uint8_t> at_file_end_;
    std::vector<char> bytes_;
    size_t last_piece_ = 0;  // the piece the last read found
    // The pieces by the offsets reads ask for most, open addressing.
    struct Place {
        uint32_t offset;
        uint32_t piece;  // UINT32_MAX: a free slot
    };
    std::vector<Place> table_;
    void place(uint32_t offset, uint32_t piece);
    size_t piece_at(uint64_t offset) const;  // SIZE_MAX: not placed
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
