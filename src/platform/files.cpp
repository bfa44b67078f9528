#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

namespace {

constexpr size_t read_buffer_size = 256 * 1024;
constexpr size_t write_buffer_size = 256 * 1024;
constexpr char end_of_file_mark = 0x1A;

// offset UINT64_MAX reads sequentially (a pipe or a device).
ssize_t read_fully(int fd, char* out, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = offset == UINT64_MAX
                        ? ::read(fd, out + done, size - done)
                        : ::pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// A mapped file that shrinks under the program raises SIGBUS on access; the
// copy out of the mapping then fails like a read instead of a crash.
sigjmp_buf* mapped_copy_guard = nullptr;

void on_bus_error(int number) {
    if (mapped_copy_guard != nullptr) siglongjmp(*mapped_copy_guard, 1);
    std::signal(number, SIG_DFL);
    std::raise(number);
}

bool copy_from_mapping(char* out, const char* from, size_t size) {
    static bool installed = false;
    if (!installed) {
        struct sigaction sa {};
        sa.sa_handler = on_bus_error;
        sigemptyset(&sa.sa_mask);
        // Not blocked while handled, so the jump out needs no saved mask
        // (saving it would cost a system call per read).
        sa.sa_flags = SA_NODEFER;
        sigaction(SIGBUS, &sa, nullptr);
        installed = true;
    }
    sigjmp_buf guard;
    if (sigsetjmp(guard, 0) != 0) {
        mapped_copy_guard = nullptr;
        return false;
    }
    mapped_copy_guard = &guard;
    std::memcpy(out, from, size);
    mapped_copy_guard = nullptr;
    return true;
}

}  // namespace

InputFile::InputFile(InputFile&& other) noexcept { *this = std::move(other); }

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
        size_ = other.size_;
        buffer_ = std::move(other.buffer_);
        spill_ = std::move(other.spill_);
        buffer_pos_ = other.buffer_pos_;
        head_ = other.head_;
        tail_ = other.tail_;
        eof_ = other.eof_;
        failed_ = other.failed_;
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapping_size_ = std::exchange(other.mapping_size_, 0);
    }
    return *this;
}

InputFile::~InputFile() { close(); }

void InputFile::map_for_positioned_reads() {
    unmap();
    if (fd_ < 0 || size_ == UINT64_MAX || size_ == 0) return;
    void* m = ::mmap(nullptr, static_cast<size_t>(size_), PROT_READ, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) return;
    ::madvise(m, static_cast<size_t>(size_), MADV_RANDOM);
    mapping_ = static_cast<const char*>(m);
    mapping_size_ = size_;
}

void InputFile::unmap() {
    if (mapping_ != nullptr) ::munmap(const_cast<char*>(mapping_), static_cast<size_t>(mapping_size_));
    mapping_ = nullptr;
    mapping_size_ = 0;
}

bool InputFile::open(const std::string& name, bool require_regular) {
    close();
    // Non-blocking, so that opening a fifo never waits for a writer.
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (require_regular && !S_ISREG(st.st_mode))) {
        ::close(fd);
        return false;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    name_ = name;
    size_ = S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
    if (size_ != UINT64_MAX && size_ > 0) {
        char last = 0;
        if (read_fully(fd_, &last, 1, size_ - 1) == 1 && last == end_of_file_mark) --size_;
    }
    buffer_.resize(read_buffer_size);
    rewind();
    return true;
}

void InputFile::close() {
    unmap();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    eof_ = false;
    failed_ = false;
}

void InputFile::rewind() {
    buffer_pos_ = 0;
    head_ = tail_ = 0;
    eof_ = false;
}

void InputFile::skip_to_end() {
    buffer_pos_ = size_ == UINT64_MAX ? 0 : size_;
    head_ = tail_ = 0;
    eof_ = true;
}

bool InputFile::fill() {
    // Keeps nothing: callers copy a partial line out before refilling.
    buffer_pos_ += tail_;
    head_ = tail_ = 0;
    if (fd_ < 0 || buffer_pos_ >= size_) return false;
    size_t want = static_cast<size_t>(std::min<uint64_t>(buffer_.size(), size_ - buffer_pos_));
    bool seekable = size_ != UINT64_MAX;
    ssize_t n = read_fully(fd_, buffer_.data(), want, seekable ? buffer_pos_ : UINT64_MAX);
    if (n < 0) {
        failed_ = true;
        return false;
    }
    tail_ = static_cast<size_t>(n);
    if (seekable && tail_ < want) size_ = buffer_pos_ + tail_;  // the file shrank under us
    if (!seekable && tail_ == 0) size_ = buffer_pos_;
    return tail_ > 0;
}

bool InputFile::next_line(LineView& line) {
    line = LineView{};
    if (head_ == tail_ && !fill()) {
        eof_ = true;
        return false;
    }
    const char* start = buffer_.data() + head_;
    const void* lf = std::memchr(start, '\n', tail_ - head_);
    if (lf != nullptr) {
        size_t n = static_cast<size_t>(static_cast<const char*>(lf) - start) + 1;
        line.data = start;
        line.size = n;
        line.has_line_feed = true;
        head_ += n;
        return true;
    }
    // The line runs past the buffer: gather it in the spill buffer.
    spill_.assign(start, static_cast<const char*>(buffer_.data() + tail_));
    head_ = tail_;
    while (fill()) {
        start = buffer_.data();
        lf = std::memchr(start, '\n', tail_);
        size_t n = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : tail_;
        spill_.insert(spill_.end(), start, start + n);
        head_ = n;
        if (lf != nullptr) {
            line.data = spill_.data();
            line.size = spill_.size();
            line.has_line_feed = true;
            return true;
        }
    }
    eof_ = true;
    line.data = spill_.data();
    line.size = spill_.size();
    return true;
}

