#include "index/sort.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

#include "core/constants.h"
#include "index/lookup.h"
#include "index/storage.h"
#include "platform/pages.h"
#include "platform/threads.h"
#include "core/fatal_error.h"

namespace {

// A reference with its key prefix and its line offset beside it: most
// comparisons read no record at all, and once the items are in order the
// search arrays are filled from them in one forward pass, without going back
// to the records. The partition steps only look at comparison results, so
// they take the same course as over the bare references.
struct SortItem {
    uint64_t prefix;
    uint32_t offset;
    RecordRef ref;
};
static_assert(sizeof(SortItem) == 16);

SortReport report;

constexpr int stack_size = 255;
constexpr int restart_limit = 8;
constexpr int64_t default_task_size = 16384;
int64_t task_size_setting = 0;

// Items per piece of the passes before and after the sort, which give back
// what they have read piece by piece: each thread holds that many beside.
constexpr size_t fill_piece_size = 2048;
// Pieces read before they are given back together: every give-back costs
// about as much as the pages it gives (on several threads, all of them
// wait for it), so they go back about 2 MB at a time; more at once held
// up to 8 MB beside the records kept in expanded memory.
constexpr size_t give_back_pieces = 64;

int64_t task_size() { return task_size_setting > 0 ? task_size_setting : default_task_size; }

// One partition of L .. R by the pivot in the middle; i and j end where the
// scans leave them. False when the comparisons passed the limit during it.
inline bool partition(ScanIndex& index, UnsetVector<SortItem>& items, int64_t L, int64_t R, int64_t& i, int64_t& j,
                      uint64_t& comparisons, uint64_t limit, bool short_keys) {
    i = L;
    j = R;
    const SortItem pivot = items[static_cast<size_t>((L + R) / 2)];
    const char* pivot_key = map_pivot(index, pivot.ref).key();
    const uint64_t pivot_prefix = pivot.prefix;
    auto compare = [&](const SortItem& item) {
        ++comparisons;
        return compare_prefixed(
            item.prefix, pivot_prefix, [&] { return short_keys ? "" : map_record(index, item.ref).key() + 8; },
            [&] { return short_keys ? "" : pivot_key + 8; });
    };
    for (;;) {
        while (compare(items[static_cast<size_t>(i)]) < 0) ++i;
        while (compare(items[static_cast<size_t>(j)]) > 0) --j;
        if (comparisons > limit) return false;
        if (i <= j) {
            std::swap(items[static_cast<size_t>(i)], items[static_cast<size_t>(j)]);
            ++i;
            --j;
        }
        if (i > j) return true;
    }
}

// The partition scans of the pivot method, step by step, within a work
// bound. False when they were given up: the order reached so far stays.
bool pivot_sort(ScanIndex& index, UnsetVector<SortItem>& items, int64_t first, int64_t count, uint64_t limit,
                bool short_keys, Progress& progress) {
    struct Range {
        int64_t low, high;
    };
    Range stack[stack_size];
    uint64_t& comparisons = report.comparisons;
    for (;;) {  // a pass over the whole range
        stack[0] = {first, count - 1};
        int depth = 1;
        do {
            progress.tick(activity::outline);
            --depth;
            int64_t L = stack[depth].low;
            int64_t R = stack[depth].high;
            while (L < R) {
                int64_t i;
                int64_t j;
                if (!partition(index, items, L, R, i, j, comparisons, limit, short_keys)) return false;
                if (L < j) {
                    if (depth == stack_size) return false;  // the stack is full
                    stack[depth++] = {i, R};
                    report.deepest = std::max(report.deepest, depth);
                    R = j;
                } else if (i < R) {
                    L = i;
                } else {
                    break;
                }
            }
            if (depth == stack_size) break;  // restart with the whole range
        } while (depth != 0);
        if (depth == 0) return true;
        if (report.restarts == restart_limit) return false;
        ++report.restarts;
    }
}

// The same steps with the ranges they put aside taken up by other threads.
// Ranges apart from each other are sorted apart: wherever and in whatever
// order they are done, every partition sees the same entries and leaves the
// same result, so the order and the comparison count are those of the steps
// above. What depends on the order of the work, the stack depth, is kept as
// the single thread keeps it: a range put aside at depth d is taken up at
// depth d. The first thread to meet the work bound, a full stack or a
// restart gives up, and the caller runs the steps above from the start: only
// they say where the pass stood at that moment.
class ParallelSort {
public:
    ParallelSort(ScanIndex& index, UnsetVector<SortItem>& items, uint64_t limit, bool short_keys, Progress& progress)
        : index_(index), items_(items), limit_(limit), short_keys_(short_keys), progress_(progress) {}

