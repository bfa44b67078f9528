#include "platform/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {

// The fault hook: counts, and the call of each kind that is to fail.
// Atomic: the chunked passes read one file on several threads at once.
struct Faults {
    std::atomic<bool> armed {false};
    std::atomic<uint64_t> counts[faults::call_kinds] = {};
    std::atomic<uint64_t> fail_at[faults::call_kinds] = {};
    std::atomic<int> error_number[faults::call_kinds] = {};
};
Faults hook;

// True when this call is to fail; errno is then set.
bool injected(faults::Call call) {
    if (!hook.armed.load(std::memory_order_relaxed)) return false;
    const int k = static_cast<int>(call);
    const uint64_t count = ++hook.counts[k];
    uint64_t due = hook.fail_at[k].load();
    if (due == 0 || count != due || !hook.fail_at[k].compare_exchange_strong(due, 0)) return false;
    errno = hook.error_number[k];
    return true;
}

using faults::Call;

int sys_open(const char* name, int flags, mode_t mode = 0) {
    return injected(Call::open) ? -1 : ::open(name, flags, mode);
}
ssize_t sys_read(int fd, char* out, size_t size) { return injected(Call::read) ? -1 : ::read(fd, out, size); }
ssize_t sys_pread(int fd, char* out, size_t size, off_t offset) {
    return injected(Call::positioned_read) ? -1 : ::pread(fd, out, size, offset);
}
ssize_t sys_write(int fd, const char* data, size_t size) {
    return injected(Call::write) ? -1 : ::write(fd, data, size);
}
int sys_fsync(int fd) {
    for (;;) {
        if (injected(Call::fsync)) return -1;
        int r = ::fsync(fd);
        if (r == 0 || errno != EINTR) return r;
    }
}
int sys_rename(const char* from, const char* to, unsigned flags) {
    if (injected(Call::rename)) return -1;
    return flags == 0 ? ::rename(from, to) : ::renameat2(AT_FDCWD, from, AT_FDCWD, to, flags);
}
// A close that fails has still released the descriptor.
int sys_close(int fd) {
    if (injected(Call::close)) {
        int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return ::close(fd);
}
ssize_t sys_copy(int from, loff_t* offset, int to, size_t size) {
    return injected(Call::copy) ? -1 : ::copy_file_range(from, offset, to, nullptr, size, 0);
}
void* sys_map(int fd, size_t size) {
    return injected(Call::map) ? MAP_FAILED : ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
}

// A write that wrote nothing reports no error; one cut short by a stopping
// signal reports none either.
int written_error(ssize_t n, int error_number) {
    if (n < 0) return error_number;
    return n == 0 ? ENOSPC : EINTR;
}

constexpr size_t read_buffer_size = 256 * 1024;
constexpr size_t write_buffer_size = 256 * 1024;
constexpr char end_of_file_mark = 0x1A;

// offset UINT64_MAX reads sequentially (a pipe or a device).
ssize_t read_fully(int fd, char* out, size_t size, uint64_t offset) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = offset == UINT64_MAX
                        ? sys_read(fd, out + done, size - done)
                        : sys_pread(fd, out + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

// A mapped file that shrinks under the program raises SIGBUS on access to
// the pages past its new end; the access then fails like a read instead of
// ending the program. The guard is volatile and fenced: the compiler would
// otherwise drop its setting as a store that nothing reads before it is
// cleared.
// One guard per thread: the merge reads the mapping on several at once, and
// the signal arrives on the thread whose access failed.
thread_local sigjmp_buf* volatile mapping_guard = nullptr;

void on_bus_error(int number) {
    if (mapping_guard != nullptr) siglongjmp(*mapping_guard, 1);
    std::signal(number, SIG_DFL);
    std::raise(number);
}

void install_bus_error_handler() {
    static bool installed = false;
    if (installed) return;
    struct sigaction sa {};
    sa.sa_handler = on_bus_error;
    sigemptyset(&sa.sa_mask);
    // Not blocked while handled, so the jump out needs no saved mask
    // (saving it would cost a system call per access).
    sa.sa_flags = SA_NODEFER;
    sigaction(SIGBUS, &sa, nullptr);
    installed = true;
}

// Runs access, which reads the mapping and nothing else; false when the
// file was cut short under it.
template <typename Access>
bool guarded(const Access& access) {
    sigjmp_buf guard;
    if (sigsetjmp(guard, 0) != 0) {
        mapping_guard = nullptr;
        return false;
    }
    mapping_guard = &guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    access();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    mapping_guard = nullptr;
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
        error_ = other.error_;
        seekable_ = other.seekable_;
        opened_size_ = other.opened_size_;
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapping_size_ = std::exchange(other.mapping_size_, 0);
    }
    return *this;
}

InputFile::~InputFile() { close(); }

void InputFile::map_for_positioned_reads() {
    unmap();
    struct stat st {};
    if (fd_ < 0 || !seekable_ || ::fstat(fd_, &st) != 0 || st.st_size <= 0) return;
    // Mapped as the file stands now; what lies beyond is read as before.
    const auto size = static_cast<size_t>(st.st_size);
    void* m = sys_map(fd_, size);
    if (m == MAP_FAILED) return;
    ::madvise(m, size, MADV_RANDOM);
    install_bus_error_handler();
    mapping_ = static_cast<const char*>(m);
    mapping_size_ = size;
}

void InputFile::unmap() {
    if (mapping_ != nullptr) ::munmap(const_cast<char*>(mapping_), static_cast<size_t>(mapping_size_));
    mapping_ = nullptr;
    mapping_size_ = 0;
}

bool InputFile::open(const std::string& name, bool require_regular) {
    close();
    // Non-blocking, so that opening a fifo never waits for a writer.
    int fd = sys_open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    error_ = fd < 0 ? errno : 0;
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        error_ = errno;
    else if (require_regular && !S_ISREG(st.st_mode))
        error_ = S_ISDIR(st.st_mode) ? EISDIR : not_a_regular_file;
    if (error_ != 0) {
        ::close(fd);
        return false;
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    fd_ = fd;
    name_ = name;
    seekable_ = S_ISREG(st.st_mode);
    size_ = seekable_ ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
    opened_size_ = seekable_ ? static_cast<uint64_t>(st.st_size) : 0;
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
    if (fd_ >= 0) sys_close(fd_);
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
    // Keeps nothing: callers copy a partial line out before refilling. Reads
    // until a read finds nothing, whatever size the file reported.
    buffer_pos_ += tail_;
    head_ = tail_ = 0;
    if (fd_ < 0) return false;
    ssize_t n = read_fully(fd_, buffer_.data(), buffer_.size(), seekable_ ? buffer_pos_ : UINT64_MAX);
    if (n < 0) {
        error_ = errno;
        failed_ = true;
        return false;
    }
    tail_ = static_cast<size_t>(n);
    return tail_ > 0;
}

namespace {

// Calls line_feed_at(position) for the line feeds among bytes[from, to), in
// order, until it returns false.
template <typename LineFeedAt>
void each_line_feed(const char* bytes, size_t from, size_t to, LineFeedAt line_feed_at) {
    size_t at = from;
#if defined(__SSE2__)
    // Sixteen bytes at a time: the line feeds among them, one by one.
    const __m128i line_feed = _mm_set1_epi8('\n');
    for (; at + 16 <= to; at += 16) {
        unsigned found = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at)), line_feed)));
        for (; found != 0; found &= found - 1)
            if (!line_feed_at(at + static_cast<size_t>(__builtin_ctz(found)))) return;
    }
