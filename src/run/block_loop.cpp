#include "run/block_loop.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <vector>

#include "match/line_groups.h"
#include "platform/threads.h"
#include "run/fatal.h"
#include "run/line_output.h"
#include "screen/main_screen.h"
#include "screen/spinner.h"

namespace {

// Blocks large enough that handing them over costs nothing beside their
// merge, small enough that ESC drops little and the ring stays small.
constexpr size_t default_block_lines = 2048;
constexpr size_t block_text_bytes = 256 * 1024;
size_t block_lines_setting = 0;
// A block that held a very long line gives its room back once written.
constexpr size_t kept_block_bytes = 4 * block_text_bytes;
// The calling thread looks at the keyboard and the signals at least this
// often while it waits for a block.
constexpr int wait_ms = 4;
// The output pane: its last row, and the rows that scroll.
constexpr int last_pane_row = 23;
constexpr size_t pane_rows = 14;

constexpr int temp_write_error = -100;

void write_merged(RunState& rs, const LineBlock& block) {
    RunCounters& c = rs.counters;
    if (!block.keep_counts) {
        rs.temp_stream.write(block.merged.data(), block.merged.size());
        c.lines_read += static_cast<uint32_t>(block.merged_ends.size());
        c.lines_analyzed += static_cast<uint32_t>(block.merged_ends.size());
        c.exact_matches += block.total.exact;
        c.fuzzy_matches += block.total.fuzzy;
        c.lines_written += block.total.written;
        return;
    }
    // On the screen every line shows with the statistics after it. A
    // line that scrolls out of the pane before the block's last line is
    // drawn is never on the screen (the grid is sent only from
    // show_activity): with 14 scrolls or more to come, the last 14 lines
    // alone are drawn, each after a scroll, which leaves the pane as
    // drawing every line does.
    rs.temp_stream.write(block.merged.data(), block.merged.size());
    const RunCounters before = c;
    const size_t lines = block.merged_ends.size();
    size_t first = 0;
    const size_t unscrolled = static_cast<size_t>(last_pane_row - rs.pane_row);
    if (lines >= unscrolled + pane_rows) {
        first = lines - pane_rows;
        rs.pane_row = last_pane_row;
    }
    for (size_t k = first; k < lines; ++k) {
        const size_t begin = k == 0 ? 0 : block.merged_ends[k - 1];
        echo_in_pane(block.merged.data() + begin, block.merged_ends[k] - begin - 2);
        c.lines_read = before.lines_read + static_cast<uint32_t>(k + 1);
        c.lines_analyzed = before.lines_analyzed + static_cast<uint32_t>(k + 1);
        c.exact_matches = before.exact_matches + block.after[k].exact;
        c.fuzzy_matches = before.fuzzy_matches + block.after[k].fuzzy;
        c.lines_written = before.lines_written + block.after[k].written;
        refresh_statistics();
        show_activity(2);
    }
}

// Raises a merge's error (0: none): the fatal error closes the scan file.
void raise_merge_error(const RunState& rs, int error) {
    if (error == 0) return;
    const platform::InputFile& scan = rs.scan_stream;
    if (error == LineBlock::no_memory_error) abort_with_error(2, "");
    if (error == LineBlock::cut_short_error) abort_with_error(11, scan.name());
    if (error == temp_write_error)
        abort_with_error(11, rs.temp_name, failed_on(rs.temp_name, rs.temp_stream.error()));
    abort_with_error(11, scan.name(), failed_on(scan.name(), error));
}

size_t block_lines() { return block_lines_setting != 0 ? block_lines_setting : default_block_lines; }

class Pipeline {
public:
    Pipeline(RunState& rs, const BlockSources& sources, unsigned workers)
        : rs_(rs), sources_(sources), ring_(workers * 2 + 2), done_(ring_.size(), false) {
        for (LineBlock& b : ring_) b.keep_counts = rs.settings.display_type != 0;
    }

    // A worker: merges the blocks in the order they were filled.
    void work() {
        BlockMerger merger(sources_);
        for (;;) {
            size_t slot;
            {
                std::unique_lock<std::mutex> lock(m_);
                work_cv_.wait(lock, [&] { return closing_ || taken_ < filled_; });
                if (closing_ || taken_ == filled_) return;
                slot = taken_++ % ring_.size();
            }
            merge_block(merger, ring_[slot]);
            std::lock_guard<std::mutex> lock(m_);
            done_[slot] = true;
            done_cv_.notify_one();
        }
    }

    void close() {
        std::lock_guard<std::mutex> lock(m_);
        closing_ = true;
        work_cv_.notify_all();
    }

