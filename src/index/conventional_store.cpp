#include "index/conventional_store.h"

#include <atomic>
#include <memory>
#include <vector>

#include "core/constants.h"
#include "core/fatal_error.h"
#include "index/file_chunks.h"
#include "index/plain_load.h"
#include "index/records.h"
#include "platform/memory_budget.h"
#include "platform/pages.h"

namespace budget = platform::memory_budget;

namespace {

// The load chunk by chunk on the worker threads, in two passes: the first
// counts each chunk's records and slot bytes, the sums in chunk order give
// every chunk the place where its first record goes, and the second writes
// the records there. Records, slots and the stop at a full block come out
// exactly as the load from the start places them.
class ChunkedConventionalLoad {
public:
    ChunkedConventionalLoad(const IndexPhase& phase, uint64_t index_size)
        : phase_(phase), index_(phase.index), scan_(phase.scan), s_(phase.settings),
          counted_(phase.counters.scan_records), index_size_(index_size), room_(index_.record_refs.size()),
          chunk_(chunk_count(scan_)) {}

    // False when the file changed under the passes: the plain load then
    // reads what it holds now.
    bool run() {
        if (phase_.progress.stop_requested()) return stopped_before_placing();
        bool counted = false;
        if (!end_chunked_pass(
                scan_, count_pass(), [this] { stopped_before_placing(); }, [&] { counted = true; }))
            return false;
        if (!counted) return true;
        const size_t last = plan_places();
        return end_chunked_pass(
            scan_, write_pass(last), [&] { settle(last, false); }, [&] { settle(last, true); });
    }

private:
    // A chunk's entry is written by the one worker that reads the chunk, and
    // read by the calling thread between and after the passes.
    struct Chunk {
        uint64_t records = 0;  // first pass: those the chunk gives
        uint64_t bytes = 0;
        uint64_t first = 0;       // the number of its first record
        uint64_t first_slot = 0;  // where that record's slot goes
        uint64_t written = 0;     // second pass: those placed
        bool done = false;
    };

    bool stopped_before_placing() {
        phase_.counters.scan_records = 0;
        return true;
    }

    // The calling thread's look at the stop, every few milliseconds.
    bool keep_going() {
        if (phase_.progress.stop_requested()) return false;
        phase_.progress.tick(activity::disc);
        phase_.progress.share(static_cast<uint32_t>(advanced_.load(std::memory_order_relaxed) / 2), counted_);
        return true;
    }

    // Hands every line of the chunk that gives a record to take(line offset,
    // key, field length); take returns false to end the chunk there.
    template <typename Take>
    void each_record(ChunkLines& lines, Take take) const {
        ScanLineBuffer line(s_);
        ChunkLine l;
        while (lines.next(l)) {
            const int field_length = line.take_key(l.head, l.head_size);
            if (field_length != 0 && !take(l.offset, line.line() + s_.scan_name_offset, field_length)) return;
        }
    }

    PassResult count_pass() {
        return run_chunked_pass(
            scan_,
            [this](size_t c, ChunkLines& lines) {
                Chunk& mine = chunk_[c];
                each_record(lines, [&](uint64_t, const char*, int field_length) {
                    ++mine.records;
                    mine.bytes += slot_size(field_length);
                    return true;
                });
                advanced_ += mine.records;
                return true;
            },
            [this] { return keep_going(); });
    }

    // Sets where each chunk's records and slots begin; returns the first
    // chunk that does not fit (the chunks' count when all do). Chunks after
    // it place nothing: the load from the start stops within that one.
    size_t plan_places() {
        const size_t chunks = chunk_.size();
        size_t last = chunks;
        uint64_t records = 0;
        uint64_t bytes = 0;
        for (size_t c = 0; c < chunks && last == chunks; ++c) {
            chunk_[c].first = records;
            chunk_[c].first_slot = bytes;
            records += chunk_[c].records;
            bytes += chunk_[c].bytes;
            if (records > room_ || bytes > index_size_) last = c;
        }
        return last;
    }

    PassResult write_pass(size_t last) {
        return run_chunked_pass(
            scan_,
            [this, last](size_t c, ChunkLines& lines) {
                Chunk& mine = chunk_[c];
                if (c > last) {
                    mine.done = true;
                    return true;
                }
                uint64_t n = mine.first;
                uint64_t next_slot = mine.first_slot;
                each_record(lines, [&](uint64_t p, const char* key, int field_length) {
                    const uint64_t size = slot_size(field_length);
                    if (n >= room_ || next_slot + size > index_size_) return false;
                    write_slot(index_.records_block.get() + next_slot, p, key, scan_key_length(s_, key, field_length));
                    index_.record_refs[n] = static_cast<RecordRef>(next_slot);
                    next_slot += size;
                    ++n;
                    return true;
                });
                mine.written = n - mine.first;
                mine.done = !lines.interrupted();
                advanced_ += mine.written;
                return true;
            },
            [this] { return keep_going(); });
    }

    // After ESC, the records of the chunks finished from the start count as
    // loaded.
    void settle(size_t last, bool done) {
        uint64_t loaded = 0;
        for (size_t c = 0; c < chunk_.size() && c <= last && chunk_[c].done; ++c) loaded += chunk_[c].written;
        phase_.counters.scan_records = static_cast<uint32_t>(loaded);
        if (done) phase_.progress.share(phase_.counters.scan_records, counted_);
        phase_.progress.stop_requested_now();
    }

    const IndexPhase& phase_;
    ScanIndex& index_;  // its block and references written by the workers, each its own chunk's part
    platform::InputFile& scan_;
    const Settings& s_;
    const uint32_t counted_;
    const uint64_t index_size_;
    const uint64_t room_;  // references
    std::vector<Chunk> chunk_;
    // Records counted by the first pass plus those placed by the second, for
    // the percentage, which shows the two passes as one load: added to by
    // the workers, read by the calling thread.
    std::atomic<uint64_t> advanced_ {0};
};

}  // namespace

bool conventional_fits(uint64_t index_size) {
    // References are 32-bit byte offsets into the one block.
    if (index_size > UINT32_MAX) return false;
    return budget::free_bytes() > index_size;
}

void load_conventional(const IndexPhase& phase, uint64_t index_size) {
    ScanIndex& index = phase.index;
    index.ems_in_use = false;
    if (!budget::take(index_size)) abort_with_error(error::out_of_memory, "");
    const size_t block_bytes = static_cast<size_t>(index_size) + 1;
    index.records_block = std::unique_ptr<uint8_t[], PagesRelease>(
        static_cast<uint8_t*>(platform::pages::take(block_bytes)), PagesRelease {block_bytes});
    if (!index.records_block) abort_with_error(error::out_of_memory, "");
    index.records_block_size = index_size;
    if (chunked_pass_applies(phase.scan) && ChunkedConventionalLoad(phase, index_size).run()) return;
    uint64_t next_slot = 0;
    load_records(phase, [&](uint64_t p, const char* key, int field_length, uint32_t n) {
        const uint64_t size = slot_size(field_length);
        // Never write past what was taken.
        if (next_slot + size > index_size) return false;
        write_slot(index.records_block.get() + next_slot, p, key, scan_key_length(phase.settings, key, field_length));
        index.record_refs[n] = static_cast<RecordRef>(next_slot);
        next_slot += size;
        return true;
    });
}
