#include "platform/output_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <utility>

namespace platform {

namespace {

constexpr size_t write_buffer_size = 256 * 1024;

// A write that wrote nothing reports no error; one cut short by a stopping
// signal reports none either.
int written_error(ssize_t n, int error_number) {
    if (n < 0) return error_number;
    return n == 0 ? ENOSPC : EINTR;
}

}  // namespace

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
        buffer_ = std::move(other.buffer_);
        used_ = std::exchange(other.used_, 0);
        failed_ = other.failed_;
        error_ = other.error_;
        stop_ = other.stop_;
        stopped_ = other.stopped_;
        created_ = std::exchange(other.created_, false);
        device_ = other.device_;
        inode_ = other.inode_;
        written_ = other.written_;
        written_out_ = other.written_out_;
    }
    return *this;
}

OutputFile::~OutputFile() { close(); }

bool OutputFile::open(const std::string& name, Mode mode) {
    close();
    failed_ = false;
    error_ = 0;
    created_ = false;
    int fd = -1;
    switch (mode) {
    case Mode::truncate:
        fd = sys_open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        break;
    case Mode::append:
        fd = sys_open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        break;
    case Mode::exclusive_temp: {
        // Whatever stands at the name stays as it is: another run's file, a
        // result kept after a failed copy, or a trap laid by someone else.
        fd = sys_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error_ = errno;
            return false;
        }
        struct stat st {};
        // The umask may have taken bits of 0600; the copy reads the file.
        if (sys_fstat(fd, st) != 0 || ((st.st_mode & 07777) != 0600 && sys_fchmod(fd, 0600) != 0)) {
            error_ = errno;
            sys_unlink(name.c_str());
            sys_close(fd);
            return false;
        }
        created_ = true;
        device_ = static_cast<uint64_t>(st.st_dev);
        inode_ = static_cast<uint64_t>(st.st_ino);
        break;
    }
    }
    if (fd < 0) {
        error_ = errno;
        return false;
    }
    fd_ = fd;
    name_ = name;
    buffer_.resize(write_buffer_size);
    used_ = 0;
    written_ = 0;
    written_out_ = mode == Mode::exclusive_temp ? 0 : UINT64_MAX;
    return true;
}

void OutputFile::wrote(size_t bytes) {
    written_ += bytes;
    // Started every few MB, the writing out runs in the kernel beside the
    // program; it is only a start, so its failure is the flush's to tell.
    constexpr uint64_t write_out_bytes = 8 << 20;
    if (written_out_ == UINT64_MAX || written_ - written_out_ < write_out_bytes) return;
    sys_sync_range(fd_, written_out_, written_ - written_out_);
    written_out_ = written_;
}

bool OutputFile::stopping() {
    if (stop_ == nullptr || !stop_()) return false;
    stopped_ = true;
    return true;
}

void OutputFile::adopt(int fd, const std::string& name) {
    close();
    failed_ = false;
    error_ = 0;
    stopped_ = false;
    created_ = false;
    fd_ = fd;
    name_ = name;
    buffer_.resize(write_buffer_size);
    used_ = 0;
    written_ = 0;
    written_out_ = UINT64_MAX;
}

bool OutputFile::is_file(const std::string& name) const {
    struct stat st {};
    return created_ && sys_stat(name.c_str(), st) == 0 && static_cast<uint64_t>(st.st_dev) == device_ &&
           static_cast<uint64_t>(st.st_ino) == inode_;
}

bool OutputFile::still_at_its_name() const {
    if (!created_) return false;
    struct stat st {};
    if (sys_lstat(name_.c_str(), st) != 0) {
        // Asked another way: a temporary file that cannot be checked would
        // stay and block every later run.
        const int fd = sys_open(name_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        const bool seen = sys_fstat(fd, st) == 0;
        sys_close(fd);
        if (!seen) return false;
    }
    return static_cast<uint64_t>(st.st_dev) == device_ && static_cast<uint64_t>(st.st_ino) == inode_;
}

void OutputFile::remove_created() {
    if (still_at_its_name()) sys_unlink(name_.c_str());
    created_ = false;
}

void OutputFile::write(const char* data, size_t size) {
    if (fd_ < 0) return;
    if (used_ + size > buffer_.size()) {
        flush();
        if (size > buffer_.size()) {
            // A line larger than the buffer goes out directly.
            while (size > 0 && !failed_) {
                ssize_t n = sys_write(fd_, data, size);
                const int write_error = errno;
                if (n < 0 && errno == EINTR && !stopping()) continue;
                if (n <= 0 || (static_cast<size_t>(n) < size && stopping())) {
                    error_ = written_error(n, write_error);
                    failed_ = true;
                    break;
                }
                data += n;
                size -= static_cast<size_t>(n);
                wrote(static_cast<size_t>(n));
            }
            return;
        }
    }
    std::memcpy(buffer_.data() + used_, data, size);
    used_ += size;
}

bool OutputFile::flush() {
    if (fd_ < 0) return !failed_;
    size_t done = 0;
    while (done < used_ && !failed_) {
        ssize_t n = sys_write(fd_, buffer_.data() + done, used_ - done);
        const int write_error = errno;
        if (n < 0 && errno == EINTR && !stopping()) continue;
        // A signal that cuts a write short returns what was written.
        if (n <= 0 || (static_cast<size_t>(n) < used_ - done && stopping())) {
            error_ = written_error(n, write_error);
            failed_ = true;
            break;
        }
        done += static_cast<size_t>(n);
        wrote(static_cast<size_t>(n));
    }
    used_ = 0;
    return !failed_;
}

bool OutputFile::close() {
    if (fd_ < 0) return !failed_;
    flush();
    if (sys_close(fd_) != 0 && !failed_) {
        error_ = errno;
        failed_ = true;
    }
    fd_ = -1;
    return !failed_;
}

}  // namespace platform
