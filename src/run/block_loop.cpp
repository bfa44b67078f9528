#include "run/block_loop.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/visible_text.h"
#include "match/line_groups.h"
#include "platform/threads.h"
#include "run/fatal.h"
#include "run/line_output.h"
#include "screen/main_screen.h"

namespace {

// Blocks small enough that ESC drops little and the ring stays small.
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

// The rest of a line longer than its head, which the merge neither reads
// nor changes (a comment lands within a line's first 512 bytes): it goes
// from the input to the temporary file as the line is written, so that no
// part of the run holds the line. line: its number in its group.
constexpr size_t long_line_head = 64 * 1024;
struct LineTail {
    size_t line;
    uint64_t offset;
    uint64_t bytes;
};

void copy_tail(RunState& rs, const LineTail& tail) {
    const platform::InputFile& input = rs.input_stream;
    std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(tail.bytes, 1 << 20)));
    for (uint64_t done = 0; done < tail.bytes;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), tail.bytes - done));
        const int64_t n = input.read_block_at(tail.offset + done, piece.data(), want);
        if (n < 0) abort_with_error(error::disk_failure, input.name(), failed_on(input.name(), errno));
        if (n == 0) abort_with_error(error::disk_failure, input.name(), visible_text(input.name()) + ": changed during the run");
        rs.temp_stream.write(piece.data(), static_cast<size_t>(n));
        done += static_cast<uint64_t>(n);
    }
}

// The block's merged lines into the temporary file, the tails of those of
// its lines that have one (first: the number of its first line) before
// their CR LF.
void write_text(RunState& rs, const LineBlock& block, const std::vector<LineTail>* tails, size_t first) {
    size_t from = 0;
    if (tails != nullptr) {
        const size_t lines = block.merged_ends.size();
        auto tail = std::lower_bound(tails->begin(), tails->end(), first,
                                     [](const LineTail& t, size_t line) { return t.line < line; });
        for (; tail != tails->end() && tail->line < first + lines; ++tail) {
            const size_t end = block.merged_ends[tail->line - first] - 2;
            rs.temp_stream.write(block.merged.data() + from, end - from);
            copy_tail(rs, *tail);
            from = end;
        }
    }
    rs.temp_stream.write(block.merged.data() + from, block.merged.size() - from);
}