#endif
    for (; at < to; ++at)
        if (bytes[at] == '\n' && !line_feed_at(at)) return;
}

}  // namespace

size_t InputFile::skip_short_lines(size_t most_bytes) {
    size_t line_start = head_;
    size_t lines = 0;
    // A line feed ends the line that starts at line_start; false once a
    // line is too long.
    each_line_feed(buffer_.data(), head_, tail_, [&](size_t position) {
        if (position + 1 - line_start > most_bytes) return false;
        ++lines;
        line_start = position + 1;
        return true;
    });
    head_ = line_start;
    return lines;
}

size_t InputFile::append_lines(std::vector<char>& text, std::vector<size_t>& ends, size_t most_lines,
                               size_t text_limit) {
    const char* bytes = buffer_.data();
    size_t line_start = head_;
    size_t lines = 0;
    each_line_feed(bytes, head_, tail_, [&](size_t position) {
        if (lines >= most_lines || text.size() >= text_limit) return false;
        // As next_line gives it: the line feed, and a carriage return
        // before it, are not the line's text.
        size_t size = position - line_start;
        if (size > 0 && bytes[position - 1] == '\r') --size;
        text.insert(text.end(), bytes + line_start, bytes + line_start + size);
        ends.push_back(text.size());
        ++lines;
        line_start = position + 1;
        return true;
    });
    head_ = line_start;
    return lines;
}

