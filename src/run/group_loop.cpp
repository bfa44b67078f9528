#include "run/group_loop.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <cstdint>
#include <functional>
#include <new>
#include <vector>

#include "core/fatal_error.h"
#include "core/tuning.h"
#include "match/line_groups.h"
#include "platform/step_pool.h"
#include "platform/threads.h"
#include "run/block_loop.h"
#include "run/line_output.h"

namespace {

// A group is large enough that the searches of its pieces and the reads of
// its comments go through the index and the scan file in order; its lines,
// keys, comments and merged lines take about 80 bytes each, and on several
// threads the next group's lines, read meanwhile, about 45 more. Every group
// reads the spans of the scan file that hold its comments, so fewer, larger
// groups read it fewer times: a large index has groups of a tenth of its
// records (10M lines over 10M records: five groups on one thread, where a
// twelfth made six and a seventh of four lines). They then take about 12 bytes a record on several threads and
// 16 on one, beside the 12 of the index's search arrays: within 30 bytes a
// record in all.
// Up to 16 default groups in one: their text stays well within 32-bit
// offsets.
constexpr size_t records_per_group_line = 10;
constexpr size_t most_default_groups = 16;
constexpr size_t default_group_text_bytes = 8 * 1024 * 1024;

// The calling thread looks at the keyboard and the signals at least this
// often while it waits for the workers.
constexpr int poll_ms = 4;
// Lines the calling thread reads of the next group between its looks at
// the step under way.
constexpr size_t lines_between_looks = 128;
// Every few lines read one at a time, a look at the keyboard: it costs more
// than a line.
constexpr size_t lines_between_polls = 64;
// A group's text room beyond this many times its most text goes back after
// the group.
constexpr size_t kept_text_rooms = 4;

size_t default_group_lines() { return std::max<size_t>(tuning().default_group_lines, 1); }

// The test hook for blocks sets the groups too. Without the next group's
// lines beside it (on one thread), a group takes their room: twice the
// lines.
size_t group_lines(uint32_t records, bool next_beside) {
    if (tuning().group_lines != 0) return tuning().group_lines;
    if (tuning().block_lines != 0) return tuning().block_lines;
    const size_t lines = std::clamp<size_t>(records / records_per_group_line, default_group_lines(),
                                            most_default_groups * default_group_lines());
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
            if (group.lines() % lines_between_polls == 0 && rs_.progress().stop_requested()) return false;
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
    bool full_ = false;
    bool input_ended_ = false;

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
};

// A group's merged lines in rounds of a few pieces for each thread.
struct Round {
    std::vector<LineBlock> blocks;
    size_t pieces = 0;
    size_t first = 0;  // the group's line of its first line
    size_t piece_lines = 0;
    // The tails of its lines (numbered in the group): the group's own list
    // is filled afresh for the group after next while the round waits.
    std::vector<LineTail> tails;
};

// Writes merged rounds to the temporary file in their order, on a thread of
// its own: the calling thread goes on to the next group (its read, its
// searches, its reads of the scan file) while the text goes out, which no
// other thread can share. The calling thread counts a round, shows it and
// writes its rows once its text is written, so that the counts, the pane
// and a failed write stand as they would had it written the round itself.
// The rounds go round a ring: one is merged again once it is written.
class RoundWriter {
public:
    explicit RoundWriter(RunState& rs) : rs_(rs) {}

