#include "index/pivot_sort.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <vector>

#include "core/constants.h"
#include "index/storage.h"
#include "platform/step_pool.h"
#include "platform/task_stack.h"
#include "platform/threads.h"

namespace {

// Pending ranges at the most; a range that ends with this many pending
// starts the pass again.
constexpr int stack_size = 255;
// Restarts before the steps give up.
constexpr int restart_limit = 8;

// The comparison of an item with a range's pivot, as the partition scans
// make it. Keys that fit their prefixes are compared by the items alone.
class PivotCompare {
public:
    PivotCompare(ScanIndex& index, const SortItem& pivot, bool short_keys)
        : index_(index), pivot_prefix_(pivot.prefix), short_keys_(short_keys),
          pivot_key_(short_keys ? "" : map_pivot(index, pivot.ref).key()) {}

    int operator()(const SortItem& item) const {
        // Equal prefixes are equal keys: no key is looked at.
        if (item.prefix != pivot_prefix_) return item.prefix < pivot_prefix_ ? -1 : 1;
        if (short_keys_) return 0;
        if ((pivot_prefix_ & 0xFF) == 0) return 0;
        return compare_keys(map_record(index_, item.ref).key() + 8, pivot_key_ + 8);
    }

    bool short_keys() const { return short_keys_; }
    uint64_t pivot_prefix() const { return pivot_prefix_; }

private:
    ScanIndex& index_;
    const uint64_t pivot_prefix_;
    const bool short_keys_;
    const char* const pivot_key_;
};

// The scans of a partition and their swaps from i and j on, as far as they
// go; false when the comparisons passed the limit during them. Each scan
// compares every item it passes and the one it stops at: the count follows
// from where it stops. below(item) and above(item): whether the item is
// below or above the pivot.
template <typename Below, typename Above>
inline bool scans_from(SortItems& items, Below below, Above above, int64_t& i, int64_t& j, uint64_t& comparisons,
                       uint64_t limit) {
    for (;;) {
        const int64_t i_from = i;
        while (below(items[static_cast<size_t>(i)])) ++i;
        const int64_t j_from = j;
        while (above(items[static_cast<size_t>(j)])) --j;
        comparisons += static_cast<uint64_t>(i - i_from + 1 + j_from - j + 1);
        if (comparisons > limit) return false;
        if (i <= j) {
            std::swap(items[static_cast<size_t>(i)], items[static_cast<size_t>(j)]);
            ++i;
            --j;
        }
        if (i > j) return true;
    }
}

// Items of a block that swaps_by_blocks looks at in one go.
constexpr int swap_block = 128;

// The swaps of the scans from i and j on while they are far apart, made
// without a branch on each item: a block at each end is looked at whole,
// the places of the items at or above the pivot (from the left) and at or
// below it (from the right) noted, and the k-th of the one swapped with the
// k-th of the other, as the scans would swap them. Leaves i and j where the
// scans stand after the last of those swaps, with their comparisons (the
// items noted beyond it are looked at again from there).
inline void swaps_by_blocks(SortItems& items, uint64_t pivot, int64_t& i, int64_t& j, uint64_t& comparisons) {
    uint8_t left[swap_block];
    uint8_t right[swap_block];
    int left_count = 0, left_done = 0, right_count = 0, right_done = 0;
    int64_t left_base = i, right_base = j;  // where the blocks noted begin
    int64_t next_left = i, next_right = j;  // the first items not looked at
    int64_t last_x = -1, last_y = -1;
    while (next_right - next_left + 1 >= 2 * swap_block) {
        if (left_done == left_count) {
            left_base = next_left;
            left_count = left_done = 0;
            for (int t = 0; t < swap_block; ++t) {
                left[left_count] = static_cast<uint8_t>(t);
                left_count += items[static_cast<size_t>(left_base + t)].prefix >= pivot;
            }
            next_left += swap_block;
        }
        if (right_done == right_count) {
            right_base = next_right;
            right_count = right_done = 0;
            for (int t = 0; t < swap_block; ++t) {
                right[right_count] = static_cast<uint8_t>(t);
                right_count += items[static_cast<size_t>(right_base - t)].prefix <= pivot;
            }
            next_right -= swap_block;
        }
        const int n = std::min(left_count - left_done, right_count - right_done);
        for (int k = 0; k < n; ++k)
            std::swap(items[static_cast<size_t>(left_base + left[left_done + k])],
                      items[static_cast<size_t>(right_base - right[right_done + k])]);
        if (n > 0) {
            left_done += n;
            right_done += n;
            last_x = left_base + left[left_done - 1];
            last_y = right_base - right[right_done - 1];
        }
    }
    if (last_x < 0) return;
    comparisons += static_cast<uint64_t>(last_x - i + 1 + j - last_y + 1);
    i = last_x + 1;
    j = last_y - 1;
}

inline bool partition_from(SortItems& items, const PivotCompare& compare, int64_t& i, int64_t& j,
                           uint64_t& comparisons, uint64_t limit) {
    // Keys that fit their prefixes: the scans compare the prefixes alone.
    if (compare.short_keys()) {
        const uint64_t pivot = compare.pivot_prefix();
        // The scans of a partition compare at most two items more than it
        // holds: where that stays within the limit, they cannot meet it
        // halfway, and the swaps go by blocks.
        if (j - i + 1 >= 2 * swap_block && comparisons + static_cast<uint64_t>(j - i + 1) + 2 <= limit) {
            const int64_t i_from = i;
            swaps_by_blocks(items, pivot, i, j, comparisons);
            if (i != i_from && i > j) return true;
        }
        return scans_from(
            items, [pivot](const SortItem& item) { return item.prefix < pivot; },
            [pivot](const SortItem& item) { return item.prefix > pivot; }, i, j, comparisons, limit);
    }
    return scans_from(
        items, [&](const SortItem& item) { return compare(item) < 0; },
        [&](const SortItem& item) { return compare(item) > 0; }, i, j, comparisons, limit);
}

// One partition of L .. R by the pivot in the middle; i and j end where the
// scans leave them. False when the comparisons passed the limit during it.
inline bool partition(ScanIndex& index, SortItems& items, int64_t L, int64_t R, int64_t& i, int64_t& j,
                      uint64_t& comparisons, uint64_t limit, bool short_keys) {
    i = L;
    j = R;
    const PivotCompare compare(index, items[static_cast<size_t>((L + R) / 2)], short_keys);
    return partition_from(items, compare, i, j, comparisons, limit);
}

// The first partitions of the steps on several threads, each range of at
// least top_size items partitioned by all of them together, a level of
// ranges at a time, until there are ranges enough for a thread each.
//
// The scans of a partition meet the items at or above the pivot from the
// left (x1 < x2 < ...) and those at or below it from the right (y1 > y2 >
// ...), and swap xk with yk for as long as xk <= yk: before the scans come
// near each other, nothing they read has been moved yet. So the items are
// counted by blocks first; the blocks cut the range into a left part and a
// right part holding as many such items as each other, less than a block
// apart; the first k0 swaps, all of whose xk are in the left part and yk in
// the right, are made by pieces of k; and the scans go on from x(k0) and
// y(k0) as one thread would, to their end. Every item, i, j and the count
// of comparisons are then the one thread's.
class TopPartitions {
public:
    struct Range {
        int64_t low, high;
        int depth;
    };