bool InputFile::next_line(LineView& line, size_t keep) {
    line = LineView {};
    if (head_ == tail_ && !fill()) {
        eof_ = true;
        return false;
    }
    const char* start = buffer_.data() + head_;
    const void* lf = std::memchr(start, '\n', tail_ - head_);
    if (lf != nullptr) {
        size_t n = static_cast<size_t>(static_cast<const char*>(lf) - start) + 1;
        line.data = start;
        line.size = std::min(n, keep);
        line.length = n;
        line.has_line_feed = true;
        head_ += n;
        return true;
    }
    // The line runs past the buffer: its head is gathered in the spill
    // buffer, the rest only counted.
    size_t n = tail_ - head_;
    spill_.assign(start, start + std::min(n, keep));
    line.length = n;
    char last = start[n - 1];
    head_ = tail_;
    while (fill()) {
        start = buffer_.data();
        lf = std::memchr(start, '\n', tail_);
        n = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : tail_;
        if (spill_.size() < keep) spill_.insert(spill_.end(), start, start + std::min(n, keep - spill_.size()));
        line.length += n;
        last = start[n - 1];
        head_ = n;
        if (lf != nullptr) {
            line.data = spill_.data();
            line.size = spill_.size();
            line.has_line_feed = true;
            return true;
        }
    }
    eof_ = true;
    if (seekable_ && !failed_ && last == end_of_file_mark) {
        --line.length;
        if (spill_.size() > line.length) spill_.pop_back();
        if (line.length == 0) return false;
    }
    line.data = spill_.data();
    line.size = spill_.size();
    return true;
}

namespace {

// A positioned read's bytes in out: cut after the first line feed; a final
// 0x1A mark left out when the read met the end of the file. Stores the
// terminator and returns the length.
size_t end_line_read(char* out, size_t got, bool met_end) {
    const void* lf = std::memchr(out, '\n', got);
    if (lf != nullptr)
        got = static_cast<size_t>(static_cast<const char*>(lf) - out) + 1;
    else if (met_end && got > 0 && out[got - 1] == end_of_file_mark)
        --got;
    out[got] = '\0';
    return got;
}

}  // namespace

size_t InputFile::read_line_at(uint64_t offset, char* out, size_t max_chars) {
    int error = 0;
    const size_t got = read_line_at(offset, out, max_chars, error);
    if (error != 0) {
        error_ = error;
        failed_ = true;
    }
    return got;
}

size_t InputFile::read_line_at(uint64_t offset, char* out, size_t max_chars, int& error) const {
    out[0] = '\0';
    if (fd_ < 0 || !seekable_ || max_chars == 0) return 0;
    size_t got = 0;
    bool met_end = false;
    if (mapping_ != nullptr && offset < mapping_size_ && max_chars < mapping_size_ - offset) {
        // Some byte of the mapping follows the request: the end of the file
        // is not met.
        if (!guarded([&] { std::memcpy(out, mapping_ + offset, max_chars); })) {
            error = EIO;  // the file shrank under its mapping
            out[0] = '\0';
            return 0;
        }
        got = max_chars;
    } else {
        // One byte more than asked for (out holds it, before the
        // terminator) tells whether the read met the end of the file.
        ssize_t n = read_fully(fd_, out, max_chars + 1, offset);
        if (n < 0) {
            error = errno;
            out[0] = '\0';
            return 0;
        }
        got = static_cast<size_t>(n);
        met_end = got <= max_chars;
        got = std::min(got, max_chars);
    }
    return end_line_read(out, got, met_end);
}