    // False when given up.
    bool run(unsigned workers) {
        pending_.push_back({0, static_cast<int64_t>(items_.size()) - 1, 0});
        unfinished_ = 1;
        platform::threads::run(
            workers, [this](unsigned) { work(); }, [this] { progress_.tick(activity::outline); });
        report.comparisons = comparisons_.load();
        report.deepest = deepest_.load();
        return !given_up_.load() && report.comparisons <= limit_;
    }

private:
    struct Task {
        int64_t low, high;
        int depth;
    };

    void work() {
        for (;;) {
            Task t;
            {
                std::unique_lock<std::mutex> lock(m_);
                wake_.wait(lock, [this] { return !pending_.empty() || unfinished_ == 0 || given_up_.load(); });
                if (unfinished_ == 0 || given_up_.load()) return;
                t = pending_.back();
                pending_.pop_back();
            }
            if (!sort_range(t)) give_up();
            std::lock_guard<std::mutex> lock(m_);
            if (--unfinished_ == 0) wake_.notify_all();
        }
    }

    // Adds to the shared count; false once it is past the bound.
    bool add_comparisons(uint64_t& comparisons) {
        const uint64_t total = comparisons_.fetch_add(comparisons) + comparisons;
        comparisons = 0;
        return total <= limit_;
    }

    void give_up() {
        std::lock_guard<std::mutex> lock(m_);
        given_up_ = true;
        wake_.notify_all();
    }

    void put_aside(const Task& t) {
        std::lock_guard<std::mutex> lock(m_);
        pending_.push_back(t);
        ++unfinished_;
        wake_.notify_one();
    }

