// Passes over a scan or input file in pieces on several threads: the file is
// cut into chunks of bytes, every line belongs to the chunk in which it
// starts, and each chunk is read by positioned reads of its own. The caller
// puts the chunks' results together in chunk order, so the result is the one
// a single pass from the start gives.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/files.h"

// A line of a chunk: its position, its length with the line feed, and its
// first bytes (all of them, or at least head_reach).
struct ChunkLine {
    uint64_t offset = 0;
    uint64_t size = 0;
    bool has_line_feed = false;
    const char* head = nullptr;
    size_t head_size = 0;
};

class ChunkLines {
public:
    static constexpr size_t head_reach = 256;

    explicit ChunkLines(const platform::InputFile& file);
    // Starts on the lines that begin at positions begin .. end - 1.
    void start(uint64_t begin, uint64_t end);
    // The next such line; false when none is left or a read went wrong.
    bool next(ChunkLine& line);
    bool failed() const { return failed_; }
    // The errno of the failed read.
    int error() const { return error_; }
    // The pass was stopped while this chunk was read: its lines ended early.
    bool interrupted() const { return interrupted_; }
    // Ends the lines early once *stop is set.
    void stop_on(const std::atomic<bool>* stop) { stop_ = stop; }
    // The file ended before its size: it shrank during the pass.
    bool cut_short() const { return cut_short_; }

private:
    bool fill_from(uint64_t position);
    bool refill_keeping_tail();
    // The bytes read, at the alignment they have in the file.
    char* data() { return buffer_.data() + shift_; }

    const platform::InputFile& file_;
    uint64_t size_;
    std::vector<char> buffer_;
    size_t shift_ = 0;  // where in buffer_ the bytes read start
    char long_head_[head_reach];
    uint64_t buffer_pos_ = 0;  // file position of buffer_[0]
    size_t head_ = 0;          // next line's first byte in buffer_
    size_t tail_ = 0;          // end of valid bytes
    uint64_t end_ = 0;
    bool failed_ = false;
    int error_ = 0;
    bool cut_short_ = false;
    bool interrupted_ = false;
    const std::atomic<bool>* stop_ = nullptr;
};

// The chunk size (tuning's, or the default).
uint64_t chunk_bytes();

// Whether a pass over the file runs in chunks: more than one thread and
// more than one chunk of a regular file. The pass covers the size seen at
// open; a file that is not that size at its end (it grew or shrank) ends
// the pass as changed, and the caller then reads it with the plain reader,
// which reads to the end whatever it holds.
bool chunked_pass_applies(const platform::InputFile& file);
size_t chunk_count(const platform::InputFile& file);

enum class PassEnd { done, stopped, failed, changed };
struct PassResult {
    PassEnd end = PassEnd::done;
    int error = 0;  // after failed: the errno of the read
};

// Calls per_chunk(chunk, lines) for every chunk, the lines set on that
// chunk, on the worker threads, chunks taken in ascending order; once a
// chunk is begun, so are all before it, and its per_chunk is called even if
// the pass stops (so chunks may take turns in their order). The calling
// thread calls keep_going() every few milliseconds; false stops the pass:
// the chunks under way see their lines end (interrupted()) and no other
// chunk is begun. per_chunk may return false to stop it as well.
PassResult run_chunked_pass(const platform::InputFile& file,
                         const std::function<bool(size_t chunk, ChunkLines& lines)>& per_chunk,
                         const std::function<bool()>& keep_going);

// Ends the run on a failed read of the file: error 11 with its cause.
[[noreturn]] void raise_failed_read(const platform::InputFile& file, int code);

// How every chunked pass ends for its caller: a failed read ends the run; a
// file that changed under the pass returns false, for the plain pass to read
// what it holds now; a stopped pass calls stopped(), one that went through
// calls done(), and both return true.
template <typename Stopped, typename Done>
bool end_chunked_pass(const platform::InputFile& file, const PassResult& end, Stopped stopped, Done done) {
    switch (end.end) {
    case PassEnd::failed: raise_failed_read(file, end.error);
    case PassEnd::changed: return false;
    case PassEnd::stopped: stopped(); return true;
    case PassEnd::done: break;
    }
    done();
    return true;
}