    // The writer's thread: rounds as they come, until close().
    void work() {
        for (size_t r = 0;; ++r) {
            {
                std::unique_lock<std::mutex> lock(m_);
                handed_cv_.wait(lock, [&] { return closing_ || handed_ > r; });
                if (closing_) return;
            }
            const Round& round = rounds_[r % rounds_.size()];
            size_t p = 0;
            try {
                for (; p < round.pieces; ++p) {
                    if (closing_now_.load(std::memory_order_relaxed)) return;
                    write_merged_text(rs_, round.blocks[p], &round.tails, round.first + p * round.piece_lines);
                    // Counted with the piece whose write failed, as the
                    // calling thread would.
                    if (rs_.temp_stream.failed()) {
                        failed(p + 1, nullptr);
                        return;
                    }
                }
            } catch (...) {
                failed(p, std::current_exception());
                return;
            }
            std::lock_guard<std::mutex> lock(m_);
            written_ = r + 1;
            written_cv_.notify_one();
        }
    }
    // Sends the writer home; the round under way is left.
    void close() {
        closing_now_.store(true, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(m_);
        closing_ = true;
        handed_cv_.notify_one();
    }

    // The calling thread's: the ring of `count` rounds.
    std::vector<Round>& take_rounds(size_t count) {
        rounds_.resize(count);
        return rounds_;
    }
    // How many rounds are free to merge next (at least one, once the
    // writer is done with it; the rounds written are counted first); 0
    // when the run stopped meanwhile (poll, every poll_ms, says whether it
    // goes on).
    size_t free_rounds(const std::function<bool()>& poll) {
        if (!wait_for_written(handed_ + 1 - std::min(handed_ + 1, rounds_.size()), poll)) return 0;
        count_written();
        // Those counted: a round written since is counted before it is
        // merged again.
        return rounds_.size() - (handed_ - counted_);
    }
    // The k-th of them.
    Round& free_round(size_t k) { return rounds_[(handed_ + k) % rounds_.size()]; }
    // The first `count` of them are merged: the writer takes them.
    void hand(size_t count) {
        std::lock_guard<std::mutex> lock(m_);
        handed_ += count;
        handed_cv_.notify_one();
    }
    // Every round handed is written and counted; false when the run
    // stopped meanwhile. Raises what the writer met.
    bool finish(const std::function<bool()>& poll) {
        if (!wait_for_written(handed_, poll)) return false;
        count_written();
        return true;
    }
    // Counts, shows and writes the rows of the rounds written since the
    // last call; then raises what the writer failed with, if it did (and
    // stopped).
    void count_written() {
        size_t written;
        size_t failed_pieces;
        bool failed;
        std::exception_ptr thrown;
        {
            std::lock_guard<std::mutex> lock(m_);
            written = written_;
            failed = failed_;
            failed_pieces = failed_pieces_;
            thrown = thrown_;
        }
        for (; counted_ < written; ++counted_) {
            const Round& round = rounds_[counted_ % rounds_.size()];
            for (size_t p = 0; p < round.pieces; ++p) count_written_block(rs_, round.blocks[p]);
        }
        if (!failed) return;
        const Round& round = rounds_[counted_ % rounds_.size()];
        for (size_t p = 0; p < failed_pieces; ++p) count_written_block(rs_, round.blocks[p]);
        if (thrown) std::rethrow_exception(thrown);
        raise_merge_error(rs_, temp_write_error);
    }

private:
    void failed(size_t pieces, std::exception_ptr thrown) {
        std::lock_guard<std::mutex> lock(m_);
        failed_ = true;
        failed_pieces_ = pieces;
        thrown_ = thrown;
        written_cv_.notify_one();
    }
    // Until `rounds` are written (or the writer failed, which count_written
    // then tells); false when poll stopped the run first.
    bool wait_for_written(size_t rounds, const std::function<bool()>& poll) {
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_);
                if (written_cv_.wait_for(lock, std::chrono::milliseconds(poll_ms),
                                         [&] { return written_ >= rounds || failed_; }))
                    return true;
            }
            if (!poll()) return false;
        }
    }

    RunState& rs_;
    std::vector<Round> rounds_;  // the calling thread's but the rounds handed and not yet written
    std::mutex m_;
    std::condition_variable handed_cv_;
    std::condition_variable written_cv_;
    size_t handed_ = 0;   // rounds handed: moved by the calling thread under m_, read by the writer
    size_t written_ = 0;  // rounds written whole: moved by the writer under m_, read by the calling thread
    size_t counted_ = 0;  // the calling thread's alone
    // A failed write: the pieces of round written_ that went out (the last
    // in part), what it raised; set by the writer under m_.
    bool failed_ = false;
    size_t failed_pieces_ = 0;
    std::exception_ptr thrown_;
    bool closing_ = false;  // set by close() under m_
    std::atomic<bool> closing_now_ {false};  // the same, for the writer to see between pieces
};

