#include "index/expanded_store.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "core/constants.h"
#include "core/fatal_error.h"
#include "index/file_chunks.h"
#include "index/plain_load.h"
#include "index/records.h"
#include "platform/ems.h"
#include "platform/in_turn.h"

namespace ems = platform::ems;

namespace {

// The load writes through this window; the accesses afterwards map what
// they need.
constexpr uint8_t load_window = 0;
// The longest slot: a field is at most 250 bytes.
constexpr size_t longest_slot = 256;
// Records placed between two looks at the stop.
constexpr size_t records_between_looks = 4096;

uint32_t full_slot_size(const Settings& settings) {
    return static_cast<uint32_t>(slot_size(settings.scan_name_length));
}

// A slot as the pages hold it: the record, and zero bytes after the key's
// zero byte up to the slot's end.
void make_slot(uint8_t* slot, size_t size, uint64_t line_offset, const char* key) {
    write_slot(slot, line_offset, key);
    const size_t written = slot_key_at + std::strlen(key) + 1;
    std::memset(slot + written, 0, size - written);
}

// Notes record n's key prefix and line offset for the sort, from its slot as
// made, readable bytes from the key on.
void note_loaded(ScanIndex& index, uint32_t n, const uint8_t* slot, size_t readable) {
    const IndexRecord r {slot};
    index.loaded_prefixes[n] = readable >= 8 ? key_prefix_of_eight(r.key()) : key_prefix(r.key());
    index.loaded_offsets[n] = static_cast<uint32_t>(r.line_offset());
}

// Places records in the pages one after another, as the load from the
// start does, through the load's window.
class PagePlacer {
public:
    PagePlacer(ScanIndex& index, uint16_t pages) : index_(index), pages_(pages) { restart(); }

    // Back to the first slot of the first page.
    void restart() {
        page_ = 0;
        offset_ = 0;
        ems::map_handle_page(load_window, 0, index_.ems_handle);
    }

    // Stores the record as record n; false when the pages are full.
    bool place(uint64_t line_offset, const char* key, int field_length, uint32_t n) {
        uint8_t made[longest_slot];
        const uint16_t size = static_cast<uint16_t>(slot_size(field_length));
        make_slot(made, size, line_offset, key);
        note_loaded(index_, n, made, sizeof made - slot_key_at);
        return place_made_run(reinterpret_cast<const char*>(made), &size, 1, n) == 1;
    }

    // Slots made beforehand (line offset, key, zero bytes), count of them
    // back to back, of the given sizes, as records n, n + 1, ...: the ones
    // that share a page are copied at once. Returns how many were placed
    // (fewer: the pages are full).
    size_t place_made_run(const char* slots, const uint16_t* sizes, size_t count, uint32_t n) {
        size_t done = 0;
        while (done < count) {
            uint32_t size = sizes[done];
            // A slot never reaches past its page: one that would not fit in
            // the rest of it starts the next one.
            if (offset_ + size > ems::page_size) next_page();
            // Every page holds at least slots-per-page records, so the pages
            // requested take the whole count; never write outside them.
            if (page_ >= pages_) return done;
            const uint32_t run_offset = offset_;
            const char* run = slots;
            bool page_ends = false;
            for (;;) {
                index_.record_refs[n + done] = expanded_ref(page_, offset_);
                offset_ += size;
                slots += size;
                ++done;
                // A page with no room for another slot of this size ends
                // here (the window moves on once the run is written).
                if (offset_ >= ems::page_size - size) {
                    page_ends = true;
                    break;
                }
                if (done == count) break;
                size = sizes[done];
                if (offset_ + size > ems::page_size) break;
            }
            std::memcpy(index_.page_frame->window[load_window] + run_offset, run, offset_ - run_offset);
            if (page_ends) next_page();
        }
        return done;
    }

private:
    // Moves to the start of the next page; a page beyond the handle's is
    // never mapped.
    void next_page() {
        ++page_;
        offset_ = 0;
        if (page_ < pages_) ems::map_handle_page(load_window, static_cast<uint16_t>(page_), index_.ems_handle);
    }