    // The steps from taking up t.low .. t.high at t.depth until every range
    // below it is done; false where the single thread would give up or
    // restart.
    bool sort_range(const Task& t) {
        struct Range {
            int64_t low, high;
            bool elsewhere;  // taken up by another thread
        };
        Range stack[stack_size];
        uint64_t comparisons = 0;
        int deepest = 0;
        // Every way out adds what this task counted.
        struct Flush {
            ParallelSort& sort;
            uint64_t& comparisons;
            int& deepest;
            ~Flush() {
                sort.add_comparisons(comparisons);
                for (int d = sort.deepest_.load(); d < deepest && !sort.deepest_.compare_exchange_weak(d, deepest);) {
                }
            }
        } flush {*this, comparisons, deepest};
        int depth = t.depth;
        int64_t L = t.low;
        int64_t R = t.high;
        for (;;) {
            while (L < R) {
                if (given_up_.load(std::memory_order_relaxed)) return true;
                int64_t i;
                int64_t j;
                partition(index_, items_, L, R, i, j, comparisons, UINT64_MAX, short_keys_);
                // The shared count is brought up to date now and then, not
                // after every partition: the threads would queue for it.
                if (comparisons >= flush_every && !add_comparisons(comparisons)) return false;
                if (L < j) {
                    if (depth == stack_size) return false;
                    const bool elsewhere = R - i + 1 >= task_size();
                    if (elsewhere) put_aside({i, R, depth});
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
    ScanIndex& index_;
    UnsetVector<SortItem>& items_;
    const uint64_t limit_;
    const bool short_keys_;
    Progress& progress_;  // the calling thread's alone
    std::mutex m_;
    std::condition_variable wake_;
    std::vector<Task> pending_;
    size_t unfinished_ = 0;
    std::atomic<bool> given_up_ {false};
    std::atomic<uint64_t> comparisons_ {0};
    std::atomic<int> deepest_ {0};
};

// Whether the pivot steps run on several threads: records in
// conventional memory are read without mapping anything, so threads may
// read them at once; the windows of expanded memory are one per kind.
unsigned sort_workers(const ScanIndex& index, int64_t count) {
    const unsigned n = platform::threads::available();
    if (n <= 1 || index.ems_in_use) return 1;
    return count >= 2 * task_size() ? n : 1;
}

// The threads for the work that reads only the items, in either storage.
unsigned item_workers(int64_t count) {
    const unsigned n = platform::threads::available();
    return n > 1 && count >= 2 * task_size() ? n : 1;
}

bool pivot_forced = false;

// Below this many items a range is put in order by insertion.
constexpr size_t insertion_limit = 32;
// Ranges of at least this many items are split by their next byte as a task
// of its own, so that every thread finds work.
constexpr size_t split_size = 16384;

template <typename Key>
void insertion_sort(SortItem* a, size_t n, Key key) {
    for (size_t k = 1; k < n; ++k) {
        const SortItem v = a[k];
        const uint64_t kv = key(v);
        size_t j = k;
        for (; j > 0 && key(a[j - 1]) > kv; --j) a[j] = a[j - 1];
        a[j] = v;
    }
}

// One step of the in-place sort by the byte of key(item) at `shift`: the
// items are moved into the buckets of that byte, and bucket(begin, count) is
// called for every bucket of more than one item.
// Counts the items by digit and sets where each digit's bucket begins;
// false when they all fall in one bucket.
template <typename Digit>
bool count_buckets(const SortItem* a, size_t n, Digit digit, size_t (&count)[256], size_t (&begin)[256]) {
    std::fill(count, count + 256, 0);
    for (size_t k = 0; k < n; ++k) ++count[digit(a[k])];
    size_t sum = 0;
    for (unsigned b = 0; b < 256; ++b) {
        begin[b] = sum;
        sum += count[b];
        if (count[b] == n) return false;
    }
    return true;
}

template <typename Key, typename Bucket>
void split_by_byte(SortItem* a, size_t n, int shift, Key key, Bucket bucket) {
    auto digit = [&](const SortItem& v) { return static_cast<unsigned>(key(v) >> shift) & 0xFF; };
    size_t count[256];
    size_t begin[256];
    if (!count_buckets(a, n, digit, count, begin)) {  // one bucket: nothing moves
        bucket(0, n);
        return;
    }
    size_t next[256];
    std::copy(begin, begin + 256, next);
    for (unsigned b = 0; b < 256; ++b) {
        const size_t end = begin[b] + count[b];
        while (next[b] < end) {
            SortItem v = a[next[b]];
            for (unsigned d = digit(v); d != b; d = digit(v)) std::swap(v, a[next[d]++]);
            a[next[b]++] = v;
        }
    }
    for (unsigned b = 0; b < 256; ++b)
        if (count[b] > 1) bucket(begin[b], count[b]);
}

// The same through a room of its size, faster than moving the items
// within the range: they are dealt out to the room in one pass, then
// copied back.
template <typename Key, typename Bucket>
void split_by_byte_through(SortItem* a, size_t n, int shift, Key key, SortItem* room, Bucket bucket) {
    auto digit = [&](const SortItem& v) { return static_cast<unsigned>(key(v) >> shift) & 0xFF; };
    size_t count[256];
    size_t begin[256];
    if (!count_buckets(a, n, digit, count, begin)) {
        bucket(0, n);
        return;
    }
    size_t next[256];
    std::copy(begin, begin + 256, next);
    for (size_t k = 0; k < n; ++k) room[next[digit(a[k])]++] = a[k];
    std::copy(room, room + n, a);
    for (unsigned b = 0; b < 256; ++b)
        if (count[b] > 1) bucket(begin[b], count[b]);
}

// A thread's room for splitting ranges of up to this many items through it.
constexpr size_t split_room_items = 16384;

// Orders the items by key(item), whose bytes from `shift` down are the ones
// that differ; equal keys end in no particular order. room: none, or
// split_room_items items.
template <typename Key>
void radix_sort(SortItem* a, size_t n, int shift, Key key, SortItem* room) {
    if (n <= insertion_limit) {
        insertion_sort(a, n, key);
        return;
    }
    auto bucket = [&](size_t begin, size_t count) {
        if (shift > 0) radix_sort(a + begin, count, shift - 8, key, room);
    };
    if (room != nullptr && n <= split_room_items)
        split_by_byte_through(a, n, shift, key, room, bucket);
    else
        split_by_byte(a, n, shift, key, bucket);
}

// A room for radix_sort, or none where memory is short.
struct SplitRoom {
    UnsetVector<SortItem> items;
    SplitRoom() {
        try {
            items.resize(split_room_items);
        } catch (const std::bad_alloc&) {
        }
    }
    SortItem* get() { return items.empty() ? nullptr : items.data(); }
};

// A range of items still to be sorted from the byte at `shift` down.
struct RadixTask {
    size_t begin, count;
    int shift;
};

// The same on up to `workers` threads: big ranges are split a byte at a
// time as tasks that any thread takes up, small ones sorted whole. Starts
// from the given ranges (all the items from `shift` down when none).
template <typename Key>
void radix_sort_on(UnsetVector<SortItem>& items, int shift, Key key, unsigned workers, Progress& progress,
                   std::vector<RadixTask> pending = {}) {
    if (pending.empty()) pending.push_back({0, items.size(), shift});
    if (workers <= 1) {
        SplitRoom room;
        for (const RadixTask& t : pending) radix_sort(items.data() + t.begin, t.count, t.shift, key, room.get());
        return;
    }
    using Task = RadixTask;
    std::mutex m;
    std::condition_variable wake;
    size_t unfinished = pending.size();
    SortItem* const base = items.data();
    platform::threads::run(
        workers,
        [&](unsigned) {
            SplitRoom room;
            for (;;) {
                Task t;
                {
                    std::unique_lock<std::mutex> lock(m);
                    wake.wait(lock, [&] { return !pending.empty() || unfinished == 0; });
                    if (unfinished == 0) return;
                    t = pending.back();
                    pending.pop_back();
                }
                if (t.count >= split_size && t.shift > 0) {
                    split_by_byte(base + t.begin, t.count, t.shift, key, [&](size_t begin, size_t count) {
                        std::lock_guard<std::mutex> lock(m);
                        pending.push_back({t.begin + begin, count, t.shift - 8});
                        ++unfinished;
                        wake.notify_one();
                    });
                } else {
                    radix_sort(base + t.begin, t.count, t.shift, key, room.get());
                }
                std::lock_guard<std::mutex> lock(m);
                if (--unfinished == 0) wake.notify_all();
            }
        },
        [&progress] { progress.tick(activity::outline); });
}

// When no two prefixes are equal, no two keys are, and the order of the keys
// is the one order that any correct sort leaves, the steps of the pivot
// method included: sorting by the prefixes gives it at once. Sorts the items
// so (from the buckets of their first byte, when given) and says whether
// that held.
bool sort_by_distinct_prefixes(UnsetVector<SortItem>& items, unsigned workers, std::vector<RadixTask> buckets,
                               Progress& progress) {
    radix_sort_on(items, 56, [](const SortItem& v) { return v.prefix; }, workers, progress, std::move(buckets));
    for (size_t k = 1; k < items.size(); ++k)
        if (items[k - 1].prefix >= items[k].prefix) return false;
    return true;
}

// References grow in load order in both storages: sorting by them gives the
// load order back.
void restore_load_order(UnsetVector<SortItem>& items, unsigned workers, Progress& progress) {
    radix_sort_on(items, 24, [](const SortItem& v) { return static_cast<uint64_t>(v.ref); }, workers, progress);
}

// Calls each(k) for k = 0 .. count - 1, in pieces on up to `workers`
// threads, and read(begin, end) for the pieces finished, several at a time:
// the caller gives back what is read there. Giving back stops every thread
// of the process for a moment, so it is done seldom; a thread that lags
// behind holds back only its own piece.
// Pieces go to the threads `grain` at a time, so that each run of that many
// pieces is passed by one thread, in order.
template <typename Each>
void forward_pass(size_t count, unsigned workers, Each each, const std::function<void(size_t, size_t)>& read,
                  Progress& progress, size_t grain = 1) {
    const size_t pieces = (count + fill_piece_size - 1) / fill_piece_size;
    std::mutex m;
    std::vector<size_t> finished;  // pieces not yet handed to read
    finished.reserve(give_back_pieces);
    auto hand_over = [&] {
        std::sort(finished.begin(), finished.end());
        for (size_t a = 0; a < finished.size();) {
            size_t b = a + 1;
            while (b < finished.size() && finished[b] == finished[b - 1] + 1) ++b;
            read(finished[a] * fill_piece_size, std::min(count, (finished[b - 1] + 1) * fill_piece_size));
            a = b;
        }
        finished.clear();
    };
    platform::threads::for_each_piece(
        pieces, grain, workers,
        [&](size_t first_piece, size_t end_piece) {
            for (size_t p = first_piece; p < end_piece; ++p) {
                const size_t end = std::min(count, (p + 1) * fill_piece_size);
                for (size_t k = p * fill_piece_size; k < end; ++k) each(k);
                std::lock_guard<std::mutex> lock(m);
                finished.push_back(p);
                if (finished.size() == give_back_pieces) hand_over();
            }
        },
        [&progress] { progress.tick(activity::outline); });
    hand_over();
}

}  // namespace

const SortReport& last_sort_report() { return report; }

void set_sort_task_size(int64_t entries) { task_size_setting = entries; }

void force_pivot_sort(bool on) { pivot_forced = on; }

void sort_index(ScanIndex& index, const Settings& settings, int32_t first, int32_t count, Progress& progress) {
    report = SortReport {};
    progress.phase("Sorting index\n", "Sorting Index      ");
    progress.tick(activity::outline);
    index.search_tree.clear();
    if (count <= 0) return;
    UnsetVector<SortItem> items;
    try {
        items.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        abort_with_error(error::out_of_memory, "");
    }
    const unsigned workers = sort_workers(index, count);
    const unsigned free_workers = item_workers(count);
    const bool short_keys = keys_fit_prefix(settings);
    // A whole index leaves its references in the items during the sort,
    // each piece of them given back once taken: the array is made again in
    // key order afterwards.
    const bool whole = first == 0;
    const size_t refs_size = index.record_refs.size();
    // When the sort starts by the prefixes, the items go straight into the
    // buckets of their first byte: the count of every piece's first bytes
    // gives each piece the place of its items in every bucket, in load order
    // within it, so the sort's first step is done as the items are taken (in
    // conventional memory on all the threads).
    // The places are kept for runs of pieces, each passed by one thread.
    const bool bucketed = !pivot_forced && count >= 2;
    constexpr size_t run_pieces = 8;
    constexpr size_t run_items = run_pieces * fill_piece_size;
    const size_t runs = (static_cast<size_t>(count) + run_items - 1) / run_items;
    std::vector<uint32_t> next_place;  // by run, then by first byte
    std::vector<RadixTask> buckets;
    if (bucketed) {
        // In expanded memory on this thread alone (the window shows one
        // page at a time), each page mapped once.
        next_place.assign(runs * 256, 0);
        platform::threads::for_each_piece(
            runs, 1, workers,
            [&](size_t first_run, size_t end_run) {
                for (size_t r = first_run; r < end_run; ++r) {
                    uint32_t* counted = next_place.data() + r * 256;
                    const size_t end = std::min(static_cast<size_t>(count), (r + 1) * run_items);
                    for (size_t k = r * run_items; k < end; ++k)
                        ++counted[static_cast<uint8_t>(map_record(index, index.record_refs[first + k]).key()[0])];
                }
            },
            [&progress] { progress.tick(activity::outline); });
        size_t place = 0;
        for (size_t b = 0; b < 256; ++b) {
            const size_t start = place;
            for (size_t r = 0; r < runs; ++r) {
                const uint32_t n = next_place[r * 256 + b];
                next_place[r * 256 + b] = static_cast<uint32_t>(place);
                place += n;
            }
            if (place - start > 1) buckets.push_back({start, place - start, 48});
        }
    }
    // record_of(ref) gives the record and how many bytes may be read from
    // its key on.
    auto take_item = [&](size_t k, auto record_of) {
        const RecordRef ref = index.record_refs[first + k];
        size_t readable;
        const IndexRecord r = record_of(ref, readable);
        const size_t at = bucketed ? next_place[k / run_items * 256 + static_cast<uint8_t>(r.key()[0])]++ : k;
        const uint64_t prefix = readable >= 8 ? key_prefix_of_eight(r.key()) : key_prefix(r.key());
        items[at] = {prefix, static_cast<uint32_t>(r.line_offset()), ref};
    };
    // The block holds one byte beyond the slots. Bytes after a key's zero
    // byte (a slot's spare byte, the next slot) may be read with it but
    // never count: the prefix ends at the zero.
    auto conventional_record = [&](RecordRef ref, size_t& readable) {
        readable = static_cast<size_t>(index.records_block_size + 1 - ref - 4);
        return index.conventional_record(ref);
    };
    // Expanded memory: the records lie in load order page after page, each
    // page mapped into the window once and its records read there.
    int64_t shown_page = -1;
    const uint8_t* page_start = nullptr;
    auto expanded_record = [&](RecordRef ref, size_t& readable) {
        const int64_t page = ref >> 16;
        if (page != shown_page) {
            page_start = map_record(index, ref & 0xFFFF0000).slot;
            shown_page = page;
        }
        readable = platform::ems::page_size - (ref & 0xFFFF) - 4;
        return IndexRecord {page_start + (ref & 0xFFFF)};
    };
    // Nothing reads the records after the sort: the pages of those taken go
    // back as the items are made (up to the last slot taken; the references
    // grow in load order), the rest of the block after.
    const bool records_go = whole && !index.ems_in_use && !index.records_after_sort && short_keys;
    auto refs_read = [&](size_t begin, size_t end) {
        if (records_go && end > begin + 1)
            platform::pages::give_back(index.records_block.get(), index.record_refs[first + begin],
                                       index.record_refs[first + end - 1]);
        if (whole) give_back_read(index.record_refs, begin, end);
    };
    if (!index.ems_in_use) {
        forward_pass(
            static_cast<size_t>(count), workers, [&](size_t k) { take_item(k, conventional_record); }, refs_read,
            progress, run_pieces);
    } else {
        forward_pass(
            static_cast<size_t>(count), 1, [&](size_t k) { take_item(k, expanded_record); }, refs_read, progress);
    }
    if (whole) UnsetVector<RecordRef>().swap(index.record_refs);
    if (records_go) index.records_block.reset();
    bool sorted = count < 2;
    if (!sorted && !pivot_forced) {
        // Items not yet in buckets start from the whole range.
        sorted = report.by_distinct_prefixes =
            sort_by_distinct_prefixes(items, free_workers, bucketed ? buckets : std::vector<RadixTask> {}, progress);
        if (!sorted) restore_load_order(items, free_workers, progress);
    }
    if (!sorted) {
        uint64_t n = static_cast<uint64_t>(count);
        uint64_t log2n = 0;
        while ((n >> (log2n + 1)) != 0) ++log2n;
        uint64_t limit = 4 * n * (log2n + 2);
        if (workers > 1) {
            sorted = ParallelSort(index, items, limit, short_keys, progress).run(workers);
            if (!sorted) {
                // The steps start over from the load order.
                report = SortReport {};
                restore_load_order(items, free_workers, progress);
            }
        }
        // Items are indexed from 0 here; 'first' only places them back.
        if (!sorted && !pivot_sort(index, items, 0, count, limit, short_keys, progress)) {
            report.bounded_fallback = true;
            // Equal keys in load order: the references grow with it.
            std::sort(items.begin(), items.end(), [&index, short_keys](const SortItem& a, const SortItem& b) {
                int c = compare_prefixed(
                    a.prefix, b.prefix, [&] { return short_keys ? "" : map_record(index, a.ref).key() + 8; },
                    [&] { return short_keys ? "" : map_pivot(index, b.ref).key() + 8; });
                return c != 0 ? c < 0 : a.ref < b.ref;
            });
        }
    }
    if (!whole) {
        for (size_t k = 0; k < static_cast<size_t>(count); ++k) index.record_refs[first + k] = items[k].ref;
        return;
    }
    // One forward pass turns the items into the references, the prefixes and
    // the line offsets in key order, each piece of the items given back once
    // it is read: the items and the arrays made from them never stand side
    // by side whole. References to records that went back are not made.
    try {
        if (!records_go) index.record_refs.resize(refs_size);
        index.sorted_prefixes.resize(static_cast<size_t>(count));
        index.sorted_offsets.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc&) {
        abort_with_error(error::out_of_memory, "");
    }
    if (!records_go) std::fill(index.record_refs.begin() + count, index.record_refs.end(), 0);
    forward_pass(
        static_cast<size_t>(count), free_workers,
        [&](size_t k) {
            const SortItem& item = items[k];
            if (!records_go) index.record_refs[k] = item.ref;
            index.sorted_prefixes[k] = item.prefix;
            index.sorted_offsets[k] = item.offset;
        },
        [&](size_t begin, size_t end) { give_back_read(items, begin, end); }, progress);
  build_search_tree(index);
}