    TopPartitions(ScanIndex& index, SortItems& items, bool short_keys, int64_t task_size, int64_t top_size)
        : index_(index), items_(items), short_keys_(short_keys),
          block_(std::max<int64_t>(task_size / 8, 16)), top_size_(top_size) {}

    // Partitions from the whole range down; gives the ranges left for the
    // threads one by one, and false where the one thread would give up.
    bool run(unsigned workers, Progress& progress, std::vector<Range>& left_over, uint64_t& comparisons,
             int& deepest) {
        std::atomic<bool> stopping {false};  // never set: the sort is not stopped
        const std::function<void()> poll = [&progress] { progress.tick(activity::outline); };
        platform::threads::StepPool pool(stopping, poll, 4);
        bool on = true;
        platform::threads::run_beside(
            workers - 1, [&](unsigned worker) { pool.work(worker + 1); },
            [&](unsigned) {
                on = levels(pool, left_over, comparisons, deepest);
                pool.close();
            },
            [&] { pool.close(); });
        return on;
    }

private:
    // A range partitioned by all the threads: its blocks, the swaps made by
    // pieces, where the scans go on and where they end.
    struct Split {
        Range range;
        PivotCompare compare;
        size_t first_block, blocks;
        int64_t swaps = 0;  // k0
        int64_t x = 0, y = 0;  // x(k0) and y(k0)
        int64_t i = 0, j = 0;
        uint64_t comparisons = 0;
    };
    // The swaps k_begin .. k_end of a range: xk looked for from the start of
    // the piece's blocks, yk from y(k_begin) on.
    struct SwapPiece {
        size_t split;
        int64_t from, y;
        int64_t k_begin, k_end;
    };
    // Blocks of the left part whose swaps are one piece.
    static constexpr size_t blocks_per_piece = 8;
    // Levels at the most: a chain of ranges that shrink slowly is left to
    // the threads one by one.
    static constexpr int most_levels = 8;