    ScanIndex& index_;
    const uint16_t pages_;
    uint32_t page_ = 0;
    uint32_t offset_ = 0;
};

// A chunk's list in the expanded load: its records' slots as the pages hold
// them, back to back (the bytes after a key's zero byte zero), and their
// sizes beside, so that the records placed in one page are one copy.
struct LoadList {
    UnsetVector<char> slots;
    std::vector<uint16_t> sizes;
    void swap(LoadList& other) {
        slots.swap(other.slots);
        sizes.swap(other.sizes);
    }
};

// The lists a stopped load kept for the next chunks: giving their pages back
// takes a while, and a stop waits for none of it. They go back with the next
// load, or when the program ends.
std::vector<LoadList>& lists_kept_past_a_stop() {
    static std::vector<LoadList> lists;
    return lists;
}

// The load chunk by chunk on the worker threads: each worker reads its
// chunk's records into a list of its own, then waits for the chunk's turn
// and places the list in the pages after the chunk before. Only one thread
// at a time maps and writes the window, so the pages, the references and
// the stop at full pages are those of the load from the start; a worker
// holds one list at a time.
class ChunkedExpandedLoad {
public:
    ChunkedExpandedLoad(const IndexPhase& phase, PagePlacer& placer)
        : phase_(phase), placer_(placer), s_(phase.settings), counted_(phase.counters.scan_records),
          room_(static_cast<uint32_t>(phase.index.record_refs.size())) {}

    // False when the file changed under the pass: the plain load then reads
    // what it holds now.
    bool run() {
        std::vector<LoadList>& kept = lists_kept_past_a_stop();
        kept.clear();
        const PassResult end = run_chunked_pass(
            phase_.scan, [this](size_t c, ChunkLines& lines) { return load_chunk(c, lines); },
            [this] { return keep_going(); });
        return end_chunked_pass(
            phase_.scan, end,
            [&] {
                kept.swap(spare_lists_);
                settle(false);
            },
            [&] { settle(true); });
    }

private:
    // The calling thread's look at the stop, every few milliseconds.
    bool keep_going() {
        if (phase_.progress.stop_requested()) {
            stopping_.store(true, std::memory_order_relaxed);
            return false;
        }
        phase_.progress.tick(activity::disc);
        phase_.progress.share(advanced_.load(std::memory_order_relaxed), counted_);
        return true;
    }

    bool load_chunk(size_t c, ChunkLines& lines) {
        LoadList list;
        // Memory refused before the turn: the turn is given up, or every
        // chunk after this one would wait for it for ever (and the stop
        // could not reach them).
        try {
            take_spare_list(list);
            read_list(lines, list);
        } catch (...) {
            // No turn after this one would come.
            turns_.give_up();
            throw;
        }
        const bool ends_early = lines.interrupted() || lines.failed() || lines.cut_short();
        uint32_t first = 0;
        uint32_t placed = 0;
        if (turns_.wait_for(c)) {
            if (!ended_) {
                first = placed_;
                const bool room_left = place_list(list);
                placed = placed_ - first;
                advanced_.store(placed_, std::memory_order_relaxed);
                ended_ = !room_left || ends_early;
            }
            turns_.pass();
        }
        // After the turn: the notes of the records placed are this worker's.
        for (size_t k = 0, at = 0; k < placed; at += list.sizes[k++])
            note_loaded(phase_.index, first + static_cast<uint32_t>(k),
                        reinterpret_cast<const uint8_t*>(list.slots.data() + at), list.slots.size() - at - slot_key_at);
        std::lock_guard<std::mutex> lock(m_);
        spare_lists_.emplace_back().swap(list);
        return true;
    }

    // Lists are pages of their own, taken back for the next chunk once
    // placed: giving pages to the system and taking them again stops every
    // thread for a moment.
    void take_spare_list(LoadList& list) {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (!spare_lists_.empty()) {
                list.swap(spare_lists_.back());
                spare_lists_.pop_back();
            }
        }
        list.slots.clear();
        list.slots.reserve(own_pages_from);
        list.sizes.clear();
    }

    void read_list(ChunkLines& lines, LoadList& list) const {
        ScanLineBuffer line(s_);
        ChunkLine l;
        while (lines.next(l)) {
            const int field_length = line.take_key(l.head, l.head_size);
            if (field_length == 0) continue;
            const size_t size = static_cast<size_t>(slot_size(field_length));
            const size_t at = list.slots.size();
            list.slots.resize(at + size);
            make_slot(reinterpret_cast<uint8_t*>(list.slots.data() + at), size, l.offset,
                      line.line() + s_.scan_name_offset);
            list.sizes.push_back(static_cast<uint16_t>(size));
        }
    }

    // Places the list after the records placed so far (in the list's turn);
    // false when the pages or the references are full, or the run stops.
    bool place_list(const LoadList& list) {
        size_t at = 0;
        for (size_t first = 0; first < list.sizes.size(); first += records_between_looks) {
            if (stopping_.load(std::memory_order_relaxed)) return false;
            // The count bounds the records.
            const size_t wanted = std::min(records_between_looks, list.sizes.size() - first);
            const size_t count = std::min<size_t>(wanted, room_ - placed_);
            const size_t placed_now = placer_.place_made_run(list.slots.data() + at, list.sizes.data() + first, count, placed_);
            placed_ += static_cast<uint32_t>(placed_now);
            if (placed_now < wanted) return false;
            for (size_t k = first; k < first + count; ++k) at += list.sizes[k];
        }
        return true;
    }