// The calling thread's part of the loop, `working` threads in all: reads a
// group, has it prepared (searched, its comments read) and merged round by
// round on the pool, and writes each round while the next one is merged.
// With workers, and more lines than a group holds, it reads the next group
// while they take the pieces of the group's search and reads, into the
// second group; alone, it reads each group after the one before. Everything
// here is the calling thread's; the pool and the merger share out the
// pieces.
class GroupLoop {
public:
    GroupLoop(RunState& rs, const BlockSources& sources, platform::threads::StepPool& pool,
              std::atomic<bool>& stopping, size_t working, RoundWriter* writer, bool& read_found_nothing)
        : rs_(rs), pool_(pool), stopping_(stopping), writer_(writer),
          most_lines_(group_lines(rs.counters.scan_records, working > 1)),
          filler_(rs, most_lines_, read_found_nothing),
          read_ahead_(working > 1 && rs.counters.lines_total > most_lines_),
          merger_(sources, static_cast<unsigned>(working),
                  [this](size_t count, const Piece& piece) { return run_pieces(count, piece); }),
          round_pieces_(pieces_per_round_and_thread * working) {
        take_rooms();
    }

    // Group after group until the input ends or the run stops.
    void run() {
        size_t current = 0;
        filler_.begin(groups_[current], tails_[current]);
        bool going = !rs_.progress().stop_requested() && filler_.rest();
        // The input ended, every group merged.
        bool whole = false;
        while (going) {
            LineGroup& group = groups_[current];
            if (group.lines() == 0) {
                whole = true;
                break;
            }
            LineGroup* next = begin_next_group(current);
            if (!prepare(group)) break;
            if (next != nullptr && !filler_.rest()) break;
            if (!(writer_ != nullptr ? merge_for_writer(group, tails_[current])
                                     : merge_and_write(group, tails_[current])))
                break;
            first_line_ += group.lines();
            give_back_big_rooms(group);
            if (next != nullptr) {
                current = 1 - current;
            } else {
                if (filler_.input_ended()) {
                    whole = true;
                    break;
                }
                if (rs_.progress().stop_requested()) break;
                filler_.begin(group, tails_[current]);
                going = filler_.rest();
            }
        }
        // What the writer still holds goes out; after a stop the temporary
        // file is dropped.
        if (whole && writer_ != nullptr) writer_->finish(poll_);
        pool_.close();
    }

private:
    // The room for the groups and the rounds, taken at once: lines of the
    // input's average length, with some to spare. Where memory is short,
    // the lines are read one group after another.
    void take_rooms() {
        merger_.take_rooms_for(most_lines_);
        take_room_for(groups_[0]);
        if (read_ahead_) {
            try {
                take_room_for(groups_[1]);
            } catch (const std::bad_alloc&) {
                read_ahead_ = false;
                LineGroup().swap_input(groups_[1]);
            }
        }
        for (std::vector<LineBlock>& round : rounds_) take_blocks(round);
        if (writer_ != nullptr)
            for (Round& round : writer_->take_rounds(writer_rounds())) take_blocks(round.blocks);
    }
    void take_blocks(std::vector<LineBlock>& round) {
        round.resize(round_pieces_);
        for (LineBlock& b : round) {
            b.keep_counts = rs_.settings.display_type != display_minimal;
            b.numbers = rs_.report.numbers();
        }
    }
    // The writer's ring: about one group's rounds, so that a group's text
    // goes out while the next one is searched and read, within
    // writer_round_bytes in all.
    size_t writer_rounds() const {
        const size_t round_lines = piece_lines_of(most_lines_) * round_pieces_;
        const size_t group_rounds = (most_lines_ + round_lines - 1) / round_lines;
        const uint64_t input_lines = std::max<uint64_t>(rs_.counters.lines_total, 1);
        const uint64_t input_bytes = rs_.input_stream.size() == UINT64_MAX ? 0 : rs_.input_stream.size();
        const size_t line_bytes = static_cast<size_t>(input_bytes / input_lines) + merged_line_bytes +
                                  static_cast<size_t>(rs_.settings.comment_length);
        return std::clamp<size_t>(writer_round_bytes / (round_lines * line_bytes), 2, group_rounds + 1);
    }
    size_t piece_lines_of(size_t lines) const {
        if (tuning().piece_lines != 0) return tuning().piece_lines;
        return std::clamp<size_t>((lines + rounds_per_group * round_pieces_ - 1) / (rounds_per_group * round_pieces_),
                                  fewest_piece_lines, most_piece_lines);
    }
    void take_room_for(LineGroup& group) {
        const uint64_t input_bytes = rs_.input_stream.size();
        const uint64_t input_lines = std::max<uint64_t>(rs_.counters.lines_total, 1);
        group.ends.reserve(most_lines_);
        if (input_bytes != UINT64_MAX)
            group.text.reserve(static_cast<size_t>(std::min<uint64_t>(
                group_text_bytes(most_lines_), input_bytes / input_lines * most_lines_ * 9 / 8 + 4096)));
    }