    bool levels(platform::threads::StepPool& pool, std::vector<Range>& left_over, uint64_t& comparisons,
                int& deepest) {
        std::vector<Range> level = {{0, static_cast<int64_t>(items_.size()) - 1, 0}};
        for (int l = 0; l < most_levels && !level.empty(); ++l) {
            partition_level(pool, level);
            std::vector<Range> next;
            for (const Split& s : splits_) {
                comparisons += s.comparisons;
                const Range& r = s.range;
                // As the steps go on from a partition: the right part put
                // aside at the range's depth, the left one taken on below it.
                auto place = [&](const Range& part) {
                    if (part.low >= part.high) return;
                    (part.high - part.low + 1 >= top_size_ && l + 1 < most_levels ? next : left_over).push_back(part);
                };
                if (r.low < s.j) {
                    if (r.depth + 1 >= stack_size) return false;
                    deepest = std::max(deepest, r.depth + 1);
                    place({s.i, r.high, r.depth});
                    place({r.low, s.j, r.depth + 1});
                } else if (s.i < r.high) {
                    place({s.i, r.high, r.depth});
                }
            }
            level.swap(next);
        }
        return true;
    }

    int64_t block_low(const Split& s, size_t b) const { return s.range.low + static_cast<int64_t>(b) * block_; }
    int64_t block_high(const Split& s, size_t b) const {
        return std::min(s.range.high, block_low(s, b) + block_ - 1);
    }

    // The k-th item at or above the pivot from the left, k >= 1; the items
    // read as they were counted.
    int64_t kth_from_left(const Split& s, int64_t k) const {
        size_t b = 0;
        for (; k > ge_[s.first_block + b]; ++b) k -= ge_[s.first_block + b];
        for (int64_t p = block_low(s, b);; ++p)
            if (s.compare(items_[static_cast<size_t>(p)]) >= 0 && --k == 0) return p;
    }
    // The k-th item at or below it from the right.
    int64_t kth_from_right(const Split& s, int64_t k) const {
        size_t b = s.blocks - 1;
        for (; k > le_[s.first_block + b]; --b) k -= le_[s.first_block + b];
        for (int64_t p = block_high(s, b);; --p)
            if (s.compare(items_[static_cast<size_t>(p)]) <= 0 && --k == 0) return p;
    }