int InputFile::descriptor_of_its_own() const {
    if (fd_ < 0 || !seekable_) return -1;
    // Opened again through the descriptor, not the name: the same file
    // whatever the name now leads to.
    const std::string path = "/proc/self/fd/" + std::to_string(fd_);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat own {};
    struct stat file {};
    if (::fstat(fd, &own) != 0 || ::fstat(fd_, &file) != 0 || own.st_dev != file.st_dev || own.st_ino != file.st_ino) {
        ::close(fd);
        return -1;
    }
    return fd;
}

LineWindow::~LineWindow() {
    if (own_fd_ >= 0) ::close(own_fd_);
}

size_t LineWindow::read_line_at(uint64_t offset, char* out, size_t max_chars, int& error) {
    out[0] = '\0';
    if (max_chars == 0) return 0;
    size_t stored = 0;
    // The window serves the lines that start in it (or where the file
    // ended with it) and that it holds whole.
    if (filled_ && offset >= start_ && offset <= start_ + length_ &&
        InputFile::line_in_block(window_, start_, length_, window_bytes, offset, out, max_chars, stored))
        return stored;
    filled_ = false;
    // Longer than any line the merge asks for: read directly.
    if (max_chars + 1 > window_bytes) return file_.read_line_at(offset, out, max_chars, error);
    if (!own_fd_tried_) {
        own_fd_tried_ = true;
        own_fd_ = file_.descriptor_of_its_own();
    }
    const int64_t n = own_fd_ >= 0 ? read_fully(own_fd_, window_, window_bytes, offset)
                                   : file_.read_block_at(offset, window_, window_bytes);
    if (n < 0) {
        error = errno;
        return 0;
    }
    start_ = offset;
    length_ = static_cast<size_t>(n);
    filled_ = true;
    // Filled at the line, it holds the byte after it or ends with the file.
    InputFile::line_in_block(window_, start_, length_, window_bytes, offset, out, max_chars, stored);
    return stored;
}

bool InputFile::line_in_block(const char* block, uint64_t block_offset, size_t got, size_t asked, uint64_t offset,
                              char* out, size_t max_chars, size_t& stored) {
    out[0] = '\0';
    stored = 0;
    if (max_chars == 0) return true;
    const uint64_t block_end = block_offset + got;
    const size_t there = offset >= block_offset && offset < block_end ? static_cast<size_t>(block_end - offset) : 0;
    const bool met_end = there <= max_chars;
    // Short of the byte after the request, only the file's end may stop it.
    if (met_end && got == asked) return false;
    const size_t n = std::min(there, max_chars);
    if (n > 0) std::memcpy(out, block + (offset - block_offset), n);
    stored = end_line_read(out, n, met_end);
    return true;
}

bool InputFile::cut_short() const {
    struct stat st {};
    if (fd_ < 0 || !seekable_ || ::fstat(fd_, &st) != 0) return false;
    return static_cast<uint64_t>(st.st_size) < std::max(opened_size_, mapping_size_);
}

void InputFile::prefetch_lines(const uint64_t* offsets, size_t count) {
    if (mapping_ == nullptr) return;
    const char* const mapping = mapping_;
    const uint64_t size = mapping_size_;
    // One guard for the whole set: setting it costs more than a touch.
    bool intact = guarded([&] {
        for (size_t k = 0; k < count; ++k) {
            const uint64_t offset = offsets[k];
            if (offset < size && size - offset >= 128) {
                (void)*reinterpret_cast<const volatile unsigned char*>(mapping + offset);
                (void)*reinterpret_cast<const volatile unsigned char*>(mapping + offset + 64);
            }
        }
    });
    if (!intact) {
        error_ = EIO;
        failed_ = true;
    }
}