    // Starts reading the group after groups_[current] into the other one,
    // when it is read ahead; that group, or none.
    LineGroup* begin_next_group(size_t current) {
        if (!read_ahead_ || filler_.input_ended()) return nullptr;
        LineGroup* next = &groups_[1 - current];
        filler_.begin(*next, tails_[1 - current]);
        filling_ = true;
        return next;
    }

    // The merger's runner for the steps of prepare: the pieces on the pool;
    // while the next group is read, this thread reads it a few lines at a
    // time between its looks at the step.
    bool run_pieces(size_t count, const Piece& piece) {
        if (!filling_) {
            pool_.run(count, piece);
            return !stopping_.load();
        }
        pool_.start(count, piece);
        beside_step([&] {
            while (filling_ && !filler_.full() && !pool_.all_done())
                if (!filler_.some(lines_between_looks)) {
                    // The stop the filler saw: the workers take no more
                    // pieces, and neither does this thread.
                    filling_ = false;
                    stopping_.store(true, std::memory_order_relaxed);
                }
        });
        pool_.finish();
        return !stopping_.load();
    }

    // This thread's own work while the step started last is under way.
    // Should it raise (a failed read or write), no piece is begun any more
    // and the step ends before the error goes on: the pieces under way
    // refer to what the frames it leaves hold.
    template <typename Work>
    void beside_step(Work&& work) {
        try {
            work();
        } catch (...) {
            stopping_.store(true);
            pool_.finish();
            throw;
        }
    }

    // Searches the group's keys and reads its comments; false when the run
    // stopped meanwhile.
    bool prepare(LineGroup& group) {
        int error = 0;
        try {
            merger_.prepare(group);
            error = group.error;
            rs_.counters.comments_inside_word += merger_.comments_inside_word();
        } catch (const std::bad_alloc&) {
            error = LineBlock::no_memory_error;
        }
        filling_ = false;
        if (pool_.out_of_memory()) error = LineBlock::no_memory_error;
        if (error != 0) fail(error);
        return !stopping_.load() && !rs_.abort_requested;
    }

