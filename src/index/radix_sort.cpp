#include "index/radix_sort.h"

#include <algorithm>
#include <new>
#include <utility>

#include "core/constants.h"
#include "platform/task_stack.h"
#include "platform/threads.h"

namespace {

// Where the first byte of a prefix, and of a reference, stands.
constexpr int top_byte_shift = 56;
constexpr int ref_top_byte_shift = 24;
// The values of a byte: a bucket each.
constexpr unsigned byte_values = 256;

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

// Counts the items by digit and sets where each digit's bucket begins;
// false when they all fall in one bucket.
template <typename Digit>
bool count_buckets(const SortItem* a, size_t n, Digit digit, size_t (&count)[byte_values], size_t (&begin)[byte_values]) {
    std::fill(count, count + byte_values, 0);
    for (size_t k = 0; k < n; ++k) ++count[digit(a[k])];
    size_t sum = 0;
    for (unsigned b = 0; b < byte_values; ++b) {
        begin[b] = sum;
        sum += count[b];
        if (count[b] == n) return false;
    }
    return true;
}

// One step of the in-place sort by the byte of key(item) at `shift`: the
// items are moved into the buckets of that byte, and bucket(begin, count) is
// called for every bucket of more than one item.
template <typename Key, typename Bucket>
void split_by_byte(SortItem* a, size_t n, int shift, Key key, Bucket bucket) {
    auto digit = [&](const SortItem& v) { return static_cast<unsigned>(key(v) >> shift) & (byte_values - 1); };
    size_t count[byte_values];
    size_t begin[byte_values];
    if (!count_buckets(a, n, digit, count, begin)) {  // one bucket: nothing moves
        bucket(0, n);
        return;
    }
    size_t next[byte_values];
    std::copy(begin, begin + byte_values, next);
    for (unsigned b = 0; b < byte_values; ++b) {
        const size_t end = begin[b] + count[b];
        while (next[b] < end) {
            SortItem v = a[next[b]];
            for (unsigned d = digit(v); d != b; d = digit(v)) std::swap(v, a[next[d]++]);
            a[next[b]++] = v;
        }
    }
    for (unsigned b = 0; b < byte_values; ++b)
        if (count[b] > 1) bucket(begin[b], count[b]);
}

// The same through a room of its size, faster than moving the items
// within the range: they are dealt out to the room in one pass, then
// copied back.
template <typename Key, typename Bucket>
void split_by_byte_through(SortItem* a, size_t n, int shift, Key key, SortItem* room, Bucket bucket) {
    auto digit = [&](const SortItem& v) { return static_cast<unsigned>(key(v) >> shift) & (byte_values - 1); };
    size_t count[byte_values];
    size_t begin[byte_values];
    if (!count_buckets(a, n, digit, count, begin)) {
        bucket(0, n);
        return;
    }
    size_t next[byte_values];
    std::copy(begin, begin + byte_values, next);
    for (size_t k = 0; k < n; ++k) room[next[digit(a[k])]++] = a[k];
    std::copy(room, room + n, a);
    for (unsigned b = 0; b < byte_values; ++b)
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
    SortItems items;
    SplitRoom() {
        try {
            items.resize(split_room_items);
        } catch (const std::bad_alloc&) {
        }
    }
    SortItem* get() { return items.empty() ? nullptr : items.data(); }
};

// The same on up to `workers` threads: big ranges are split a byte at a
// time as tasks that any thread takes up, small ones sorted whole. Starts
// from the given ranges (all the items from `shift` down when none).
template <typename Key>
void radix_sort_on(SortItems& items, int shift, Key key, unsigned workers, Progress& progress,
                   std::vector<RadixTask> pending) {
    if (pending.empty()) pending.push_back({0, items.size(), shift});
    if (workers <= 1) {
        SplitRoom room;
        for (const RadixTask& t : pending) radix_sort(items.data() + t.begin, t.count, t.shift, key, room.get());
        return;
    }
    // Each range of the items is written by the one thread that took it.
    SortItem* const base = items.data();
    platform::threads::TaskStack<RadixTask> tasks(std::move(pending));
    platform::threads::run(
        workers,
        [&](unsigned) {
            SplitRoom room;
            tasks.work([&](const RadixTask& t) {
                if (t.count >= split_size && t.shift > 0) {
                    split_by_byte(base + t.begin, t.count, t.shift, key, [&](size_t begin, size_t count) {
                        tasks.push({t.begin + begin, count, t.shift - 8});
                    });
                } else {
                    radix_sort(base + t.begin, t.count, t.shift, key, room.get());
                }
            });
        },
        [&progress] { progress.tick(activity::outline); });
}

}  // namespace

void radix_sort_by_prefix(SortItems& items, unsigned workers, Progress& progress, std::vector<RadixTask> ranges) {
    radix_sort_on(items, top_byte_shift, [](const SortItem& v) { return v.prefix; }, workers, progress,
                  std::move(ranges));
}

void radix_sort_by_ref(SortItems& items, unsigned workers, Progress& progress) {
    radix_sort_on(items, ref_top_byte_shift, [](const SortItem& v) { return static_cast<uint64_t>(v.ref); }, workers,
                  progress, {});
}