    void settle(bool done) {
        phase_.counters.scan_records = placed_;
        if (done) phase_.progress.share(placed_, counted_);
        phase_.progress.stop_requested_now();
    }

    const IndexPhase& phase_;
    PagePlacer& placer_;  // used in turn, by one thread at a time
    const Settings& s_;
    const uint32_t counted_;
    const uint32_t room_;  // references
    platform::threads::InTurn turns_;  // the chunks' turns to place their lists
    // Moved by the thread whose turn it is; read by the next one, and by the
    // calling thread once the pass is done.
    uint32_t placed_ = 0;   // records in the pages so far
    bool ended_ = false;    // the pages are full or a chunk ended early
    std::mutex m_;
    std::vector<LoadList> spare_lists_;  // taken and given back by every worker, under m_
    // Records placed, for the percentage: stored by the thread whose turn it
    // is, read by the calling thread.
    std::atomic<uint32_t> advanced_ {0};
    // Set by the calling thread with the stop; read by the placing thread,
    // which leaves the lists still to place, so that a stop does not wait
    // for them.
    std::atomic<bool> stopping_ {false};
};

}  // namespace

uint32_t expanded_slots_per_page(const Settings& settings) { return ems::page_size / full_slot_size(settings) - 1; }

uint64_t expanded_pages_requested(const Settings& settings, uint64_t index_size) {
    // index_size is the count times the longest slot.
    const uint64_t count = index_size / full_slot_size(settings);
    const uint64_t per_page = expanded_slots_per_page(settings);
    const uint64_t pages = (count + per_page - 1) / per_page;
    return pages < 1 ? 1 : pages;
}

bool expanded_fits(const Settings& s, uint64_t index_size) {
    if (!ems::installed() || s.ems_limit == 0) return false;
    const uint64_t pages = expanded_pages_requested(s, index_size);
    if (pages > ems::max_pages) return false;
    if (s.ems_limit > 0 && pages * (ems::page_size / 1024) > static_cast<uint64_t>(s.ems_limit)) return false;
    uint16_t free_pages = 0;
    uint16_t total_pages = 0;
    ems::get_unallocated_page_count(free_pages, total_pages);
    return pages <= free_pages;
}

void load_expanded(const IndexPhase& phase, uint64_t index_size) {
    ScanIndex& index = phase.index;
    const uint64_t requested = expanded_pages_requested(phase.settings, index_size);
    // Only reached after expanded_fits, which bounds the request.
    if (requested > ems::max_pages) abort_with_error(error::out_of_memory, "");
    const uint16_t pages = static_cast<uint16_t>(requested);
    if (ems::get_status() != ems::status::ok) abort_with_error(error::expanded_memory, "");
    if (ems::get_page_frame_address(index.page_frame) != ems::status::ok) abort_with_error(error::expanded_memory, "");
    const uint8_t allocated = ems::allocate_pages(pages, index.ems_handle);
    // Pages the machine refuses are memory that ran out, not a manager gone
    // wrong: expanded_fits saw them free, so only the system can refuse them.
    if (allocated == ems::status::more_than_free || allocated == ems::status::more_than_total)
        abort_with_error(error::out_of_memory, "");
    if (allocated != ems::status::ok) abort_with_error(error::expanded_memory, "");
    index.ems_handle_held = true;
    index.ems_in_use = true;
    // The load's own mapping is not recorded: the first access afterwards
    // maps whatever it needs.
    index.window_page[0] = -1;
    index.window_page[1] = -1;
    try {
        index.loaded_prefixes.resize(index.record_refs.size());
        index.loaded_offsets.resize(index.record_refs.size());
    } catch (const std::bad_alloc&) {
        abort_with_error(error::out_of_memory, "");
    }
    PagePlacer placer(index, pages);
    if (chunked_pass_applies(phase.scan) && ChunkedExpandedLoad(phase, placer).run()) return;
    placer.restart();
    load_records(phase, [&](uint64_t p, const char* key, int field_length, uint32_t n) {
        return placer.place(p, key, field_length, n);
    });
}

void release_expanded(ScanIndex& index) {
    if (!index.ems_handle_held) return;
    index.ems_handle_held = false;
    ems::deallocate_pages(index.ems_handle);
    index.window_page[0] = -1;
    index.window_page[1] = -1;
}