    void partition_level(platform::threads::StepPool& pool, const std::vector<Range>& level) {
        splits_.clear();
        size_t blocks = 0;
        for (const Range& r : level) {
            const size_t n = static_cast<size_t>((r.high - r.low + block_) / block_);
            splits_.push_back({r, PivotCompare(index_, items_[static_cast<size_t>((r.low + r.high) / 2)], short_keys_),
                               blocks, n});
            blocks += n;
        }
        ge_.assign(blocks, 0);
        le_.assign(blocks, 0);
        block_split_.resize(blocks);
        for (size_t s = 0; s < splits_.size(); ++s)
            std::fill_n(block_split_.begin() + static_cast<ptrdiff_t>(splits_[s].first_block), splits_[s].blocks, s);
        // The counts.
        pool.run(blocks, [this](size_t block, unsigned) {
            const Split& s = splits_[block_split_[block]];
            const size_t b = block - s.first_block;
            int64_t ge = 0;
            int64_t le = 0;
            for (int64_t p = block_low(s, b), end = block_high(s, b); p <= end; ++p) {
                const int c = s.compare(items_[static_cast<size_t>(p)]);
                ge += c >= 0;
                le += c <= 0;
            }
            ge_[block] = ge;
            le_[block] = le;
        });
        // The parts, the swaps before the scans meet, and the pieces of
        // them, each of which finds its first yk before any item moves.
        pieces_.clear();
        for (size_t k = 0; k < splits_.size(); ++k) plan(k);
        pool.run(pieces_.size(), [this](size_t piece, unsigned) {
            SwapPiece& p = pieces_[piece];
            p.y = kth_from_right(splits_[p.split], p.k_begin);
        });
        pool.run(pieces_.size(), [this](size_t piece, unsigned) { swap_piece(pieces_[piece]); });
        // The rest of each partition, as one thread makes it.
        pool.run(splits_.size(), [this](size_t split, unsigned) {
            Split& s = splits_[split];
            s.i = s.range.low;
            s.j = s.range.high;
            if (s.swaps > 0) {
                s.comparisons = static_cast<uint64_t>(s.x - s.range.low + 1 + s.range.high - s.y + 1);
                s.i = s.x + 1;
                s.j = s.y - 1;
                if (s.i > s.j) return;
            }
            partition_from(items_, s.compare, s.i, s.j, s.comparisons, UINT64_MAX);
        });
    }

    void plan(size_t split) {
        Split& s = splits_[split];
        // The left part takes blocks while it holds fewer such items than
        // the right part, and the other way round.
        size_t left = 0;
        size_t right = s.blocks;
        int64_t left_count = 0;
        int64_t right_count = 0;
        while (left < right) {
            if (left_count <= right_count)
                left_count += ge_[s.first_block + left++];
            else
                right_count += le_[s.first_block + --right];
        }
        s.swaps = std::min(left_count, right_count);
        if (s.swaps == 0) return;
        s.x = kth_from_left(s, s.swaps);
        s.y = kth_from_right(s, s.swaps);
        int64_t k = 1;
        for (size_t b = 0; b < left && k <= s.swaps; b += blocks_per_piece) {
            int64_t in_piece = 0;
            for (size_t c = b; c < std::min(left, b + blocks_per_piece); ++c) in_piece += ge_[s.first_block + c];
            const int64_t k_end = std::min(s.swaps, k + in_piece - 1);
            if (k_end >= k) pieces_.push_back({split, block_low(s, b), 0, k, k_end});
            k = k_end + 1;
        }
    }

    // Swaps xk with yk for the piece's k, in order.
    void swap_piece(const SwapPiece& p) {
        const PivotCompare& compare = splits_[p.split].compare;
        int64_t x = p.from;
        int64_t y = p.y;
        for (int64_t k = p.k_begin;; ++k) {
            while (compare(items_[static_cast<size_t>(x)]) < 0) ++x;
            std::swap(items_[static_cast<size_t>(x)], items_[static_cast<size_t>(y)]);
            if (k == p.k_end) return;
            ++x;
            --y;
            while (compare(items_[static_cast<size_t>(y)]) > 0) --y;
        }
    }

