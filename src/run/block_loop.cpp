#include "run/block_loop.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "core/tuning.h"
#include "platform/threads.h"
#include "run/line_output.h"

namespace {

// Blocks small enough that ESC drops little and the ring stays small.
constexpr size_t block_text_bytes = 256 * 1024;
// The calling thread looks at the keyboard and the signals at least this
// often while it waits for a block.
constexpr int wait_ms = 4;
// Blocks in the ring for each thread that merges, and more for the calling
// thread to fill and write while they merge.
constexpr size_t ring_blocks_per_worker = 2;
constexpr size_t ring_blocks_beside = 2;

class Pipeline {
public:
    Pipeline(RunState& rs, const MakeBlockMerger& make_merger, unsigned workers, size_t lines)
        : rs_(rs), make_merger_(make_merger), lines_(tuning().block_lines != 0 ? tuning().block_lines : lines),
          ring_(workers * ring_blocks_per_worker + ring_blocks_beside), done_(ring_.size(), false) {
        for (LineBlock& b : ring_) {
            b.keep_counts = rs.settings.display_type != display_minimal;
            b.numbers = rs.report.numbers();
            b.stop = &stopping_;
        }
    }

    // A worker: merges the blocks in the order they were filled.
    void work() {
        // Without one (no memory for it) the blocks it takes fail as a
        // merge without memory does.
        std::unique_ptr<LineBlockMerger> merger;
        try {
            merger = make_merger_();
        } catch (const std::bad_alloc&) {
        }
        for (;;) {
            size_t slot;
            {
                std::unique_lock<std::mutex> lock(m_);
                work_cv_.wait(lock, [&] { return closing_ || taken_ < filled_; });
                if (closing_ || taken_ == filled_) return;
                slot = taken_++ % ring_.size();
            }
            merge_block(merger.get(), ring_[slot]);
            std::lock_guard<std::mutex> lock(m_);
            done_[slot] = true;
            done_cv_.notify_one();
        }
    }

    void close() {
        stopping_.store(true, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(m_);
        closing_ = true;
        work_cv_.notify_all();
    }

    // The calling thread's part: read, hand over, write; started workers.
    void run(unsigned started) {
        const std::unique_ptr<LineBlockMerger> own = make_merger_();
        for (;;) {
            if (rs_.progress().stop_requested()) break;
            if (!write_finished()) break;
            // Every line before a long one is written: it goes next, alone.
            if (long_line_waits() && written_ == filled_) {
                write_long_line();
                if (rs_.abort_requested) break;
            }
            fill_free_blocks();
            if (rs_.abort_requested) break;
            // Only this thread moves filled_ and written_.
            if (written_ == filled_ && input_ended_ && !long_line_waits()) break;
            if (started == 0) {
                // Nobody else works: the calling thread merges.
                merge_next_here(*own);
                continue;
            }
            std::unique_lock<std::mutex> lock(m_);
            done_cv_.wait_for(lock, std::chrono::milliseconds(wait_ms),
                              [&] { return written_ < filled_ && done_[written_ % ring_.size()]; });
        }
        close();
    }

    bool read_found_nothing() const { return read_found_nothing_; }

    // Raises what went wrong, once no worker reads the scan file any more:
    // the fatal error closes it.
    void raise_error() const { raise_merge_error(rs_, error_); }

private:
    static void merge_block(LineBlockMerger* merger, LineBlock& block) {
        try {
            if (merger == nullptr) throw std::bad_alloc();
            merger->merge(block);
        } catch (const std::bad_alloc&) {
            block.error = LineBlock::no_memory_error;
        }
    }

    // Takes the next block nobody has taken and merges it here.
    bool merge_next_here(LineBlockMerger& own) {
        size_t slot;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (taken_ == filled_) return false;
            slot = taken_++ % ring_.size();
        }
        merge_block(&own, ring_[slot]);
        std::lock_guard<std::mutex> lock(m_);
        done_[slot] = true;
        return true;
    }

    // A line longer than a block's text is merged and written on this
    // thread, held once: the reader's room becomes the line buffer.
    void write_long_line() {
        rs_.line_buffer.adopt_line(long_line_, long_line_size_, long_line_has_line_feed_);
        std::vector<char>().swap(long_line_);
        long_line_size_ = 0;
        merge_current_line(rs_, -1);
        rs_.line_buffer = LineBuffer {};
    }
    bool long_line_waits() const { return long_line_size_ > 0; }