void write_merged(RunState& rs, const LineBlock& block, const std::vector<LineTail>* tails = nullptr,
                  size_t first_line = 0) {
    RunCounters& c = rs.counters;
    if (!block.keep_counts) {
        write_text(rs, block, tails, first_line);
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
    write_text(rs, block, tails, first_line);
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
        refresh_statistics(rs.settings.display_type, rs.counters);
        rs.progress().tick(activity::disc);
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

class Pipeline {
public:
    Pipeline(RunState& rs, const MakeBlockMerger& make_merger, unsigned workers, size_t lines)
        : rs_(rs), make_merger_(make_merger), lines_(block_lines_setting != 0 ? block_lines_setting : lines),
          ring_(workers * 2 + 2), done_(ring_.size(), false) {
        for (LineBlock& b : ring_) {
            b.keep_counts = rs.settings.display_type != 0;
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
    const MakeBlockMerger& make_merger_;
    const size_t lines_;  // of a block
    std::vector<LineBlock> ring_;
    std::vector<bool> done_;
    // Blocks by number: filled_ handed over, taken_ begun, written_ out.
    size_t filled_ = 0;
    size_t taken_ = 0;
    size_t written_ = 0;
    bool closing_ = false;
    std::atomic<bool> stopping_ {false};
    std::mutex m_;
    std::condition_variable work_cv_;
    std::condition_variable done_cv_;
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

void set_block_lines(size_t lines) { block_lines_setting = lines; }

bool merge_input_in_blocks(RunState& rs, const MakeBlockMerger& make_merger, unsigned workers, size_t lines) {
    Pipeline pipeline(rs, make_merger, workers, lines);
    platform::threads::run_beside(
        workers, [&](unsigned) { pipeline.work(); }, [&](unsigned started) { pipeline.run(started); },
        [&] { pipeline.close(); });
    pipeline.raise_error();
    return pipeline.read_found_nothing();
}

namespace {

// A group is large enough that the searches of its pieces and the reads of
// its comments go through the index and the scan file in order; its lines,
// keys, comments and merged lines take about 80 bytes each, and on several
// threads the next group's lines, read meanwhile, about 45 more. Every group
// reads the spans of the scan file that hold its comments, so fewer, larger
// groups read it fewer times: a large index has groups of a twelfth of its
// records. They then take about 10 bytes a record on several threads and
// 13 on one, beside the 12 of the index's search arrays: less than the load
// and the sort took before them.
// Up to 16 default groups in one: their text stays well within 32-bit
// offsets.
constexpr size_t usual_group_lines = 112 * 1024;
constexpr size_t default_group_text_bytes = 8 * 1024 * 1024;
size_t group_lines_setting = 0;
size_t default_group_lines_setting = 0;

size_t default_group_lines() {
    return default_group_lines_setting != 0 ? default_group_lines_setting : usual_group_lines;
}

// The test hook for blocks sets the groups too. Without the next group's
// lines beside it (on one thread), a group takes their room: twice the
// lines.
size_t group_lines(uint32_t records, bool next_beside) {
    if (group_lines_setting != 0) return group_lines_setting;
    if (block_lines_setting != 0) return block_lines_setting;
    const size_t lines = std::clamp<size_t>(records / 12, default_group_lines(), 16 * default_group_lines());
    return next_beside ? lines : 2 * lines;
}

// The text a group holds at most: 8 MB for each default group's worth of
// lines.
size_t group_text_bytes(size_t lines) {
    return std::max<size_t>(default_group_text_bytes, lines * default_group_text_bytes / default_group_lines());
}

// Reads lines into a group until it is full or the input ends, a few at a
// time if asked: the calling thread reads the next group while the workers
// take the pieces of the one before.
class GroupFiller {
public:
    GroupFiller(RunState& rs, size_t most_lines, bool& read_found_nothing)
        : rs_(rs), most_lines_(most_lines), most_text_(group_text_bytes(most_lines)),
          read_found_nothing_(read_found_nothing) {}

    // Empties the group and starts filling it; the tails of its long lines
    // go to tails.
    void begin(LineGroup& group, std::vector<LineTail>& tails) {
        group_ = &group;
        tails_ = &tails;
        tails.clear();
        group.clear_input();
        full_ = input_ended_;
    }
    // Reads up to `lines` more lines into it; false when the run stopped
    // meanwhile.
    bool some(size_t lines) {
        LineGroup& group = *group_;
        platform::LineView line;
        for (size_t read = 0; read < lines && !full_; ++read) {
            if (group.lines() >= most_lines_ || group.text.size() >= most_text_) {
                full_ = true;
                break;
            }
            // The whole lines already read go in at once; a look at the
            // keyboard after each such run.
            if (const size_t taken = rs_.input_stream.append_lines(
                    group.text, group.ends, std::min(lines - read, most_lines_ - group.lines()), most_text_);
                taken > 0) {
                read += taken - 1;
                if (rs_.progress().stop_requested()) return false;
                continue;
            }
            const uint64_t at = rs_.input_stream.tell();
            if (!rs_.input_stream.next_line(line, long_line_head)) {
                read_found_nothing_ = true;
                input_ended_ = full_ = true;
                break;
            }
            // Every few lines: a look at the keyboard costs more than a line.
            if ((group.lines() & 63) == 0 && rs_.progress().stop_requested()) return false;
            group.add_line(line.data, head_of(at, line));
            if (rs_.input_stream.eof()) input_ended_ = full_ = true;
        }
        return !rs_.abort_requested;
    }
    bool rest() { return some(SIZE_MAX); }
    // The group is full, or the input ended in it.
    bool full() const { return full_; }
    bool input_ended() const { return input_ended_; }

private:
    RunState& rs_;
    const size_t most_lines_;
    const size_t most_text_;
    bool& read_found_nothing_;
    LineGroup* group_ = nullptr;
    std::vector<LineTail>* tails_ = nullptr;

    // The text of the line read at `at` that the group takes: all of it,
    // or the head of a longer one, whose tail is then noted.
    size_t head_of(uint64_t at, const platform::LineView& line) {
        if (line.length <= line.size) return LineBuffer::text_size(line.data, line.size, line.has_line_feed);
        // Its end cut as LineBuffer::text_size cuts it: the line feed, and
        // a carriage return before it or at the end of the file.
        uint64_t text = line.length - (line.has_line_feed ? 1 : 0);
        char last = 0;
        const platform::InputFile& input = rs_.input_stream;
        if (text > 0 && input.read_block_at(at + text - 1, &last, 1) != 1)
            abort_with_error(error::disk_failure, input.name(), failed_on(input.name(), errno));
        if (last == '\r') --text;
        if (text <= line.size) return static_cast<size_t>(text);
        tails_->push_back({group_->lines(), at + line.size, text - line.size});
        return line.size;
    }
    bool full_ = false;
    bool input_ended_ = false;
};

}  // namespace

// Threads kept for the whole loop, given the steps of each group: the
// calling thread takes pieces too, and looks at the keyboard and the
// signals after each of its own and while it waits for the others. A step
// is published by a counter holding its number and its next piece; the
// workers look for the next step a little while before they sleep, since a
// sleeping thread may take a millisecond to wake.
class StepPool {
public:
    StepPool(std::atomic<bool>& stopping, const std::function<void()>& poll) : stopping_(stopping), poll_(poll) {}

    void work(unsigned worker) {
        uint64_t seen = 0;
        for (;;) {
            if (!wait_for_step(seen)) return;
            seen = cursor_.load(std::memory_order_acquire) >> 32;
            for (size_t p; take(seen, p);) {
                run_piece(p, worker);
                done_.fetch_add(1, std::memory_order_acq_rel);
            }
        }
    }

    void close() {
        closing_.store(true);
        std::lock_guard<std::mutex> lock(m_);
        wake_.notify_all();
    }

    // Runs pieces 0 .. count - 1 of a step and returns once all are done.
    void run(size_t count, const Piece& piece) {
        start(count, piece);
        finish();
    }

    // Hands the step to the workers and returns; finish() takes a share of
    // it and waits for the rest. Between the two the calling thread may do
    // work of its own: piece must stay alive until finish() returns.
    void start(size_t count, const Piece& piece) {
        // A worker may still be taking a piece of the step before: the step
        // is closed first, so that no piece of it can be taken against the
        // new count.
        cursor_.store(generation_ << 32 | 0xFFFFFFFF, std::memory_order_release);
        piece_ = &piece;
        count_.store(count, std::memory_order_release);
        done_.store(0, std::memory_order_relaxed);
        ++generation_;
        cursor_.store(generation_ << 32, std::memory_order_release);
        std::lock_guard<std::mutex> lock(m_);
        wake_.notify_all();
    }

    void finish() {
        for (size_t p; take(generation_, p);) {
            run_piece(p, 0);
            done_.fetch_add(1, std::memory_order_acq_rel);
            poll_();
        }
        auto polled = std::chrono::steady_clock::now();
        for (int k = 0; done_.load(std::memory_order_acquire) < count_.load(std::memory_order_relaxed); ++k) {
            spin_pause(k);
            const auto now = std::chrono::steady_clock::now();
            if (now - polled >= std::chrono::milliseconds(wait_ms)) {
                poll_();
                polled = now;
            }
        }
        piece_ = nullptr;
    }

    bool out_of_memory() const { return out_of_memory_.load(); }
    // Every piece of the step started last is done.
    bool all_done() const { return done_.load(std::memory_order_acquire) >= count_.load(std::memory_order_relaxed); }

private:
    // A short pause at first; later the processor is offered to the other
    // threads, which on a busy machine may include the one to watch for.
    static void spin_pause(int k = 0) {
        if (k >= 256) {
            std::this_thread::yield();
            return;
        }
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    // Until a step after `seen` is published; false when closing.
    bool wait_for_step(uint64_t seen) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spin_us);
        for (int k = 0;; ++k) {
            if (closing_.load()) return false;
            if ((cursor_.load(std::memory_order_acquire) >> 32) != seen) return true;
            if ((k & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
            spin_pause(k);
        }
        std::unique_lock<std::mutex> lock(m_);
        wake_.wait(lock, [&] { return closing_.load() || (cursor_.load(std::memory_order_acquire) >> 32) != seen; });
        return !closing_.load();
    }

    // The next piece of step `generation`, if any is left.
    bool take(uint64_t generation, size_t& p) {
        uint64_t v = cursor_.load(std::memory_order_acquire);
        for (;;) {
            if ((v >> 32) != generation || (v & 0xFFFFFFFF) >= count_.load(std::memory_order_acquire)) return false;
            if (cursor_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel)) {
                p = static_cast<size_t>(v & 0xFFFFFFFF);
                return true;
            }
        }
    }
    void run_piece(size_t p, unsigned worker) {
        if (stopping_.load(std::memory_order_relaxed)) return;
        try {
            (*piece_)(p, worker);
        } catch (const std::bad_alloc&) {
            out_of_memory_.store(true);
            stopping_.store(true);
        }
    }

    static constexpr int spin_us = 1500;
    std::atomic<bool>& stopping_;
    const std::function<void()>& poll_;
    std::mutex m_;
    std::condition_variable wake_;
    // Set by the calling thread before the step is published.
    const Piece* piece_ = nullptr;
    std::atomic<size_t> count_ {0};
    uint64_t generation_ = 0;
    // The step's number (high half) and its next piece (low half).
    std::atomic<uint64_t> cursor_ {0};
    std::atomic<size_t> done_ {0};
    std::atomic<bool> closing_ {false};
    std::atomic<bool> out_of_memory_ {false};
};

void set_group_lines(size_t lines) { group_lines_setting = lines; }

void set_default_group_lines(size_t lines) { default_group_lines_setting = lines; }

bool merge_input_in_groups(RunState& rs, const BlockSources& sources, unsigned threads) {
    // The workers stop taking pieces once the calling thread has seen an
    // ESC or a stopping signal: the group is then dropped unwritten.
    std::atomic<bool> stopping {false};
    const std::function<void()> poll = [&] {
        if (rs.progress().stop_requested()) stopping.store(true, std::memory_order_relaxed);
    };
    StepPool pool(stopping, poll);
    bool read_found_nothing = false;
    auto main_part = [&](unsigned started) {
        const size_t working = started + 1;
        const size_t most_lines = group_lines(rs.counters.scan_records, working > 1);
        GroupFiller filler(rs, most_lines, read_found_nothing);
        // With workers, and more lines than a group holds, the calling thread
        // reads the next group while they take the pieces of the group's
        // search and reads, into the second group; alone, it reads each group
        // after the one before.
        bool read_ahead = working > 1 && rs.counters.lines_total > most_lines;
        bool filling = false;
        PieceRunner run_pieces = [&](size_t count, const Piece& piece) {
            if (!filling) {
                pool.run(count, piece);
                return !stopping.load();
            }
            pool.start(count, piece);
            while (filling && !filler.full() && !pool.all_done())
                if (!filler.some(128)) {
                    // The stop the filler saw: the workers take no more
                    // pieces, and neither does this thread.
                    filling = false;
                    stopping.store(true, std::memory_order_relaxed);
                }
            pool.finish();
            return !stopping.load();
        };
        GroupMerger merger(sources, static_cast<unsigned>(working), run_pieces);
        LineGroup groups[2];
        std::vector<LineTail> tails[2];
        size_t current = 0;  // the group merged and written
        // The room for a group, taken at once: lines of the input's average
        // length, with some to spare.
        merger.reserve(most_lines);
        const uint64_t input_bytes = rs.input_stream.size();
        const uint64_t input_lines = std::max<uint64_t>(rs.counters.lines_total, 1);
        auto reserve = [&](LineGroup& group) {
            group.ends.reserve(most_lines);
            if (input_bytes != UINT64_MAX)
                group.text.reserve(static_cast<size_t>(std::min<uint64_t>(
                    group_text_bytes(most_lines), input_bytes / input_lines * most_lines * 9 / 8 + 4096)));
        };
        reserve(groups[0]);
        // Where memory is short, the lines are read one group after another.
        if (read_ahead) {
            try {
                reserve(groups[1]);
            } catch (const std::bad_alloc&) {
                read_ahead = false;
                LineGroup().swap_input(groups[1]);
            }
        }
        // The merged lines go out in rounds of a few pieces for each thread:
        // one round is merged while the one before it is written.
        const size_t round_pieces = 2 * working;
        std::vector<LineBlock> rounds[2];
        for (std::vector<LineBlock>& round : rounds) {
            round.resize(round_pieces);
            for (LineBlock& b : round) b.keep_counts = rs.settings.display_type != 0;
        }
        auto fail = [&](int error) {
            pool.close();
            raise_merge_error(rs, error);
        };
        // Writes a merged round; false when the run stopped meanwhile.
        // first: the group's line that begins the round.
        auto write_round = [&](const std::vector<LineBlock>& round, size_t pieces, size_t first, size_t piece_lines) {
            for (size_t piece = 0; piece < pieces; ++piece) {
                if (rs.abort_requested) return false;
                write_merged(rs, round[piece], &tails[current], first + piece * piece_lines);
                if (rs.temp_stream.failed()) fail(temp_write_error);
            }
            return !rs.abort_requested;
        };
        filler.begin(groups[current], tails[current]);
        bool going = !rs.progress().stop_requested() && filler.rest();
        while (going) {
            LineGroup& group = groups[current];
            const size_t lines = group.lines();
            if (lines == 0) break;
            LineGroup* next = nullptr;
            if (read_ahead && !filler.input_ended()) {
                next = &groups[1 - current];
                filler.begin(*next, tails[1 - current]);
                filling = true;
            }
            int error = 0;
            try {
                merger.prepare(group);
                error = group.error;
            } catch (const std::bad_alloc&) {
                error = LineBlock::no_memory_error;
            }
            filling = false;
            if (pool.out_of_memory()) error = LineBlock::no_memory_error;
            if (error != 0) fail(error);
            if (stopping.load() || rs.abort_requested) break;
            if (next != nullptr && !filler.rest()) break;
            // Pieces of 256 to 2048 lines: a round's merged lines stay a
            // few MB however large the group and however many the threads.
            const size_t piece_lines =
                GroupMerger::piece_lines_set() != 0
                    ? GroupMerger::piece_lines_set()
                    : std::clamp<size_t>((lines + 8 * round_pieces - 1) / (8 * round_pieces), 256, 2048);
            const size_t round_lines = piece_lines * round_pieces;
            size_t written_pieces = 0;  // of the round before, to write
            for (size_t first = 0, r = 0; going; first += round_lines, ++r) {
                std::vector<LineBlock>& round = rounds[r % 2];
                const size_t end = std::min(lines, first + round_lines);
                const size_t pieces = first < lines ? (end - first + piece_lines - 1) / piece_lines : 0;
                const Piece merge_piece = [&](size_t p, unsigned) {
                    const size_t from = first + p * piece_lines;
                    merger.merge_lines(group, round[p], from, std::min(end, from + piece_lines));
                };
                if (pieces > 0) pool.start(pieces, merge_piece);
                if (written_pieces > 0 &&
                    !write_round(rounds[(r + 1) % 2], written_pieces, first - round_lines, piece_lines))
                    going = false;
                if (pieces > 0) pool.finish();
                if (pool.out_of_memory()) fail(LineBlock::no_memory_error);
                if (stopping.load() || rs.abort_requested) going = false;
                written_pieces = pieces;
                if (pieces == 0) break;
            }
            if (!going) break;
            if (group.text.capacity() > 4 * group_text_bytes(most_lines)) std::vector<char>().swap(group.text);
            for (std::vector<LineBlock>& round : rounds)
                for (LineBlock& b : round)
                    if (b.merged.capacity() > kept_block_bytes) std::vector<char>().swap(b.merged);
            if (next != nullptr) {
                current = 1 - current;
            } else {
                if (filler.input_ended() || rs.progress().stop_requested()) break;
                filler.begin(group, tails[current]);
                going = filler.rest();
            }
        }
        pool.close();
    };
    platform::threads::run_beside(
        threads > 1 ? threads - 1 : 0, [&](unsigned worker) { pool.work(worker + 1); }, main_part,
        [&] { pool.close(); });
    return read_found_nothing;
}
