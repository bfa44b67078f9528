// The output file: a buffered writer that reports every failure, and
// that can create a file of its own (the run's temporary file) and tell
// whether a name still leads to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system_calls.h"

namespace platform {

class OutputFile {
public:
    enum class Mode { truncate, append, exclusive_temp };

    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    OutputFile(OutputFile&& other) noexcept;
    OutputFile& operator=(OutputFile&& other) noexcept;
    ~OutputFile();

    // exclusive_temp: created new, never opened when anything stands at the
    // name (a file, a link, another run's file), readable only by the user,
    // and open for reading too, so that the copy reads it through the
    // descriptor instead of by a name another run may have taken. Such a
    // file is flushed to disk before it is used: its writing out to disk is
    // started as it is written, so that the flush finds little left to do.
    bool open(const std::string& name, Mode mode);
    // Writes to a descriptor opened elsewhere, and closes it in the end.
    void adopt(int fd, const std::string& name);
    bool is_open() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }

    void write(const char* data, size_t size);
    void write(const std::string& text) { write(text.data(), text.size()); }
    bool flush();
    // Flushes and closes; false when any write, the flush or the close failed.
    bool close();
    bool failed() const { return failed_; }
    // Fails the file with error: a write into its descriptor made elsewhere
    // (a copy within the kernel) failed so.
    void fail_with(int error) {
        error_ = error;
        failed_ = true;
    }
    // What the last failed call reported (errno); kept through close().
    int error() const { return error_; }
    int descriptor() const { return fd_; }
    // A write that waits (on a fifo nobody reads) and is ended by a signal
    // for which stop() is true fails, and stopped() tells so.
    void stop_when(bool (*stop)()) { stop_ = stop; }
    bool stopped() const { return stopped_; }

    // For a file this object created: whether the name (followed, when it
    // is a link) leads to it; whether the name it was created under is
    // still that file itself (not a link to it); and its removal, only
    // while that holds, also after close().
    bool is_file(const std::string& name) const;
    bool still_at_its_name() const;
    void remove_created();
    // Forgets the file created: it was renamed into place.
    void forget_created() { created_ = false; }
    // A file of its own that is never flushed to disk before it is used (a
    // report beside the result): its writing out is left to the system, and
    // does not compete with the result's.
    void leave_writing_out() { written_out_ = UINT64_MAX; }

private:
    int fd_ = -1;
    std::string name_;
    std::vector<char> buffer_;
    size_t used_ = 0;
    bool failed_ = false;
    int error_ = 0;
    bool (*stop_)() = nullptr;
    bool stopped_ = false;
    bool stopping();
    bool created_ = false;
    uint64_t device_ = 0;
    uint64_t inode_ = 0;
    // Bytes written, and those whose writing out to disk was started (or
    // never is: UINT64_MAX).
    uint64_t written_ = 0;
    uint64_t written_out_ = UINT64_MAX;
    void wrote(size_t bytes);
};

}  // namespace platform
