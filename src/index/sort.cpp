#include "index/sort.h"

#include <algorithm>
#include <functional>
#include <mutex>
#include <new>
#include <vector>

#include "core/tuning.h"
#include "core/constants.h"
#include "core/fatal_error.h"
#include "index/expanded_store.h"
#include "index/lookup.h"
#include "index/pivot_sort.h"
#include "index/radix_sort.h"
#include "index/sort_items.h"
#include "index/storage.h"
#include "platform/pages.h"
#include "platform/threads.h"

namespace {

SortReport last_report;

// Items per piece of the passes before and after the sort, which give back
// what they have read piece by piece: each thread holds that many beside.
constexpr size_t fill_piece_size = 2048;
// Pieces read before they are given back together: every give-back costs
// about as much as the pages it gives (on several threads, all of them
// wait for it), so they go back about 2 MB at a time; more at once held
// up to 8 MB beside the records kept in expanded memory.
constexpr size_t give_back_pieces = 64;
// The places of the items in the buckets of their first byte are kept for
// runs of this many pieces, each run passed by one thread.
constexpr size_t run_pieces = 8;
constexpr size_t run_items = run_pieces * fill_piece_size;
// The values of a key's first byte: a bucket each.
constexpr size_t first_bytes = 256;
// The byte below the first one, where the sort of a bucket goes on.
constexpr int second_byte_shift = 48;
// The bytes of a key that its prefix holds.
constexpr size_t prefix_bytes = 8;
// The runs of neighbouring records that the sample of the keys reads: spread
// over a listing kept by areas, where a name repeats in another area.
constexpr size_t sample_runs = 64;

int64_t task_size() { return std::max<int64_t>(tuning().sort_task_size, 1); }

// The threads for the pivot steps: where the keys fit their prefixes, a
// partition compares the items alone and reads no record, in either
// storage.
unsigned pivot_workers(const ScanIndex& index, int64_t count, bool short_keys) {
    const unsigned n = platform::threads::available();
    if (n <= 1 || (index.ems_in_use && !short_keys)) return 1;
    return count >= 2 * task_size() ? n : 1;
}

// The threads for the steps before and after the pivot steps, in either
// storage.
unsigned item_workers(int64_t count) {
    const unsigned n = platform::threads::available();
    return n > 1 && count >= 2 * task_size() ? n : 1;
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
    std::vector<size_t> finished;  // pieces not yet handed to read: added by every thread, under m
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

// The sort of entries first .. first + count - 1 in three steps: the items
// are taken from the references and their records, put in order, and
// handed out as the references and the search arrays.
class IndexSort {
public:
    IndexSort(ScanIndex& index, const Settings& settings, int32_t first, int32_t count, Progress& progress)
        : index_(index), first_(first), count_(static_cast<size_t>(count)), progress_(progress),
          workers_(item_workers(count)),
          short_keys_(keys_fit_prefix(settings)), pivot_workers_(pivot_workers(index, count, short_keys_)),
          whole_(first == 0), by_prefixes_(!tuning().pivot_sort && count >= 2 && !sample_holds_equal_prefixes()),
          records_go_(whole_ && !index.records_after_sort && short_keys_) {
        try {
            items_.resize(count_);
        } catch (const std::bad_alloc&) {
            abort_with_error(error::out_of_memory, "");
        }
    }

    // One item for every reference, in load order or, bucketed, straight
    // into the buckets of their first byte. A whole index leaves its
    // references in the items, each piece of them given back once taken:
    // the array is made again in key order afterwards. Nothing reads the
    // records after the sort: the pages of those taken go back as the items
    // are made (up to the last slot taken; the references grow in load
    // order), the rest of the block after. Expanded memory's pages go back
    // before the items are made, which come from the load's notes: its
    // pages, the notes and the items never stand side by side.
    void take_items() {
        const size_t refs_size = index_.record_refs.size();
        if (records_go_ && index_.ems_in_use) release_expanded(index_);
        if (by_prefixes_) count_first_bytes();
        auto refs_read = [&](size_t begin, size_t end) {
            if (records_go_ && !index_.ems_in_use && end > begin + 1)
                platform::pages::give_back(index_.records_block.get(), index_.record_refs[first_ + begin],
                                           index_.record_refs[first_ + end - 1]);
            if (whole_) give_back_read(index_.record_refs, begin, end);
        };
        // The block holds one byte beyond the slots. Bytes after a key's
        // zero byte (a slot's spare byte, the next slot) may be read with it
        // but never count: the prefix ends at the zero.
        auto conventional_record = [&](RecordRef ref, size_t& readable) {
            readable = static_cast<size_t>(index_.records_block_size + 1 - ref - 4);
            return index_.conventional_record(ref);
        };
        if (!index_.ems_in_use) {
            forward_pass(
                count_, workers_, [&](size_t k) { take_item(k, conventional_record); }, refs_read, progress_,
                run_pieces);
        } else {
            // Expanded memory: from the load's notes, beside the references.
            auto notes_read = [&](size_t begin, size_t end) {
                refs_read(begin, end);
                give_back_read(index_.loaded_prefixes, first_ + begin, first_ + end);
                give_back_read(index_.loaded_offsets, first_ + begin, first_ + end);
            };
            forward_pass(
                count_, workers_,
                [&](size_t k) {
                    place_item(k, index_.loaded_prefixes[first_ + k], index_.loaded_offsets[first_ + k],
                               index_.record_refs[first_ + k]);
                },
                notes_read, progress_, run_pieces);
            UnsetVector<uint64_t>().swap(index_.loaded_prefixes);
            UnsetVector<uint32_t>().swap(index_.loaded_offsets);
        }
        refs_size_ = refs_size;
        if (whole_) UnsetVector<RecordRef>().swap(index_.record_refs);
        if (records_go_) index_.records_block.reset();
    }

    // Puts the items in key order, as the pivot steps leave them: where no
    // two prefixes are equal, by the prefixes; otherwise by the pivot steps
    // from the load order, on several threads where the records may be
    // read at once, and by the order that cannot degrade where they give up.
    SortReport order_items() {
        SortReport report;
        if (count_ < 2) return report;
        if (by_prefixes_) {
            report.by_distinct_prefixes = sort_by_distinct_prefixes();
            if (report.by_distinct_prefixes) return report;
            radix_sort_by_ref(items_, workers_, progress_);
        }
        const uint64_t limit = pivot_work_bound(count_);
        PivotOutcome pivot;
        if (pivot_workers_ > 1) {
            pivot = pivot_sort_on(index_, items_, limit, short_keys_, task_size(), pivot_workers_, progress_);
            // The steps start over from the load order.
            if (!pivot.sorted) radix_sort_by_ref(items_, workers_, progress_);
        }
        if (!pivot.sorted) pivot = pivot_sort(index_, items_, limit, short_keys_, progress_);
        report.comparisons = pivot.comparisons;
        report.restarts = pivot.restarts;
        report.deepest = pivot.deepest;
        if (!pivot.sorted) {
            report.bounded_fallback = true;
            sort_keeping_load_order(index_, items_, short_keys_);
        }
        return report;
    }

    // The references in key order; for a whole index also the prefixes and
    // the line offsets, and the top of the search.
    void hand_out() {
        if (!whole_) {
            for (size_t k = 0; k < count_; ++k) index_.record_refs[first_ + k] = items_[k].ref;
            return;
        }
        make_search_arrays();
        build_search_tree(index_);
    }

private:
    // Counts the first bytes of every run's records, which gives each run
    // the place of its items in every bucket, in load order within it: the
    // sort's first step is done as the items are taken, on all the threads
    // (the first bytes of expanded memory's records from the load's notes).
    void count_first_bytes() {
        const size_t runs = (count_ + run_items - 1) / run_items;
        next_place_.assign(runs * first_bytes, 0);
        platform::threads::for_each_piece(
            runs, 1, workers_,
            [&](size_t first_run, size_t end_run) {
                for (size_t r = first_run; r < end_run; ++r) {
                    uint32_t* counted = next_place_.data() + r * first_bytes;
                    const size_t end = std::min(count_, (r + 1) * run_items);
                    for (size_t k = r * run_items; k < end; ++k) ++counted[first_byte(k)];
                }
            },
            [this] { progress_.tick(activity::outline); });
        size_t place = 0;
        for (size_t b = 0; b < first_bytes; ++b) {
            const size_t start = place;
            for (size_t r = 0; r < runs; ++r) {
                const uint32_t n = next_place_[r * first_bytes + b];
                next_place_[r * first_bytes + b] = static_cast<uint32_t>(place);
                place += n;
            }
            if (place - start > 1) buckets_.push_back({start, place - start, second_byte_shift});
        }
    }

    // The first byte of item k's key (in expanded memory from the load's
    // notes).
    uint8_t first_byte(size_t k) {
        if (index_.ems_in_use) return static_cast<uint8_t>(index_.loaded_prefixes[first_ + k] >> 56);
        return static_cast<uint8_t>(map_record(index_, index_.record_refs[first_ + k]).key()[0]);
    }

    // record_of(ref, readable) gives the record and how many bytes may be
    // read from its key on. Called for item k by the one thread that passes
    // k's run.
    template <typename RecordOf>
    void take_item(size_t k, RecordOf record_of) {
        const RecordRef ref = index_.record_refs[first_ + k];
        size_t readable;
        const IndexRecord r = record_of(ref, readable);
        const uint64_t prefix = readable >= prefix_bytes ? key_prefix_of_eight(r.key()) : key_prefix(r.key());
        place_item(k, prefix, static_cast<uint32_t>(r.line_offset()), ref);
    }

    void place_item(size_t k, uint64_t prefix, uint32_t offset, RecordRef ref) {
        const size_t at = by_prefixes_ ? next_place_[k / run_items * first_bytes + (prefix >> 56)]++ : k;
        items_[at] = {prefix, offset, ref};
    }

    // Whether keys read from a few runs of neighbouring records, spread over
    // the load order, already hold two equal prefixes: then the sort by the
    // prefixes cannot hold, and the items are taken in load order for the
    // pivot steps at once, not put in buckets, sorted and put back. Where
    // the sample finds none, the sort by the prefixes stops at the first
    // two equal ones instead. In expanded memory the prefixes are the load's
    // notes.
    bool sample_holds_equal_prefixes() {
        const size_t sample = std::min(count_, tuning().prefix_sample_keys);
        if (sample < 2) return false;
        const size_t runs = std::min(sample, sample_runs);
        const size_t run = sample / runs;
        std::vector<uint64_t> prefixes;
        prefixes.reserve(runs * run);
        for (size_t r = 0; r < runs; ++r) {
            const size_t start = r * ((count_ - run) / std::max<size_t>(runs - 1, 1));
            for (size_t k = start; k < start + run; ++k)
                prefixes.push_back(index_.ems_in_use ? index_.loaded_prefixes[first_ + k]
                                                     : key_prefix(map_record(index_, index_.record_refs[first_ + k]).key()));
        }
        std::sort(prefixes.begin(), prefixes.end());
        return std::adjacent_find(prefixes.begin(), prefixes.end()) != prefixes.end();
    }

    // When no two prefixes are equal, no two keys are, and the order of the
    // keys is the one order that any correct sort leaves, the steps of the
    // pivot method included: sorting by the prefixes gives it at once. Sorts
    // the items so (from the buckets of their first byte, when taken so) and
    // says whether that held.
    bool sort_by_distinct_prefixes() {
        if (!radix_sort_by_distinct_prefix(items_, workers_, progress_, std::move(buckets_))) return false;
        for (size_t k = 1; k < items_.size(); ++k)
            if (items_[k - 1].prefix >= items_[k].prefix) return false;
        return true;
    }

    // One forward pass turns the items into the references, the prefixes
    // and the line offsets in key order, each piece of the items given back
    // once it is read: the items and the arrays made from them never stand
    // side by side whole. References to records that went back are not
    // made.
    void make_search_arrays() {
        try {
            if (!records_go_) index_.record_refs.resize(refs_size_);
            index_.sorted_prefixes.resize(count_);
            index_.sorted_offsets.resize(count_);
        } catch (const std::bad_alloc&) {
            abort_with_error(error::out_of_memory, "");
        }
        if (!records_go_) std::fill(index_.record_refs.begin() + static_cast<ptrdiff_t>(count_), index_.record_refs.end(), 0);
        forward_pass(
            count_, workers_,
            [&](size_t k) {
                const SortItem& item = items_[k];
                if (!records_go_) index_.record_refs[k] = item.ref;
                index_.sorted_prefixes[k] = item.prefix;
                index_.sorted_offsets[k] = item.offset;
            },
            [&](size_t begin, size_t end) { give_back_read(items_, begin, end); }, progress_);
    }

    ScanIndex& index_;
    const int32_t first_;
    const size_t count_;
    Progress& progress_;  // the calling thread's alone
    // In conventional memory the records are read without mapping anything,
    // and in expanded memory the items come from the load's notes: every
    // step may run on several threads.
    const unsigned workers_;
    const bool short_keys_;
    const unsigned pivot_workers_;
    const bool whole_;
    // Sorted by the prefixes first: taken into the buckets of their first
    // byte.
    const bool by_prefixes_;
    const bool records_go_;
    size_t refs_size_ = 0;
    // Each item is written by the one thread that passes its piece.
    SortItems items_;
    // By run, then by first byte: where the run's next item of that byte
    // goes, advanced by the one thread that passes the run.
    std::vector<uint32_t> next_place_;
    std::vector<RadixTask> buckets_;  // of more than one item
};

}  // namespace

const SortReport& last_sort_report() { return last_report; }



void sort_index(ScanIndex& index, const Settings& settings, int32_t first, int32_t count, Progress& progress) {
    last_report = SortReport {};
    progress.phase("Sorting index\n", "Sorting Index      ");
    progress.tick(activity::outline);
    index.search_tree.clear();
    if (count <= 0) return;
    IndexSort sort(index, settings, first, count, progress);
    sort.take_items();
    last_report = sort.order_items();
    sort.hand_out();
}