int64_t InputFile::read_block_at(uint64_t offset, char* out, size_t size) const {
    if (fd_ < 0 || !seekable_) {
        errno = EBADF;
        return -1;
    }
    return read_fully(fd_, out, size, offset);
}

bool InputFile::unchanged_since_open() const {
    struct stat st {};
    return fd_ >= 0 && seekable_ && ::fstat(fd_, &st) == 0 && static_cast<uint64_t>(st.st_size) == opened_size_;
}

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
        if (::fstat(fd, &st) != 0 || ((st.st_mode & 07777) != 0600 && ::fchmod(fd, 0600) != 0)) {
            error_ = errno;
            ::unlink(name.c_str());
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
    ::sync_file_range(fd_, static_cast<off_t>(written_out_), static_cast<off_t>(written_ - written_out_),
                      SYNC_FILE_RANGE_WRITE);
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
    return created_ && ::stat(name.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == device_ &&
           static_cast<uint64_t>(st.st_ino) == inode_;
}

bool OutputFile::still_at_its_name() const {
    struct stat st {};
    return created_ && ::lstat(name_.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == device_ &&
           static_cast<uint64_t>(st.st_ino) == inode_;
}

void OutputFile::remove_created() {
    if (still_at_its_name()) ::unlink(name_.c_str());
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

CopyResult copy_whole_file(int from, uint64_t size, OutputFile& out, void (*progress)()) {
    if (!out.flush()) return CopyResult::write_failed;
    uint64_t done = 0;
    constexpr size_t piece = 1 << 20;
    // The kernel copies without passing the bytes through the program; a
    // file system or file that cannot do that is copied by reads and writes.
    while (done < size) {
        loff_t at = static_cast<loff_t>(done);
        size_t want = static_cast<size_t>(std::min<uint64_t>(piece, size - done));
        ssize_t n = sys_copy(from, &at, out.descriptor(), want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == ENOSPC || errno == EFBIG || errno == EDQUOT || errno == EIO)) {
            out.error_ = errno;
            return CopyResult::write_failed;
        }
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
        progress();
    }
    std::vector<char> buffer(piece);
    while (done < size) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(piece, size - done));
        ssize_t n = read_fully(from, buffer.data(), want, done);
        if (n <= 0) {
            if (n == 0) errno = EIO;  // the file is the run's own: it cannot end early
            return CopyResult::read_failed;
        }
        out.write(buffer.data(), static_cast<size_t>(n));
        if (!out.flush()) return CopyResult::write_failed;
        done += static_cast<uint64_t>(n);
        progress();
    }
    return CopyResult::copied;
}

std::string error_text(int code) {
    if (code == not_a_regular_file) return "Not a regular file";
    return std::strerror(code);
}

bool file_exists(const std::string& name) {
    int fd = sys_open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    sys_close(fd);
    return true;
}

namespace {

std::string directory_of(const std::string& name) {
    size_t slash = name.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return name.substr(0, slash);
}

// A rename is on disk only once its directory is.
void sync_directory(const std::string& name) {
    int fd = sys_open(directory_of(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    sys_fsync(fd);
    sys_close(fd);
}

mode_t new_file_mode() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

// Gives the temporary file the mode and owner the output must have, and
// tells whether it has them now (a group the user is not in, say, is not
// given).
bool take_mode_and_owner(int fd, mode_t mode, uid_t uid, gid_t gid) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if ((st.st_uid != uid || st.st_gid != gid) && ::fchown(fd, uid, gid) != 0) return false;
    if (::fchmod(fd, mode) != 0 || ::fstat(fd, &st) != 0) return false;
    return st.st_uid == uid && st.st_gid == gid && (st.st_mode & 07777) == mode;
}

// The rename of the atomic replace; false when that way is not open, and
// the output is then written in place.
bool rename_over(OutputFile& temp, const std::string& output) {
    const int fd = temp.descriptor();
    struct stat own {};
    if (::fstat(fd, &own) != 0) return false;
    std::string target = output;
    struct stat st {};
    unsigned flags = 0;
    if (::lstat(output.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            char real[PATH_MAX];
            // A dangling link is followed by the open of the copy in place.
            if (::realpath(output.c_str(), real) == nullptr || ::stat(real, &st) != 0) return false;
            target = real;
        }
        if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_dev != own.st_dev) return false;
        // Extended attributes (an access list, say) would not come along; a
        // file system without them reports an error, which means none.
        if (::listxattr(target.c_str(), nullptr, 0) > 0) return false;
        if (!take_mode_and_owner(fd, st.st_mode & 07777, st.st_uid, st.st_gid)) return false;
    } else if (errno == ENOENT) {
        if (!take_mode_and_owner(fd, new_file_mode(), own.st_uid, own.st_gid)) return false;
        flags = RENAME_NOREPLACE;  // a file that appears meanwhile is not replaced unasked
    } else {
        return false;
    }
    if (!temp.still_at_its_name() || sys_rename(temp.name().c_str(), target.c_str(), flags) != 0) {
        ::fchmod(fd, 0600);
        return false;
    }
    temp.forget_created();
    sync_directory(target);
    return true;
}

}  // namespace