    ScanIndex& index_;
    SortItems& items_;
    const bool short_keys_;
    const int64_t block_;
    const int64_t top_size_;
    // Written by the calling thread between the steps; the counts of a
    // block and a piece's yk by the one thread that takes it, read once the
    // step is done. A range's items are moved by the pieces of its swaps
    // (xk and yk of distinct k are distinct items) and then by its rest.
    std::vector<Split> splits_;
    std::vector<size_t> block_split_;
    std::vector<int64_t> ge_, le_;
    std::vector<SwapPiece> pieces_;
};

// The steps on several threads. Ranges apart from each other are sorted
// apart: wherever and in whatever order they are done, every partition sees
// the same entries and leaves the same result, so the order and the
// comparison count are those of the one thread. What depends on the order
// of the work, the stack depth, is kept as the one thread keeps it: a range
// put aside at depth d is taken up at depth d. The first thread to meet the
// work bound, a full stack or a restart gives up.
class ParallelPivotSort {
public:
    ParallelPivotSort(ScanIndex& index, SortItems& items, uint64_t limit, bool short_keys, int64_t task_size)
        : index_(index), items_(items), limit_(limit), short_keys_(short_keys), task_size_(task_size) {}

    PivotOutcome run(unsigned workers, Progress& progress) {
        PivotOutcome out;
        const int64_t count = static_cast<int64_t>(items_.size());
        std::vector<Task> first = {{0, count - 1, 0}};
        // A range of two threads' shares or more is partitioned by all of
        // them: until then the ranges are too few to keep every thread busy
        // (one share: the levels below, of ranges a little over it, kept
        // the rest waiting and took longer).
        const int64_t top_size = std::max<int64_t>(4 * task_size_, 2 * count / std::max(workers, 1u));
        if (workers > 1 && count >= top_size) {
            std::vector<TopPartitions::Range> left_over;
            uint64_t comparisons = 0;
            int deepest = 0;
            const bool on = TopPartitions(index_, items_, short_keys_, task_size_, top_size)
                                .run(workers, progress, left_over, comparisons, deepest);
            if (!on || comparisons > limit_) return out;
            comparisons_.store(comparisons);
            deepest_.store(deepest);
            first.clear();
            for (const TopPartitions::Range& r : left_over) first.push_back({r.low, r.high, r.depth});
        }
        tasks_.emplace(std::move(first));
        platform::threads::run(
            workers, [this](unsigned) { tasks_->work([this](const Task& t) { take_up(t); }); },
            [&progress] { progress.tick(activity::outline); });
        out.comparisons = comparisons_.load();
        out.deepest = deepest_.load();
        out.sorted = !tasks_->given_up() && out.comparisons <= limit_;
        return out;
    }

private:
    // A range put aside, and the depth at which the one thread takes it up.
    struct Task {
        int64_t low, high;
        int depth;
    };

    void take_up(const Task& t) {
        uint64_t comparisons = 0;
        int deepest = 0;
        const bool on = sort_range(t, comparisons, deepest);
        add_comparisons(comparisons);
        for (int d = deepest_.load(); d < deepest && !deepest_.compare_exchange_weak(d, deepest);) {
        }
        if (!on) tasks_->give_up();
    }

    // Adds to the shared count; false once it is past the bound.
    bool add_comparisons(uint64_t& comparisons) {
        const uint64_t total = comparisons_.fetch_add(comparisons) + comparisons;
        comparisons = 0;
        return total <= limit_;
    }

