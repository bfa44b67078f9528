// The input file: a buffered line reader with positioned reads, served
// from a mapping of the file or through windows of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/system_calls.h"

namespace platform {

// The system copies a read fast only when the bytes land at the alignment
// they have in the file (within 64 bytes: several times faster on some
// machines); a room this much larger than the read lets them.
constexpr size_t copy_alignment = 64;
// Where in a room a read of the file at offset begins so: 0 ..
// copy_alignment - 1 bytes from its start.
inline size_t aligned_shift(const char* room, uint64_t offset) {
    return static_cast<size_t>((offset - reinterpret_cast<uintptr_t>(room)) & (copy_alignment - 1));
}

// A line as the reader hands it out: the bytes up to and including the line
// feed (or up to the end of the file), valid until the next read. A reader
// that keeps only the head of a long line gets that head in data and size,
// and the whole line's length in length.
struct LineView {
    const char* data = nullptr;
    size_t size = 0;
    uint64_t length = 0;
    bool has_line_feed = false;
};

class InputFile {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    ~InputFile();

    // Opens for binary reading. With require_regular, anything but a regular
    // file (directory, pipe, device) counts as not opened: the run reads it
    // twice and positions it.
    bool open(const std::string& name, bool require_regular);
    void close();
    bool is_open() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }

    // Next line of any length, read to the end of the file whatever size the
    // file reported when opened (a /proc file reports 0). Keeps at most keep
    // bytes of it: the rest is passed over without being held. Returns false
    // when no byte was left. Sets the end-of-file indicator when the read
    // reached the end of the file, as a C line read does: a line ending in a
    // line feed at the very end does not set it, the following (empty) read
    // does. A 0x1A end-of-file mark as the file's last byte is not part of
    // any line.
    bool next_line(LineView& line, size_t keep = SIZE_MAX);
    // A line that ran past the buffer is measured first and then read once
    // into a room of its own, line_room_after bytes larger than what is
    // kept of it: grown piece by piece, the room would be copied at each
    // growth and take up to three times the line's size. Right after such a
    // line, its room is swapped into bytes (and true returned), so that the
    // caller holds the line without a copy and may extend it in place.
    static constexpr size_t line_room_after = 1024;
    bool take_line(std::vector<char>& bytes);
    // Passes over the lines that next_line would give next, as long as they
    // lie whole in the bytes already read, end in a line feed and are at
    // most most_bytes long with it; returns how many. A longer line, one
    // that runs past those bytes and the end of the file are left to
    // next_line. For a pass that only counts lines.
    size_t skip_short_lines(size_t most_bytes);
    // Appends the lines that next_line would give next, as long as they lie
    // whole in the bytes already read and end in a line feed, to text (each
    // without its line end, as LineBuffer::text_size cuts it) and their ends
    // in text to ends: up to most_lines of them, none once text holds
    // text_limit bytes. Returns how many. The rest is left to next_line.
    size_t append_lines(std::vector<char>& text, std::vector<size_t>& ends, size_t most_lines, size_t text_limit);

    bool eof() const { return eof_; }
    bool failed() const { return failed_; }
    // What the last failed call reported (errno, or not_a_regular_file; EIO
    // for a file cut short under its mapping); kept through close() so that
    // a message can still give it.
    int error() const { return error_; }
    int descriptor() const { return fd_; }
    void rewind();
    // Leaves the stream where a read to the end leaves it, with its
    // end-of-file indicator set, without reading.
    void skip_to_end();
    // Byte position of the next line to be read.
    uint64_t tell() const { return buffer_pos_ + head_; }
    // The size seen at open, without a final 0x1A end-of-file mark (for a
    // pipe or a device: UINT64_MAX). The readers do not stop there.
    uint64_t size() const { return size_; }

