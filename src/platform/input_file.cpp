#include "platform/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <utility>

#include "platform/mapping_guard.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {

constexpr size_t read_buffer_size = 256 * 1024;
constexpr char end_of_file_mark = 0x1A;

}  // namespace

InputFile::InputFile(InputFile&& other) noexcept { *this = std::move(other); }

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        name_ = std::move(other.name_);
        size_ = other.size_;
        buffer_ = std::move(other.buffer_);
        shift_ = other.shift_;
        spill_ = std::move(other.spill_);
        spilled_ = std::exchange(other.spilled_, false);
        buffer_pos_ = other.buffer_pos_;
        head_ = other.head_;
        tail_ = other.tail_;
        eof_ = other.eof_;
        failed_ = other.failed_;
        error_ = other.error_;
        seekable_ = other.seekable_;
        opened_size_ = other.opened_size_;
        opened_modified_ = other.opened_modified_;
        opened_changed_ = other.opened_changed_;
        mapping_ = std::exchange(other.mapping_, nullptr);
        mapping_size_ = std::exchange(other.mapping_size_, 0);
    }
    return *this;
}

InputFile::~InputFile() { close(); }

void InputFile::map_for_positioned_reads() {
    unmap();
    struct stat st {};
    if (fd_ < 0 || !seekable_ || sys_fstat(fd_, st) != 0 || st.st_size <= 0) return;
    // Mapped as the file stands now; what lies beyond is read as before.
    const auto size = static_cast<size_t>(st.st_size);
    void* m = sys_map(fd_, size);
    if (m == MAP_FAILED) return;
    sys_advise(m, size, MADV_RANDOM);
    install_mapping_guard();
    mapping_ = static_cast<const char*>(m);
    mapping_size_ = size;
}

void InputFile::unmap() {
    if (mapping_ != nullptr) sys_unmap(mapping_, static_cast<size_t>(mapping_size_));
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
    if (sys_fstat(fd, st) != 0)
        error_ = errno;
    else if (require_regular && !S_ISREG(st.st_mode))
        error_ = S_ISDIR(st.st_mode) ? EISDIR : not_a_regular_file;
    if (error_ != 0) {
        sys_close(fd);
        return false;
    }
    int flags = sys_get_flags(fd);
    if (flags >= 0) sys_set_flags(fd, flags & ~O_NONBLOCK);
    fd_ = fd;
    name_ = name;
    seekable_ = S_ISREG(st.st_mode);
    size_ = seekable_ ? static_cast<uint64_t>(st.st_size) : UINT64_MAX;
    opened_size_ = seekable_ ? static_cast<uint64_t>(st.st_size) : 0;
    opened_modified_ = st.st_mtim;
    opened_changed_ = st.st_ctim;
    if (size_ != UINT64_MAX && size_ > 0) {
        char last = 0;
        if (read_fully(fd_, &last, 1, size_ - 1) == 1 && last == end_of_file_mark) --size_;
    }
    buffer_.resize(read_buffer_size + copy_alignment);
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
    shift_ = aligned_shift(buffer_.data(), buffer_pos_);
    ssize_t n = read_fully(fd_, bytes(), read_buffer_size, seekable_ ? buffer_pos_ : UINT64_MAX);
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
    // Sixteen bytes at a time, four of them at once: the line feeds among
    // them, one by one (lines are longer than 64 bytes, as a rule).
    const __m128i line_feed = _mm_set1_epi8('\n');
    auto mask_at = [&](size_t p) {
        return static_cast<uint64_t>(static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + p)), line_feed))));
    };
    for (; at + 64 <= to; at += 64) {
        uint64_t found = mask_at(at) | mask_at(at + 16) << 16 | mask_at(at + 32) << 32 | mask_at(at + 48) << 48;
        for (; found != 0; found &= found - 1)
            if (!line_feed_at(at + static_cast<size_t>(__builtin_ctzll(found)))) return;
    }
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
    each_line_feed(bytes(), head_, tail_, [&](size_t position) {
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
    const char* bytes = this->bytes();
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
    spilled_ = false;
    if (head_ == tail_ && !fill()) {
        eof_ = true;
        return false;
    }
    const char* start = bytes() + head_;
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
    // buffer, the rest only counted. A file that can be read again is
    // measured first and the part kept then read at once.
    const uint64_t line_start = buffer_pos_ + head_;
    const bool read_again = seekable_ && keep > tail_ - head_;
    size_t n = tail_ - head_;
    if (read_again)
        spill_.clear();
    else
        spill_.assign(start, start + std::min(n, keep));
    line.length = n;
    char last = start[n - 1];
    head_ = tail_;
    bool ended = true;
    while (fill()) {
        start = bytes();
        lf = std::memchr(start, '\n', tail_);
        n = lf ? static_cast<size_t>(static_cast<const char*>(lf) - start) + 1 : tail_;
        if (!read_again && spill_.size() < keep)
            spill_.insert(spill_.end(), start, start + std::min(n, keep - spill_.size()));
        line.length += n;
        last = start[n - 1];
        head_ = n;
        if (lf != nullptr) {
            line.has_line_feed = true;
            ended = false;
            break;
        }
    }
    if (ended) {
        eof_ = true;
        if (seekable_ && !failed_ && last == end_of_file_mark) --line.length;
    }
    if (read_again && !failed_) {
        const size_t kept = static_cast<size_t>(std::min<uint64_t>(line.length, keep));
        spill_.clear();
        spill_.reserve(kept + line_room_after);
        spill_.resize(kept);
        const ssize_t got = read_fully(fd_, spill_.data(), kept, line_start);
        if (got < 0) {
            error_ = errno;
            failed_ = true;
        }
        // A file cut short meanwhile gives what is left; the run finds the
        // change at its end.
        spill_.resize(got < 0 ? 0 : static_cast<size_t>(got));
    } else if (ended && spill_.size() > line.length) {
        spill_.pop_back();
    }
    if (line.length == 0) return false;
    line.data = spill_.data();
    line.size = spill_.size();
    spilled_ = true;
    return true;
}

bool InputFile::take_line(std::vector<char>& bytes) {
    if (!spilled_) return false;
    spilled_ = false;
    bytes.swap(spill_);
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
    const int fd = sys_open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat own {};
    struct stat file {};
    if (sys_fstat(fd, own) != 0 || sys_fstat(fd_, file) != 0 || own.st_dev != file.st_dev ||
        own.st_ino != file.st_ino) {
        sys_close(fd);
        return -1;
    }
    return fd;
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
    if (fd_ < 0 || !seekable_ || sys_fstat(fd_, st) != 0) return false;
    return static_cast<uint64_t>(st.st_size) < std::max(opened_size_, mapping_size_);
}

namespace {

bool same_time(const struct timespec& a, const struct timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

bool InputFile::changed_since_open() const {
    struct stat st {};
    if (fd_ < 0 || !seekable_ || sys_fstat(fd_, st) != 0) return false;
    return static_cast<uint64_t>(st.st_size) != opened_size_ || !same_time(st.st_mtim, opened_modified_) ||
           !same_time(st.st_ctim, opened_changed_);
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
    return fd_ >= 0 && seekable_ && sys_fstat(fd_, st) == 0 && static_cast<uint64_t>(st.st_size) == opened_size_;
}

LineWindow::~LineWindow() {
    if (own_fd_ >= 0) sys_close(own_fd_);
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

bool file_exists(const std::string& name) {
    int fd = sys_open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    sys_close(fd);
    return true;
}

}  // namespace platform