    // The steps from taking up t.low .. t.high at t.depth until every range
    // below it is done, counting into comparisons and deepest; false where
    // the one thread would give up or restart.
    bool sort_range(const Task& t, uint64_t& comparisons, int& deepest) {
        struct Range {
            int64_t low, high;
            bool elsewhere;  // taken up by another thread
        };
        Range stack[stack_size];
        int depth = t.depth;
        int64_t L = t.low;
        int64_t R = t.high;
        for (;;) {
            while (L < R) {
                if (tasks_->given_up()) return true;
                int64_t i;
                int64_t j;
                partition(index_, items_, L, R, i, j, comparisons, UINT64_MAX, short_keys_);
                // The shared count is brought up to date now and then, not
                // after every partition: the threads would queue for it.
                if (comparisons >= flush_every && !add_comparisons(comparisons)) return false;
                if (L < j) {
                    if (depth == stack_size) return false;
                    const bool elsewhere = R - i + 1 >= task_size_;
                    if (elsewhere) tasks_->push({i, R, depth});
                    stack[depth++] = {i, R, elsewhere};
                    deepest = std::max(deepest, depth);
                    R = j;
                } else if (i < R) {
                    L = i;
                } else {
                    break;
                }
            }
            if (depth == stack_size) return false;
            do {
                if (depth == t.depth) return true;
                --depth;
            } while (stack[depth].elsewhere);
            L = stack[depth].low;
            R = stack[depth].high;
        }
    }

    static constexpr uint64_t flush_every = 1 << 16;
    // Read by every thread; each range of the items is written by the one
    // thread that has taken it up.
    ScanIndex& index_;
    SortItems& items_;
    const uint64_t limit_;
    const bool short_keys_;
    const int64_t task_size_;
    std::optional<platform::threads::TaskStack<Task>> tasks_;  // made once the first ranges are known
    std::atomic<uint64_t> comparisons_ {0};  // added to by every thread; read once they are done
    std::atomic<int> deepest_ {0};           // raised by every thread; read once they are done
};

}  // namespace

uint64_t pivot_work_bound(uint64_t n) {
    uint64_t log2n = 0;
    while ((n >> (log2n + 1)) != 0) ++log2n;
    return 4 * n * (log2n + 2);
}

PivotOutcome pivot_sort(ScanIndex& index, SortItems& items, uint64_t limit, bool short_keys, Progress& progress) {
    struct Range {
        int64_t low, high;
    };
    Range stack[stack_size];
    PivotOutcome out;
    const int64_t count = static_cast<int64_t>(items.size());
    for (;;) {  // a pass over the whole range
        stack[0] = {0, count - 1};
        int depth = 1;
        do {
            progress.tick(activity::outline);
            --depth;
            int64_t L = stack[depth].low;
            int64_t R = stack[depth].high;
            while (L < R) {
                int64_t i;
                int64_t j;
                if (!partition(index, items, L, R, i, j, out.comparisons, limit, short_keys)) return out;
                if (L < j) {
                    if (depth == stack_size) return out;  // the stack is full
                    stack[depth++] = {i, R};
                    out.deepest = std::max(out.deepest, depth);
                    R = j;
                } else if (i < R) {
                    L = i;
                } else {
                    break;
                }
            }
            if (depth == stack_size) break;  // restart with the whole range
        } while (depth != 0);
        if (depth == 0) {
            out.sorted = true;
            return out;
        }
        if (out.restarts == restart_limit) return out;
        ++out.restarts;
    }
}

PivotOutcome pivot_sort_on(ScanIndex& index, SortItems& items, uint64_t limit, bool short_keys, int64_t task_size,
                           unsigned workers, Progress& progress) {
    return ParallelPivotSort(index, items, limit, short_keys, task_size).run(workers, progress);
}

void sort_keeping_load_order(ScanIndex& index, SortItems& items, bool short_keys) {
    std::sort(items.begin(), items.end(), [&index, short_keys](const SortItem& a, const SortItem& b) {
        int c = compare_prefixed(
            a.prefix, b.prefix, [&] { return short_keys ? "" : map_record(index, a.ref).key() + 8; },
            [&] { return short_keys ? "" : map_pivot(index, b.ref).key() + 8; });
        return c != 0 ? c < 0 : a.ref < b.ref;
    });
}