    // Reads lines into the free blocks, hands each over when full; stops
    // before a long line, which waits for the blocks before it.
    void fill_free_blocks() {
        while (!input_ended_ && !rs_.abort_requested && !long_line_waits()) {
            {
                std::lock_guard<std::mutex> lock(m_);
                if (filled_ - written_ == ring_.size()) return;
            }
            LineBlock& block = ring_[filled_ % ring_.size()];
            block.clear_input();
            platform::LineView line;
            while (block.lines() < lines_ && block.text.size() < block_text_bytes) {
                if (!rs_.input_stream.next_line(line)) {
                    read_found_nothing_ = true;
                    input_ended_ = true;
                    break;
                }
                if (rs_.progress().stop_requested()) return;
                if (line.size > block_text_bytes && rs_.input_stream.take_line(long_line_)) {
                    long_line_size_ = line.size;
                    long_line_has_line_feed_ = line.has_line_feed;
                    if (rs_.input_stream.eof()) input_ended_ = true;
                    break;
                }
                block.add_input_line(line.data, line.size, line.has_line_feed);
                if (rs_.input_stream.eof()) {
                    input_ended_ = true;
                    break;
                }
            }
            if (block.lines() == 0) return;
            block.first_line = next_line_;
            next_line_ += block.lines();
            std::lock_guard<std::mutex> lock(m_);
            done_[filled_ % ring_.size()] = false;
            ++filled_;
            work_cv_.notify_one();
        }
    }

    // Writes the merged blocks that are next in line; false when the run
    // stopped meanwhile.
    bool write_finished() {
        for (;;) {
            size_t slot;
            {
                std::lock_guard<std::mutex> lock(m_);
                if (written_ == filled_ || !done_[written_ % ring_.size()]) return true;
                slot = written_ % ring_.size();
            }
            LineBlock& block = ring_[slot];
            if (block.error != 0) {
                error_ = block.error;
                return false;
            }
            write_merged_block(rs_, block);
            give_back_big_room(block);
            if (rs_.temp_stream.failed()) {
                error_ = temp_write_error;
                return false;
            }
            if (rs_.abort_requested) return false;
            std::lock_guard<std::mutex> lock(m_);
            ++written_;
        }
    }

    RunState& rs_;  // the calling thread's alone
    const MakeBlockMerger& make_merger_;
    const size_t lines_;  // of a block
    // A block is filled and written by the calling thread, merged by the one
    // that took it, between the two under m_.
    std::vector<LineBlock> ring_;
    std::vector<bool> done_;  // by slot: set by the merging thread, cleared by the filling one, under m_
    // Blocks by number: filled_ handed over, taken_ begun, written_ out.
    // filled_ and written_ are moved by the calling thread, taken_ by every
    // thread; all three under m_.
    size_t filled_ = 0;
    // --report: the number of the next block's first line (this thread's).
    uint64_t next_line_ = 1;
    size_t taken_ = 0;
    size_t written_ = 0;
    bool closing_ = false;  // set by close(), read by the workers, under m_
    // Set by close(); read by the merges, which may then leave their block.
    std::atomic<bool> stopping_ {false};
    std::mutex m_;
    std::condition_variable work_cv_;
    std::condition_variable done_cv_;
    // The calling thread's alone.
    bool input_ended_ = false;
    bool read_found_nothing_ = false;
    int error_ = 0;
    // A long line read, its room taken from the reader, waiting for the
    // blocks before it.
    std::vector<char> long_line_;
    size_t long_line_size_ = 0;
    bool long_line_has_line_feed_ = false;
};

}  // namespace



bool merge_input_in_blocks(RunState& rs, const MakeBlockMerger& make_merger, unsigned workers, size_t lines) {
    Pipeline pipeline(rs, make_merger, workers, lines);
    platform::threads::run_beside(
        workers, [&](unsigned) { pipeline.work(); }, [&](unsigned started) { pipeline.run(started); },
        [&] { pipeline.close(); });
    pipeline.raise_error();
    return pipeline.read_found_nothing();
}