bool output_writable(const std::string& name) {
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        if (errno != ENOENT) return false;
        // A dangling link: the open at the end creates the file it names,
        // and tells then.
        if (::lstat(name.c_str(), &st) == 0) return true;
        const std::string dir = directory_of(name);
        if (::stat(dir.c_str(), &st) != 0) return false;
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        return ::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    }
    if (S_ISFIFO(st.st_mode)) return ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) == 0;
    int fd = sys_open(name.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    sys_close(fd);
    return true;
}

ReplaceResult replace_output(OutputFile& temp, const std::string& output, void (*progress)(), bool (*stop)(),
                             int& error) {
    error = 0;
    if (!temp.flush()) {
        error = temp.error();
        return ReplaceResult::temp_failed;
    }
    const int from = temp.descriptor();
    struct stat own {};
    if (::fstat(from, &own) != 0 || sys_fsync(from) != 0) {
        error = errno;
        return ReplaceResult::temp_failed;
    }
    // The output must be writable by the user, whichever way it is replaced.
    if (!output_writable(output)) {
        error = errno;
        return ReplaceResult::output_not_opened;
    }
    if (rename_over(temp, output)) return ReplaceResult::replaced;

    int fd = -1;
    for (;;) {
        // Blocks on a fifo until its reader comes.
        fd = sys_open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EINTR) break;
        if (stop()) return ReplaceResult::stopped_before_writing;
    }
    if (fd < 0) {
        error = errno;
        return ReplaceResult::output_not_opened;
    }
    OutputFile out;
    out.adopt(fd, output);
    // Only a fifo or a device can make a write wait for long.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) out.stop_when(stop);
    switch (copy_whole_file(from, static_cast<uint64_t>(own.st_size), out, progress)) {
    case CopyResult::read_failed: error = errno; return ReplaceResult::temp_failed;
    case CopyResult::write_failed:
        error = out.error();
        return out.stopped() ? ReplaceResult::stopped_while_writing : ReplaceResult::output_failed;
    case CopyResult::copied: break;
    }
    // A fifo or a device cannot be flushed to disk, and needs not be.
    if (sys_fsync(out.descriptor()) != 0 && errno != EINVAL && errno != EROFS) {
        error = errno;
        out.close();
        return ReplaceResult::output_failed;
    }
    if (!out.close()) {
        error = out.error();
        return ReplaceResult::output_failed;
    }
    temp.remove_created();
    return ReplaceResult::replaced;
}

namespace faults {

void make_fail(Call call, uint64_t nth, int error_number) {
    const int k = static_cast<int>(call);
    hook.fail_at[k] = hook.counts[k] + (nth == 0 ? 1 : nth);
    hook.error_number[k] = error_number;
    hook.armed = true;
}

uint64_t calls(Call call) { return hook.counts[static_cast<int>(call)]; }

void reset() {
    hook.armed = false;
    for (int k = 0; k < call_kinds; ++k) {
        hook.counts[k] = 0;
        hook.fail_at[k] = 0;
        hook.error_number[k] = 0;
    }
}

}  // namespace faults

}  // namespace platform
