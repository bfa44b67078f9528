#include "index/file_chunks.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/tuning.h"
#include "core/constants.h"
#include "core/fatal_error.h"
#include "platform/threads.h"

namespace {

constexpr size_t read_size = 64 * 1024;

}  // namespace

uint64_t chunk_bytes() { return tuning().chunk_bytes; }

size_t chunk_count(const platform::InputFile& file) {
    return static_cast<size_t>((file.size() + chunk_bytes() - 1) / chunk_bytes());
}

bool chunked_pass_applies(const platform::InputFile& file) {
    return platform::threads::available() > 1 && file.is_open() && file.size() != UINT64_MAX &&
           file.size() > chunk_bytes();
}

ChunkLines::ChunkLines(const platform::InputFile& file)
    : file_(file), size_(file.size()), buffer_(read_size + platform::copy_alignment) {}

bool ChunkLines::fill_from(uint64_t position) {
    buffer_pos_ = position;
    head_ = tail_ = 0;
    shift_ = platform::aligned_shift(buffer_.data(), position);
    return refill_keeping_tail();
}

// Reads on after the valid bytes, into the room left behind them.
bool ChunkLines::refill_keeping_tail() {
    const uint64_t from = buffer_pos_ + tail_;
    if (from >= size_) return false;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(read_size - tail_, size_ - from));
    const int64_t n = file_.read_block_at(from, data() + tail_, want);
    if (n < 0) {
        error_ = errno;
        failed_ = true;
        return false;
    }
    if (static_cast<size_t>(n) < want) {
        cut_short_ = true;
        return false;
    }
    tail_ += want;
    return true;
}

void ChunkLines::start(uint64_t begin, uint64_t end) {
    interrupted_ = false;
    end_ = std::min(end, size_);
    head_ = tail_ = 0;
    buffer_pos_ = begin;
    if (begin == 0 || begin >= end_) {
        if (begin >= end_) buffer_pos_ = end_;
        return;
    }
    // The first line of the chunk follows the first line feed at or after
    // the byte before it.
    if (!fill_from(begin - 1)) {
        buffer_pos_ = end_;
        return;
    }
    for (;;) {
        const void* lf = std::memchr(data(), '\n', tail_);
        if (lf != nullptr) {
            head_ = static_cast<size_t>(static_cast<const char*>(lf) - data()) + 1;
            return;
        }
        // A line feed past the chunk's end would start no line of it.
        if (buffer_pos_ + tail_ >= end_ || !fill_from(buffer_pos_ + tail_)) {
            buffer_pos_ = end_;
            head_ = tail_ = 0;
            return;
        }
    }
}

bool ChunkLines::next(ChunkLine& line) {
    if (failed_ || cut_short_) return false;
    // A chunk of very short lines takes a while: the stop is looked at for
    // every line, not only between chunks.
    if (stop_ != nullptr && stop_->load(std::memory_order_relaxed)) {
        interrupted_ = true;
        return false;
    }
    uint64_t position = buffer_pos_ + head_;
    if (position >= end_) return false;
    if (head_ == tail_ && !fill_from(position)) return false;
    size_t searched = head_;
    for (;;) {
        const char* start = data() + head_;
        const void* lf = std::memchr(data() + searched, '\n', tail_ - searched);
        if (lf != nullptr) {
            const size_t n = static_cast<size_t>(static_cast<const char*>(lf) - start) + 1;
            line = {position, n, true, start, n};
            head_ += n;
            return true;
        }
        if (buffer_pos_ + tail_ >= size_) {
            const size_t n = tail_ - head_;
            line = {position, n, false, start, n};
            head_ = tail_;
            return true;
        }
        if (head_ == 0 && tail_ == read_size) break;  // longer than the buffer
        // Moves the start of the line to the front and reads on behind it.
        const size_t kept = tail_ - head_;
        buffer_pos_ += head_;
        shift_ = platform::aligned_shift(buffer_.data(), buffer_pos_);
        std::memmove(data(), start, kept);
        head_ = 0;
        tail_ = kept;
        searched = kept;
        if (!refill_keeping_tail()) return false;
    }
    // A line longer than the buffer: its first bytes are kept aside and the
    // rest is read through until its line feed.
    std::memcpy(long_head_, data(), head_reach);
    uint64_t length = tail_;
    for (;;) {
        if (!fill_from(buffer_pos_ + tail_)) {
            if (failed_ || cut_short_) return false;
            line = {position, length, false, long_head_, head_reach};
            buffer_pos_ = size_;
            head_ = tail_ = 0;
            return true;
        }
        const void* lf = std::memchr(data(), '\n', tail_);
        if (lf != nullptr) {
            const size_t n = static_cast<size_t>(static_cast<const char*>(lf) - data()) + 1;
            line = {position, length + n, true, long_head_, head_reach};
            head_ = n;
            return true;
        }
        length += tail_;
    }
}

PassResult run_chunked_pass(const platform::InputFile& file,
                         const std::function<bool(size_t, ChunkLines&)>& per_chunk,
                         const std::function<bool()>& keep_going) {
    const size_t chunks = chunk_count(file);
    const uint64_t bytes = chunk_bytes();
    std::atomic<size_t> next_chunk {0};  // taken by every worker, in ascending order
    // Set by the calling thread's keep_going or by a worker that ends the
    // pass; read by every worker and its lines.
    std::atomic<bool> stop {false};
    // Set by the worker that meets it; read once the pass is done.
    std::atomic<bool> failed {false};
    std::atomic<int> error {0};
    std::atomic<bool> cut_short {false};
    const unsigned workers =
        static_cast<unsigned>(std::min<size_t>(platform::threads::available(), chunks));
    bool stopped_here = false;  // the calling thread's
    platform::threads::run(
        workers,
        [&](unsigned) {
            ChunkLines lines(file);
            lines.stop_on(&stop);
            for (;;) {
                if (stop.load(std::memory_order_relaxed)) return;
                const size_t chunk = next_chunk.fetch_add(1);
                if (chunk >= chunks) return;
                lines.start(chunk * bytes, (chunk + 1) * bytes);
                const bool go_on = per_chunk(chunk, lines);
                if (lines.failed() && !failed.exchange(true)) error = lines.error();
                if (lines.cut_short()) cut_short = true;
                if (!go_on || lines.failed() || lines.cut_short()) {
                    stop = true;
                    return;
                }
            }
        },
        [&] {
            if (!stopped_here && !keep_going()) {
                stopped_here = true;
                stop = true;
            }
        });
    if (failed) return {PassEnd::failed, error.load()};
    if (cut_short) return {PassEnd::changed};
    if (stopped_here || stop) return {PassEnd::stopped};
    // Lines past the size seen at open, or fewer bytes than it: the plain
    // reader says what the file holds now.
    if (!file.unchanged_since_open()) return {PassEnd::changed};
    return {PassEnd::done};
}

void raise_failed_read(const platform::InputFile& file, int code) {
    abort_with_error(error::disk_failure, file.name(), failed_on(file.name(), code));
}
