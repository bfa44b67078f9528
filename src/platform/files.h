// Binary file streams for the run: a buffered line reader with positioned
// reads, and a buffered writer that reports every failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A line as the reader hands it out: the bytes up to and including the line
// feed (or up to the end of the file), valid until the next read.
struct LineView {
    const char* data = nullptr;
    size_t size = 0;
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

    // Next line of any length. Returns false when no byte was left. Sets the
    // end-of-file indicator when the read reached the end of the file, as a C
    // line read does: a line ending in a line feed at the very end does not
    // set it, the following (empty) read does.
    bool next_line(LineView& line);

    bool eof() const { return eof_; }
    bool failed() const { return failed_; }
    int descriptor() const { return fd_; }
    void rewind();
    // Leaves the stream where a read to the end leaves it, with its
    // end-of-file indicator set, without reading.
    void skip_to_end();
    // Byte position of the next line to be read.
    uint64_t tell() const { return buffer_pos_ + head_; }
    // Size without a final 0x1A end-of-file mark.
    uint64_t size() const { return size_; }

    // Reads at most max_chars bytes at offset, stopping after a line feed;
    // stores a terminator after them. Returns the number of bytes stored.
    size_t read_line_at(uint64_t offset, char* out, size_t max_chars);
    // Reads size bytes at offset (fewer at the end of the file) without
    // touching the stream's position, buffer or indicators, so that several
    // threads may read one file at once. Returns the bytes read, -1 on a read
    // error.
    int64_t read_block_at(uint64_t offset, char* out, size_t size) const;
    // Serves read_line_at from a mapping of the file: a positioned read then
    // costs a memory copy instead of a system call. Falls back to reads when
    // the file cannot be mapped.
    void map_for_positioned_reads();
    // Brings the bytes at offset into the cache for a read soon after. A
    // prefetch hint would be cheaper, but it is dropped on a translation
    // miss, which random reads of a large file nearly always meet.
    void prefetch_at(uint64_t offset) const {
        if (mapping_ != nullptr && offset + 128 <= mapping_size_) {
            touch(mapping_ + offset);
            touch(mapping_ + offset + 64);
        }
    }
    // Reads one byte for its side effect of bringing its line near.
    void touch(const void* p) const { touched_ += *static_cast<const volatile unsigned char*>(p); }

private:
    bool fill();
    void unmap();

    int fd_ = -1;
    std::string name_;
    uint64_t size_ = 0;
    std::vector<char> buffer_;
    std::vector<char> spill_;   // holds a line that crosses the buffer's end
    uint64_t buffer_pos_ = 0;   // file position of buffer_[0]
    size_t head_ = 0;           // next unread byte in buffer_
    size_t tail_ = 0;           // end of valid bytes in buffer_
    bool eof_ = false;
    bool failed_ = false;
    const char* mapping_ = nullptr;
    mutable unsigned touched_ = 0;
    uint64_t mapping_size_ = 0;
};

class OutputFile {
public:
    enum class Mode { truncate, append, exclusive_temp };

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    ~OutputFile();

    // exclusive_temp: created without following a symbolic link, readable
    // only by the user, and locked against a second run before it is cut to
    // empty; the lock lasts until release_lock() or the end of the program.
    bool open(const std::string& name, Mode mode);
    bool is_open() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }

    void write(const char* data, size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    bool flush();
    // Flushes and closes; false when any write, the flush or the close failed.
    bool close();
    bool failed() const { return failed_; }
    void release_lock();
    bool holds_lock() const { return lock_fd_ >= 0; }
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
    int lock_fd_ = -1;
    std::string name_;
    std::vector<char> buffer_;
    size_t used_ = 0;
    bool failed_ = false;
};

enum class CopyResult { copied, read_failed, write_failed };
// Copies the whole file into out, exactly (within the kernel where it can),
// calling progress once per piece.
CopyResult copy_whole_file(InputFile& in, OutputFile& out, void (*progress)());

// Opens the name for reading and closes it again; a directory counts as
// present, as the open succeeds.
bool file_exists(const std::string& name);
void delete_file(const std::string& name);
// Whether both names lead to one existing file (the same device and inode).
bool same_file(const std::string& a, const std::string& b);
// Deletes the temporary file unless another run holds its lock.
void delete_unlocked_temp(const std::string& name);

}  // namespace platform