    // The calling thread's part: read, hand over, write; started workers.
    void run(unsigned started) {
        BlockMerger own(sources_);
        for (;;) {
            if (check_abort_key()) break;
            if (!write_finished()) break;
            fill_free_blocks();
            if (rs_.abort_requested) break;
            // Only this thread moves filled_ and written_.
            if (written_ == filled_ && input_ended_) break;
            if (started == 0) {
                // Nobody else works: the calling thread merges.
                merge_next_here(own);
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
    static void merge_block(BlockMerger& merger, LineBlock& block) {
        try {
            merger.merge(block);
        } catch (const std::bad_alloc&) {
            block.error = LineBlock::no_memory_error;
        }
    }

    // Takes the next block nobody has taken and merges it here.
    bool merge_next_here(BlockMerger& own) {
        size_t slot;
        {
            std::lock_guard<std::mutex> lock(m_);
            if (taken_ == filled_) return false;
            slot = taken_++ % ring_.size();
        }
        merge_block(own, ring_[slot]);
        std::lock_guard<std::mutex> lock(m_);
        done_[slot] = true;
        return true;
    }

    // Reads lines into the free blocks, hands each over when full.
    void fill_free_blocks() {
        while (!input_ended_ && !rs_.abort_requested) {
            {
                std::lock_guard<std::mutex> lock(m_);
                if (filled_ - written_ == ring_.size()) return;
            }
            LineBlock& block = ring_[filled_ % ring_.size()];
            block.clear_input();
            platform::LineView line;
            while (block.lines() < block_lines() && block.text.size() < block_text_bytes) {
                if (!rs_.input_stream.next_line(line)) {
                    read_found_nothing_ = true;
                    input_ended_ = true;
                    break;
                }
                if (check_abort_key()) return;
                block.add_line(line.data, LineBuffer::text_size(line.data, line.size, line.has_line_feed));
                if (rs_.input_stream.eof()) {
                    input_ended_ = true;
                    break;
                }
            }
            if (block.lines() == 0) return;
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
            write_merged(rs_, block);
            if (block.text.capacity() > kept_block_bytes) std::vector<char>().swap(block.text);
            if (block.merged.capacity() > kept_block_bytes) std::vector<char>().swap(block.merged);
            if (rs_.temp_stream.failed()) {
                error_ = temp_write_error;
                return false;
            }
            if (rs_.abort_requested) return false;
            std::lock_guard<std::mutex> lock(m_);
            ++written_;
        }
    }

    RunState& rs_;
    const BlockSources& sources_;
    std::vector<LineBlock> ring_;
    std::vector<bool> done_;
    // Blocks by number: filled_ handed over, taken_ begun, written_ out.
    size_t filled_ = 0;
    size_t taken_ = 0;
    size_t written_ = 0;
    bool closing_ = false;
    std::mutex m_;
    std::condition_variable work_cv_;
    std::condition_variable done_cv_;
    bool input_ended_ = false;
    bool read_found_nothing_ = false;
    int error_ = 0;
};

}  // namespace

void set_block_lines(size_t lines) { block_lines_setting = lines; }

bool merge_input_in_blocks(RunState& rs, const BlockSources& sources, unsigned workers) {
    Pipeline pipeline(rs, sources, workers);
    platform::threads::run_beside(
        workers, [&](unsigned) { pipeline.work(); }, [&](unsigned started) { pipeline.run(started); },
        [&] { pipeline.close(); });
    pipeline.raise_error();
    return pipeline.read_found_nothing();
}

namespace {

// A group is large enough that the searches of its pieces and the reads of
// its comments go through the index and the scan file in order; its lines,
// comments and merged lines take about 150 bytes each.
constexpr size_t default_group_lines = 128 * 1024;
constexpr size_t group_text_bytes = 8 * 1024 * 1024;
constexpr size_t kept_group_bytes = 4 * group_text_bytes;
size_t group_lines_setting = 0;

size_t group_lines() { return group_lines_setting != 0 ? group_lines_setting : default_group_lines; }

// Reads lines into the group until it is full or the input ends; false when
// the run stopped meanwhile.
bool fill_group(RunState& rs, LineGroup& group, bool& input_ended, bool& read_found_nothing) {
    group.clear_input();
    platform::LineView line;
    while (group.lines() < group_lines() && group.text.size() < group_text_bytes) {
        if (!rs.input_stream.next_line(line)) {
            read_found_nothing = true;
            input_ended = true;
            break;
        }
        if (check_abort_key()) return false;
        group.add_line(line.data, LineBuffer::text_size(line.data, line.size, line.has_line_feed));
        if (rs.input_stream.eof()) {
            input_ended = true;
            break;
        }
    }
    return !rs.abort_requested;
}

}  // namespace

// Threads kept for the whole loop, given the steps of each group: the
// calling thread takes pieces too, and looks at the keyboard and the
// signals after each of its own and while it waits for the others.
class StepPool {
public:
    StepPool(std::atomic<bool>& stopping, const std::function<void()>& poll) : stopping_(stopping), poll_(poll) {}

    void work() {
        uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_);
                start_cv_.wait(lock, [&] { return closing_ || generation_ != seen; });
                if (closing_) return;
                seen = generation_;
            }
            size_t mine = 0;
            for (size_t p; take(seen, p); ++mine) run_piece(p);
            std::lock_guard<std::mutex> lock(m_);
            done_ += mine;
            if (done_ == count_) done_cv_.notify_one();
        }
    }