    // Merges the group's lines in rounds of a few pieces for each thread,
    // one round merged while the one before it is written; false when the
    // run stopped meanwhile. Pieces of fewest_piece_lines to
    // most_piece_lines lines: a round's merged
    // lines stay a few MB however large the group and however many the
    // threads.
    bool merge_and_write(const LineGroup& group, const std::vector<LineTail>& tails) {
        const size_t lines = group.lines();
        const size_t piece_lines = piece_lines_of(lines);
        const size_t round_lines = piece_lines * round_pieces_;
        bool going = true;
        size_t written_pieces = 0;  // of the round before, to write
        for (size_t first = 0, r = 0; going; first += round_lines, ++r) {
            std::vector<LineBlock>& round = rounds_[r % 2];
            const size_t end = std::min(lines, first + round_lines);
            const size_t pieces = first < lines ? (end - first + piece_lines - 1) / piece_lines : 0;
            // The rows' numbers go on from the lines written before.
            for (size_t p = 0; p < pieces; ++p)
                round[p].first_line = first_line_ + first + p * piece_lines;
            const Piece merge_piece = [&](size_t p, unsigned) {
                const size_t from = first + p * piece_lines;
                merger_.merge_lines(group, round[p], from, std::min(end, from + piece_lines));
            };
            if (pieces > 0) pool_.start(pieces, merge_piece);
            beside_step([&] {
                if (written_pieces > 0 &&
                    !write_round(rounds_[(r + 1) % 2], written_pieces, tails, first - round_lines, piece_lines))
                    going = false;
            });
            if (pieces > 0) pool_.finish();
            if (pool_.out_of_memory()) fail(LineBlock::no_memory_error);
            if (stopping_.load() || rs_.abort_requested) going = false;
            written_pieces = pieces;
            if (pieces == 0) break;
        }
        return going;
    }

    // The same with the writer: the rounds the writer leaves free merged
    // at once, in one step on every thread (this one too), and handed to
    // the writer; false when the run stopped meanwhile.
    bool merge_for_writer(const LineGroup& group, const std::vector<LineTail>& tails) {
        const size_t lines = group.lines();
        const size_t piece_lines = piece_lines_of(lines);
        const size_t round_lines = piece_lines * round_pieces_;
        for (size_t first = 0; first < lines;) {
            const size_t free = writer_->free_rounds(poll_);
            if (free == 0) return false;
            const size_t count = std::min(free, (lines - first + round_lines - 1) / round_lines);
            const size_t end = std::min(lines, first + count * round_lines);
            for (size_t k = 0; k < count; ++k) {
                Round& round = writer_->free_round(k);
                const size_t round_first = first + k * round_lines;
                const size_t round_end = std::min(end, round_first + round_lines);
                round.pieces = (round_end - round_first + piece_lines - 1) / piece_lines;
                round.first = round_first;
                round.piece_lines = piece_lines;
                round.tails.clear();
                for (auto tail = std::lower_bound(tails.begin(), tails.end(), round_first,
                                                  [](const LineTail& t, size_t line) { return t.line < line; });
                     tail != tails.end() && tail->line < round_end; ++tail)
                    round.tails.push_back(*tail);
                for (size_t p = 0; p < round.pieces; ++p) {
                    give_back_big_room(round.blocks[p]);
                    round.blocks[p].first_line = first_line_ + round_first + p * piece_lines;
                }
            }
            // Piece q of the step: piece q % round_pieces_ of round
            // q / round_pieces_ (only the group's last round has fewer).
            pool_.run((end - first + piece_lines - 1) / piece_lines, [&](size_t q, unsigned) {
                const size_t from = first + q * piece_lines;
                merger_.merge_lines(group, writer_->free_round(q / round_pieces_).blocks[q % round_pieces_], from,
                                    std::min(end, from + piece_lines));
            });
            if (pool_.out_of_memory()) fail(LineBlock::no_memory_error);
            if (stopping_.load() || rs_.abort_requested) return false;
            writer_->hand(count);
            first = end;
        }
        return true;
    }