size_t InputFile::read_line_at(uint64_t offset, char* out, size_t max_chars) {
    out[0] = '\0';
    if (fd_ < 0 || offset >= size_ || size_ == UINT64_MAX) return 0;
    size_t want = static_cast<size_t>(std::min<uint64_t>(max_chars, size_ - offset));
    size_t got = 0;
    if (mapping_ != nullptr && offset + want <= mapping_size_) {
        if (!copy_from_mapping(out, mapping_ + offset, want)) {
            failed_ = true;
            out[0] = '\0';
            return 0;
        }
        got = want;
    } else {
        ssize_t n = read_fully(fd_, out, want, offset);
        if (n < 0) {
            failed_ = true;
            return 0;
        }
        got = static_cast<size_t>(n);
    }
    const void* lf = std::memchr(out, '\n', got);
    if (lf != nullptr) got = static_cast<size_t>(static_cast<const char*>(lf) - out) + 1;
    out[got] = '\0';
    return got;
}

int64_t InputFile::read_block_at(uint64_t offset, char* out, size_t size) const {
    if (fd_ < 0 || size_ == UINT64_MAX) return -1;
    return read_fully(fd_, out, size, offset);
}

OutputFile::OutputFile(OutputFile&& other) noexcept { *this = std::move(other); }

OutputFile& OutputFile::operator=(OutputFile&& other) noexcept {
    if (this != &other) {
        close();
        release_lock();
        fd_ = std::exchange(other.fd_, -1);
        lock_fd_ = std::exchange(other.lock_fd_, -1);
        name_ = std::move(other.name_);
        buffer_ = std::move(other.buffer_);
        used_ = std::exchange(other.used_, 0);
        failed_ = other.failed_;
    }
    return *this;
}

OutputFile::~OutputFile() {
    close();
    release_lock();
}

bool OutputFile::open(const std::string& name, Mode mode) {
    close();
    failed_ = false;
    int fd = -1;
    switch (mode) {
    case Mode::truncate:
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        break;
    case Mode::append:
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
        break;
    case Mode::exclusive_temp: {
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) return false;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
            ::ftruncate(fd, 0) != 0) {
            ::close(fd);
            return false;
        }
        ::fchmod(fd, 0600);
        lock_fd_ = ::dup(fd);
        break;
    }
    }
    if (fd < 0) return false;
    fd_ = fd;
    name_ = name;
    buffer_.resize(write_buffer_size);
    used_ = 0;
    return true;
}

void OutputFile::write(const char* data, size_t size) {
    if (fd_ < 0) return;
    if (used_ + size > buffer_.size()) {
        flush();
        if (size > buffer_.size()) {
            // A line larger than the buffer goes out directly.
            while (size > 0 && !failed_) {
                ssize_t n = ::write(fd_, data, size);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    failed_ = true;
                    break;
                }
                data += n;
                size -= static_cast<size_t>(n);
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
        ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            break;
        }
        done += static_cast<size_t>(n);
    }
    used_ = 0;
    return !failed_;
}

bool OutputFile::close() {
    if (fd_ < 0) return !failed_;
    flush();
    if (::close(fd_) != 0) failed_ = true;
    fd_ = -1;
    return !failed_;
}

void OutputFile::release_lock() {
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
}

CopyResult copy_whole_file(InputFile& in, OutputFile& out, void (*progress)()) {
    if (!out.flush()) return CopyResult::write_failed;
    uint64_t done = 0;
    const uint64_t size = in.size();
    constexpr size_t piece = 1 << 20;
    // The kernel copies without passing the bytes through the program; a
    // file system or file that cannot do that is copied by reads and writes.
    while (done < size && size != UINT64_MAX) {
        loff_t from = static_cast<loff_t>(done);
        size_t want = static_cast<size_t>(std::min<uint64_t>(piece, size - done));
        ssize_t n = ::copy_file_range(in.descriptor(), &from, out.descriptor(), nullptr, want, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT)) return CopyResult::write_failed;
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
        progress();
    }
    std::vector<char> buffer(piece);
    while (done < size) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(piece, size - done));
        ssize_t n = read_fully(in.descriptor(), buffer.data(), want, size == UINT64_MAX ? UINT64_MAX : done);
        if (n < 0) return CopyResult::read_failed;
        if (n == 0) break;
        out.write(buffer.data(), static_cast<size_t>(n));
        if (!out.flush()) return CopyResult::write_failed;
        done += static_cast<uint64_t>(n);
        progress();
    }
    return out.close() ? CopyResult::copied : CopyResult::write_failed;
}

bool file_exists(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void delete_file(const std::string& name) { ::unlink(name.c_str()); }

bool same_file(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void delete_unlocked_temp(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        // A dangling link or an unreadable file: nobody can be writing it
        // through our lock, so it goes.
        if (errno != ENOENT) ::unlink(name.c_str());
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(name.c_str());
    ::close(fd);
}

}  // namespace platform