    void close() {
        std::lock_guard<std::mutex> lock(m_);
        closing_ = true;
        start_cv_.notify_all();
    }

    // Runs pieces 0 .. count - 1 of a step and returns once all are done.
    void run(size_t count, const std::function<void(size_t)>& piece) {
        uint64_t generation;
        {
            std::lock_guard<std::mutex> lock(m_);
            piece_ = &piece;
            count_ = count;
            next_ = 0;
            done_ = 0;
            generation = ++generation_;
        }
        start_cv_.notify_all();
        size_t mine = 0;
        for (size_t p; take(generation, p); ++mine) {
            run_piece(p);
            poll_();
        }
        std::unique_lock<std::mutex> lock(m_);
        done_ += mine;
        while (done_ < count_) {
            done_cv_.wait_for(lock, std::chrono::milliseconds(wait_ms));
            lock.unlock();
            poll_();
            lock.lock();
        }
        piece_ = nullptr;
    }

    bool out_of_memory() const { return out_of_memory_.load(); }

private:
    // The next piece of the step of that generation, if any is left.
    bool take(uint64_t generation, size_t& p) {
        std::lock_guard<std::mutex> lock(m_);
        if (generation != generation_ || next_ >= count_) return false;
        p = next_++;
        return true;
    }
    void run_piece(size_t p) {
        if (stopping_.load(std::memory_order_relaxed)) return;
        try {
            (*piece_)(p);
        } catch (const std::bad_alloc&) {
            out_of_memory_.store(true);
            stopping_.store(true);
        }
    }

    std::atomic<bool>& stopping_;
    const std::function<void()>& poll_;
    std::mutex m_;
    std::condition_variable start_cv_;
    std::condition_variable done_cv_;
    const std::function<void(size_t)>* piece_ = nullptr;
    size_t count_ = 0;
    size_t next_ = 0;
    size_t done_ = 0;
    uint64_t generation_ = 0;
    bool closing_ = false;
    std::atomic<bool> out_of_memory_ {false};
};

void set_group_lines(size_t lines) { group_lines_setting = lines; }

bool merge_input_in_groups(RunState& rs, const BlockSources& sources, unsigned threads) {
    // The workers stop taking pieces once the calling thread has seen an
    // ESC or a stopping signal: the group is then dropped unwritten.
    std::atomic<bool> stopping {false};
    const std::function<void()> poll = [&] {
        if (check_abort_key()) stopping.store(true, std::memory_order_relaxed);
    };
    StepPool pool(stopping, poll);
    bool read_found_nothing = false;
    auto main_part = [&](unsigned started) {
        PieceRunner run_pieces = [&](size_t count, const std::function<void(size_t)>& piece) {
            pool.run(count, piece);
        };
        GroupMerger merger(sources, started + 1, run_pieces);
        LineGroup group;
        group.keep_counts = rs.settings.display_type != 0;
        bool input_ended = false;
        while (!input_ended) {
            if (check_abort_key()) break;
            if (!fill_group(rs, group, input_ended, read_found_nothing)) break;
            if (group.lines() == 0) break;
            int error = 0;
            try {
                merger.merge(group);
                error = group.error;
            } catch (const std::bad_alloc&) {
                error = LineBlock::no_memory_error;
            }
            if (pool.out_of_memory()) error = LineBlock::no_memory_error;
            if (error == 0 && (stopping.load() || rs.abort_requested)) break;
            if (error != 0) {
                pool.close();
                raise_merge_error(rs, error);
            }
            for (size_t piece = 0; piece < group.pieces && !rs.abort_requested; ++piece) {
                write_merged(rs, group.out[piece]);
                if (rs.temp_stream.failed()) {
                    pool.close();
                    raise_merge_error(rs, temp_write_error);
                }
            }
            if (rs.abort_requested) break;
            if (group.text.capacity() > kept_group_bytes) std::vector<char>().swap(group.text);
            for (size_t piece = 0; piece < group.pieces; ++piece)
                if (group.out[piece].merged.capacity() > kept_block_bytes)
                    std::vector<char>().swap(group.out[piece].merged);
        }
        pool.close();
    };
    platform::threads::run_beside(
        threads > 1 ? threads - 1 : 0, [&](unsigned) { pool.work(); }, main_part, [&] { pool.close(); });
    return read_found_nothing;
}