    // Writes a merged round, whose first line is the group's line first;
    // false when the run stopped meanwhile.
    bool write_round(const std::vector<LineBlock>& round, size_t pieces, const std::vector<LineTail>& tails,
                     size_t first, size_t piece_lines) {
        for (size_t piece = 0; piece < pieces; ++piece) {
            if (rs_.abort_requested) return false;
            write_merged_block(rs_, round[piece], &tails, first + piece * piece_lines);
            if (rs_.temp_stream.failed()) fail(temp_write_error);
        }
        return !rs_.abort_requested;
    }

    void give_back_big_rooms(LineGroup& group) {
        if (group.text.capacity() > kept_text_rooms * group_text_bytes(most_lines_))
            std::vector<char>().swap(group.text);
        for (std::vector<LineBlock>& round : rounds_)
            for (LineBlock& b : round) give_back_big_room(b);
    }

    void fail(int error) {
        pool_.close();
        raise_merge_error(rs_, error);
    }

    // The merged lines go out in rounds of a few pieces for each thread.
    static constexpr size_t pieces_per_round_and_thread = 2;
    // A group's lines make this many rounds, unless its pieces would be
    // shorter or longer than these.
    static constexpr size_t rounds_per_group = 8;
    static constexpr size_t fewest_piece_lines = 256;
    static constexpr size_t most_piece_lines = 2048;
    // What the writer's rounds hold at most, and a merged line's bytes
    // beyond its input line and its comment (its spacing, its CR LF, its end).
    static constexpr size_t writer_round_bytes = 8 * 1024 * 1024;
    static constexpr size_t merged_line_bytes = 12 + sizeof(size_t);

    RunState& rs_;
    platform::threads::StepPool& pool_;
    std::atomic<bool>& stopping_;  // set here and by the pool's poll; read by the pool's workers
    // The writer beside this thread (none: this thread writes), and the
    // look at the keyboard and the signals while it waits for the writer:
    // false once the run stops.
    RoundWriter* const writer_;
    const std::function<bool()> poll_ = [this] {
        if (!rs_.progress().stop_requested()) return true;
        stopping_.store(true, std::memory_order_relaxed);
        return false;
    };
    const size_t most_lines_;
    GroupFiller filler_;
    bool read_ahead_;
    // The next group is being read while prepare runs its steps.
    bool filling_ = false;
    GroupMerger merger_;
    LineGroup groups_[2];
    std::vector<LineTail> tails_[2];
    // --report: the number of the current group's first line.
    uint64_t first_line_ = 1;
    const size_t round_pieces_;
    std::vector<LineBlock> rounds_[2];
};

}  // namespace



bool merge_input_in_groups(RunState& rs, const BlockSources& sources, unsigned threads) {
    // The workers stop taking pieces once the calling thread has seen an
    // ESC or a stopping signal: the group is then dropped unwritten.
    std::atomic<bool> stopping {false};
    const std::function<void()> poll = [&] {
        if (rs.progress().stop_requested()) stopping.store(true, std::memory_order_relaxed);
    };
    platform::threads::StepPool pool(stopping, poll, poll_ms);
    bool read_found_nothing = false;
    // On several threads, the last worker is the writer; without it (the
    // system gave fewer threads) the calling thread writes.
    RoundWriter writer(rs);
    const bool with_writer = threads > 1 && !tuning().calling_thread_writes;
    const unsigned workers = with_writer ? threads : threads - 1;
    platform::threads::run_beside(
        workers,
        [&](unsigned worker) {
            if (with_writer && worker + 1 == workers)
                writer.work();
            else
                pool.work(worker + 1);
        },
        [&](unsigned started) {
            const bool writing = with_writer && started == workers;
            GroupLoop(rs, sources, pool, stopping, writing ? started : started + 1, writing ? &writer : nullptr,
                      read_found_nothing)
                .run();
            writer.close();
        },
        [&] {
            pool.close();
            writer.close();
        });
    return read_found_nothing;
}