    // Reads at most max_chars bytes at offset, stopping after a line feed or
    // at the end of the file (a final 0x1A mark left out); stores a
    // terminator after them. Returns the number of bytes stored.
    size_t read_line_at(uint64_t offset, char* out, size_t max_chars);
    // The same without touching the stream, so that several threads may
    // read at once: a failure is told in error (errno; EIO for a file cut
    // short under its mapping), which stays 0 otherwise.
    size_t read_line_at(uint64_t offset, char* out, size_t max_chars, int& error) const;
    // Reads size bytes at offset (fewer at the end of the file) without
    // touching the stream's position, buffer or indicators, so that several
    // threads may read one file at once. Returns the bytes read, -1 on a read
    // error.
    int64_t read_block_at(uint64_t offset, char* out, size_t size) const;
    // A descriptor of the same file of its own (to be closed by the caller),
    // for a thread that reads it often: -1 when none can be had.
    int descriptor_of_its_own() const;
    // What read_line_at(offset, out, max_chars) stores, taken from the got
    // bytes a read_block_at of asked bytes at block_offset gave, when the
    // block holds offset + max_chars + 1 or ends where the file does: one
    // read then serves the lines of many. False when it holds neither.
    static bool line_in_block(const char* block, uint64_t block_offset, size_t got, size_t asked, uint64_t offset,
                              char* out, size_t max_chars, size_t& stored);
    // Whether the file has the size it had when opened: a pass that read it
    // up to that size in pieces read all of it.
    bool unchanged_since_open() const;
    // Serves read_line_at from a mapping of the file: a positioned read then
    // costs a memory copy instead of a system call. Falls back to reads when
    // the file cannot be mapped.
    void map_for_positioned_reads();
    // Brings the bytes at each offset into the cache for a read soon after.
    // A prefetch hint would be cheaper, but it is dropped on a translation
    // miss, which random reads of a large file nearly always meet. Every
    // access to the mapping is guarded: a file cut short under it fails the
    // stream instead of ending the program with SIGBUS.
    void prefetch_lines(const uint64_t* offsets, size_t count);
    // Whether the file is now shorter than it was when opened or mapped:
    // another program cut it short, and what was read of it may be gone.
    bool cut_short() const;
    // Whether its size, or the time of its last change of content or of
    // status, is other now than when it was opened: another program wrote
    // it meanwhile (in place, with bytes of the same size too). False when
    // that cannot be told.
    bool changed_since_open() const;

private:
    bool fill();
    void unmap();
    char* bytes() { return buffer_.data() + shift_; }

    int fd_ = -1;
    std::string name_;
    uint64_t size_ = 0;
    std::vector<char> buffer_;
    size_t shift_ = 0;          // the bytes read start there in buffer_
    std::vector<char> spill_;   // holds a line that crosses the buffer's end
    bool spilled_ = false;      // the last line given is in spill_
    uint64_t buffer_pos_ = 0;   // file position of buffer_[0]
    size_t head_ = 0;           // next unread byte in buffer_
    size_t tail_ = 0;           // end of valid bytes in buffer_
    bool eof_ = false;
    bool failed_ = false;
    int error_ = 0;
    bool seekable_ = false;
    uint64_t opened_size_ = 0;  // as the system reported it, mark included
    struct timespec opened_modified_ {};
    struct timespec opened_changed_ {};
    const char* mapping_ = nullptr;
    uint64_t mapping_size_ = 0;
};

// Positioned line reads as InputFile::read_line_at gives them, for one
// thread: a window of the file is read at once and the reads that fall
// within it are served from there, so that a line, the first byte of the
// next and the lines that continue it cost one system call. Nothing of the
// file is mapped or held beyond the window.
class LineWindow {
public:
    explicit LineWindow(const InputFile& file) : file_(file) {}
    LineWindow(const LineWindow&) = delete;
    LineWindow& operator=(const LineWindow&) = delete;
    ~LineWindow();
    // As read_line_at(offset, out, max_chars, error); longer reads than a
    // window (512 bytes) go to the file directly.
    size_t read_line_at(uint64_t offset, char* out, size_t max_chars, int& error);

private:
    static constexpr size_t window_bytes = 512;
    const InputFile& file_;
    // The window's own descriptor of the file, once it reads (-1: none, the
    // file's is used): threads that read one descriptor at once all count
    // on one shared counter of the system's.
    int own_fd_ = -1;
    bool own_fd_tried_ = false;
    char window_[window_bytes];
    uint64_t start_ = 0;
    size_t length_ = 0;
    bool filled_ = false;
};

// Opens the name for reading and closes it again; a directory counts as
// present, as the open succeeds.
bool file_exists(const std::string& name);

}  // namespace platform
