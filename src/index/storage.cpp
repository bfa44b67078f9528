#include "index/storage.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstring>
#include <new>
#include <vector>

#include "core/constants.h"
#include "index/file_chunks.h"
#include "index/records.h"
#include "platform/ems.h"
#include "platform/memory_budget.h"
#include "platform/pages.h"
#include "platform/threads.h"
#include "core/fatal_error.h"

namespace ems = platform::ems;
namespace budget = platform::memory_budget;

namespace {

void write_slot(uint8_t* slot, uint64_t line_offset, const char* key) {
    uint32_t p = static_cast<uint32_t>(line_offset);
    slot[0] = static_cast<uint8_t>(p);
    slot[1] = static_cast<uint8_t>(p >> 8);
    slot[2] = static_cast<uint8_t>(p >> 16);
    slot[3] = static_cast<uint8_t>(p >> 24);
    std::strcpy(reinterpret_cast<char*>(slot + 4), key);
}

uint32_t full_slot_size(const Settings& settings) { return static_cast<uint32_t>(settings.scan_name_length) + 6; }

// Shows the page in the window unless the window already shows it.
inline IndexRecord map_into(ScanIndex& index, int window, RecordRef ref) {
    const int32_t page = static_cast<int32_t>(ref >> 16);
    if (index.window_page[window] != page) {
        ems::map_handle_page(static_cast<uint8_t>(window), static_cast<uint16_t>(page), index.ems_handle);
        index.window_page[window] = page;
    }
    return IndexRecord {index.page_frame->window[window] + (ref & 0xFFFF)};
}

// The load shared by both kinds of storage: reads the scan file from its
// start and hands every line that gives a record to place(line offset, key,
// field length, record number), which stores it and returns false when
// nothing more may be stored. Sets scan_records to the records placed.
template <typename Place>
void load_records(const IndexPhase& phase, Place place) {
    platform::InputFile& scan = phase.scan;
    scan.rewind();
    const Settings& s = phase.settings;
    ScanLineBuffer line(s);
    uint32_t n = 0;
    const uint32_t counted = phase.counters.scan_records;
    platform::LineView view;
    while (!scan.eof()) {
        if (phase.progress.stop_requested()) break;
        phase.progress.tick(activity::disc);
        phase.progress.share(n, counted);
        uint64_t p = scan.tell();
        // The key and the comment lie within the head of the line: the rest
        // is never held.
        if (!scan.next_line(view, scan_read_limit)) break;
        // A file that grew since the count: its further lines could not be
        // addressed.
        if (p > max_scan_file_size) abort_with_error(error::scan_too_large, "");
        int field_length = line.take_key(view.data, view.size);
        if (field_length == 0) continue;
        // The count bounds the records.
        if (n >= phase.index.record_refs.size() || !place(p, line.line() + s.scan_name_offset, field_length, n)) break;
        ++n;
    }
    if (scan.failed()) abort_with_error(error::disk_failure, scan.name(), failed_on(scan.name(), scan.error()));
    phase.progress.stop_requested_now();
    phase.counters.scan_records = n;
}

// The conventional load chunk by chunk on the worker threads, in two passes:
// the first counts each chunk's records and slot bytes, the sums in chunk
// order give every chunk the place where its first record goes, and the
// second writes the records there. Records, slots and the stop at a full
// block come out exactly as the load from the start places them. False when
// the file changed under the passes: the plain load then reads what it holds
// now.
bool load_conventional_in_chunks(const IndexPhase& phase, uint64_t index_size) {
    ScanIndex& index = phase.index;
    platform::InputFile& scan = phase.scan;
    const Settings& s = phase.settings;
    RunCounters& counters = phase.counters;
    const uint32_t counted = counters.scan_records;
    const size_t chunks = chunk_count(scan);
    const uint64_t room = index.record_refs.size();
    struct Chunk {
        uint64_t records = 0;  // first pass: those the chunk gives
        uint64_t bytes = 0;
        uint64_t first = 0;       // the number of its first record
        uint64_t first_slot = 0;  // where that record's slot goes
        uint64_t written = 0;     // second pass: those placed
        bool done = false;
    };
    std::vector<Chunk> chunk(chunks);
    // Records counted by the first pass plus those placed by the second, for
    // the percentage: it shows the two passes as one load.
    std::atomic<uint64_t> advanced {0};
    auto keep_going = [&] {
        if (phase.progress.stop_requested()) return false;
        phase.progress.tick(activity::disc);
        phase.progress.share(static_cast<uint32_t>(advanced.load(std::memory_order_relaxed) / 2), counted);
        return true;
    };
    // Hands every line of the chunk that gives a record to take(key, field
    // length); take returns false to end the chunk there.
    auto each_record = [&s](ChunkLines& lines, auto take) {
        ScanLineBuffer line(s);
        ChunkLine l;
        while (lines.next(l)) {
            const int field_length = line.take_key(l.head, l.head_size);
            if (field_length != 0 && !take(l.offset, line.line() + s.scan_name_offset, field_length)) return;
        }
    };
    auto finish = [&](PassResult end) {
        if (end.end == PassEnd::failed) abort_with_error(error::disk_failure, scan.name(), failed_on(scan.name(), end.error));
        return end.end;
    };
    if (phase.progress.stop_requested()) {
        counters.scan_records = 0;
        return true;
    }
    PassEnd end = finish(run_chunked_pass(
        scan,
        [&](size_t c, ChunkLines& lines) {
            Chunk& mine = chunk[c];
            each_record(lines, [&](uint64_t, const char*, int field_length) {
                ++mine.records;
                mine.bytes += static_cast<uint64_t>(field_length) + 6;
                return true;
            });
            advanced += mine.records;
            return true;
        },
        keep_going));
    if (end == PassEnd::changed) return false;
    if (end == PassEnd::stopped) {
        counters.scan_records = 0;
        return true;
    }
    // Chunks after the first one that does not fit place nothing: the load
    // from the start stops within that one.
    size_t last = chunks;
    uint64_t records = 0;
    uint64_t bytes = 0;
    for (size_t c = 0; c < chunks && last == chunks; ++c) {
        chunk[c].first = records;
        chunk[c].first_slot = bytes;
        records += chunk[c].records;
        bytes += chunk[c].bytes;
        if (records > room || bytes > index_size) last = c;
    }
    end = finish(run_chunked_pass(
        scan,
        [&](size_t c, ChunkLines& lines) {
            Chunk& mine = chunk[c];
            if (c > last) {
                mine.done = true;
                return true;
            }
            uint64_t n = mine.first;
            uint64_t next_slot = mine.first_slot;
            each_record(lines, [&](uint64_t p, const char* key, int field_length) {
                const uint64_t slot_size = static_cast<uint64_t>(field_length) + 6;
                if (n >= room || next_slot + slot_size > index_size) return false;
                write_slot(index.records_block.get() + next_slot, p, key);
                index.record_refs[n] = static_cast<RecordRef>(next_slot);
                next_slot += slot_size;
                ++n;
                return true;
            });
            mine.written = n - mine.first;
            mine.done = !lines.interrupted();
            advanced += mine.written;
            return true;
        },
        keep_going));
    if (end == PassEnd::changed) return false;
    // After ESC, the records of the chunks finished from the start count
    // as loaded.
    uint64_t loaded = 0;
    for (size_t c = 0; c < chunks && c <= last && chunk[c].done; ++c) loaded += chunk[c].written;
    counters.scan_records = static_cast<uint32_t>(loaded);
    if (end == PassEnd::done) phase.progress.share(counters.scan_records, counted);
    phase.progress.stop_requested_now();
    return true;
}

// Places records in the pages one after another, as the load from the
// start does, through window 0.
class PagePlacer {
public:
    PagePlacer(ScanIndex& index, uint16_t pages) : index_(index), pages_(pages) { restart(); }

    // Back to the first slot of the first page.
    void restart() {
        page_ = 0;
        offset_ = 0;
        ems::map_handle_page(0, 0, index_.ems_handle);
    }

    // Stores the record as record n; false when the pages are full.
    bool place(uint64_t line_offset, const char* key, int field_length, uint32_t n) {
        // A field is at most 250 bytes: its slot fits. The bytes after the
        // key's zero byte are zero, as a list's are.
        uint8_t made[256];
        const uint16_t slot_size = static_cast<uint16_t>(field_length + 6);
        write_slot(made, line_offset, key);
        const size_t written = 4 + std::strlen(key) + 1;
        std::memset(made + written, 0, slot_size - written);
        return place_made_run(reinterpret_cast<const char*>(made), &slot_size, 1, n) == 1;
    }

    // Slots made beforehand (line offset, key, zero bytes), count of them
    // back to back, of the given sizes, as records n, n + 1, ...: the ones
    // that share a page are copied at once. Returns how many were placed
    // (fewer: the pages are full).
    size_t place_made_run(const char* slots, const uint16_t* sizes, size_t count, uint32_t n) {
        size_t done = 0;
        while (done < count) {
            uint32_t slot_size = sizes[done];
            // A slot never reaches past its page: one that would not fit in
            // the rest of it starts the next one.
            if (offset_ + slot_size > ems::page_size) next_page();
            // Every page holds at least slots-per-page records, so the pages
            // requested take the whole count; never write outside them.
            if (page_ >= pages_) return done;
            const uint32_t run_offset = offset_;
            const char* run = slots;
            bool page_ends = false;
            for (;;) {
                index_.record_refs[n + done] = static_cast<RecordRef>(page_ << 16 | offset_);
                offset_ += slot_size;
                slots += slot_size;
                ++done;
                // A page with no room for another slot of this size ends
                // here (the window moves on once the run is written).
                if (offset_ >= ems::page_size - slot_size) {
                    page_ends = true;
                    break;
                }
                if (done == count) break;
                slot_size = sizes[done];
                if (offset_ + slot_size > ems::page_size) break;
            }
            std::memcpy(index_.page_frame->window[0] + run_offset, run, offset_ - run_offset);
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
        if (page_ < pages_) ems::map_handle_page(0, static_cast<uint16_t>(page_), index_.ems_handle);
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

// The expanded load chunk by chunk on the worker threads: each worker reads
// its chunk's records into a list of its own and hands it in; the lists are
// placed in the pages in chunk order, each after the one before, by whichever
// worker hands in the list whose turn it is (and the lists after it that are
// in by then). Only one thread at a time maps and writes the window, so the
// pages, the references and the stop at full pages are those of the load
// from the start. A worker that is far ahead of the placing waits before it
// reads on, so that few lists are held at a time. False when the file
// changed under the pass: the plain load then reads what it holds now.
bool load_expanded_in_chunks(const IndexPhase& phase, PagePlacer& placer) {
    ScanIndex& index = phase.index;
    platform::InputFile& scan = phase.scan;
    const Settings& s = phase.settings;
    RunCounters& counters = phase.counters;
    const uint32_t counted = counters.scan_records;
    const size_t ahead_limit = static_cast<size_t>(platform::threads::available()) + 2;
    // Lists are pages of their own, taken back for the next chunk once
    // placed: giving pages to the system and taking them again stops every
    // thread for a moment. The lists held never outnumber the chunks a
    // worker may be ahead by, and go back with the load's end.
    using List = LoadList;
    std::vector<List>& kept = lists_kept_past_a_stop();
    kept.clear();
    std::vector<List> spare_lists;
    struct HandedIn {
        List list;
        bool in = false;
        bool ends_early = false;  // its lines ended before the chunk's end
    };
    std::vector<HandedIn> handed_in(chunk_count(scan));
    std::mutex m;
    std::condition_variable placed_more;
    size_t turn = 0;          // the chunk whose list goes in next
    bool placing = false;     // a worker is placing lists
    uint32_t placed = 0;      // records in the pages so far
    bool ended = false;       // the pages are full or a chunk ended early
    std::atomic<uint32_t> advanced {0};
    // Set with the stop: the lists still to place are left, so that a stop
    // does not wait for them.
    std::atomic<bool> stopping {false};
    auto keep_going = [&] {
        if (phase.progress.stop_requested()) {
            stopping.store(true, std::memory_order_relaxed);
            return false;
        }
        phase.progress.tick(activity::disc);
        phase.progress.share(advanced.load(std::memory_order_relaxed), counted);
        return true;
    };
    // Places one list after the records placed so far; false when the
    // pages or the references are full, or the run stops.
    auto place_list = [&](const List& list, uint32_t& n) {
        const uint32_t room = static_cast<uint32_t>(index.record_refs.size());
        constexpr size_t run = 4096;
        size_t at = 0;
        for (size_t first = 0; first < list.sizes.size(); first += run) {
            if (stopping.load(std::memory_order_relaxed)) return false;
            // The count bounds the records.
            const size_t wanted = std::min(run, list.sizes.size() - first);
            const size_t count = std::min<size_t>(wanted, room - n);
            const size_t placed_now = placer.place_made_run(list.slots.data() + at, list.sizes.data() + first, count, n);
            n += static_cast<uint32_t>(placed_now);
            if (placed_now < wanted) return false;
            for (size_t k = first; k < first + count; ++k) at += list.sizes[k];
        }
        return true;
    };
    const PassResult end = run_chunked_pass(
        scan,
        [&](size_t c, ChunkLines& lines) {
            {
                std::unique_lock<std::mutex> lock(m);
                placed_more.wait(lock, [&] { return c < turn + ahead_limit; });
            }
            List list;
            {
                std::lock_guard<std::mutex> lock(m);
                if (!spare_lists.empty()) {
                    list.swap(spare_lists.back());
                    spare_lists.pop_back();
                }
            }
            list.slots.clear();
            list.slots.reserve(own_pages_from);
            list.sizes.clear();
            ScanLineBuffer line(s);
            ChunkLine l;
            while (lines.next(l)) {
                const int field_length = line.take_key(l.head, l.head_size);
                if (field_length == 0) continue;
                const char* key = line.line() + s.scan_name_offset;
                const size_t slot_size = static_cast<size_t>(field_length) + 6;
                const size_t made = 4 + std::strlen(key) + 1;
                const size_t at = list.slots.size();
                list.slots.resize(at + slot_size);
                char* slot = list.slots.data() + at;
                write_slot(reinterpret_cast<uint8_t*>(slot), l.offset, key);
                std::memset(slot + made, 0, slot_size - made);
                list.sizes.push_back(static_cast<uint16_t>(slot_size));
            }
            std::unique_lock<std::mutex> lock(m);
            handed_in[c].list.swap(list);
            handed_in[c].in = true;
            handed_in[c].ends_early = lines.interrupted() || lines.failed() || lines.cut_short();
            if (placing || c != turn) return true;
            placing = true;
            while (turn < handed_in.size() && handed_in[turn].in) {
                HandedIn& next = handed_in[turn];
                if (!ended) {
                    lock.unlock();
                    uint32_t n = placed;
                    const bool room_left = place_list(next.list, n);
                    advanced.store(n, std::memory_order_relaxed);
                    lock.lock();
                    placed = n;
                    ended = !room_left || next.ends_early;
                }
                spare_lists.emplace_back().swap(next.list);
                ++turn;
                placed_more.notify_all();
            }
            placing = false;
            return true;
        },
        keep_going);
    if (end.end == PassEnd::stopped) kept.swap(spare_lists);
    if (end.end == PassEnd::failed) abort_with_error(error::disk_failure, scan.name(), failed_on(scan.name(), end.error));
    if (end.end == PassEnd::changed) return false;
    counters.scan_records = placed;
    if (end.end == PassEnd::done) phase.progress.share(placed, counted);
    phase.progress.stop_requested_now();
    return true;
}

}  // namespace

IndexRecord map_record(ScanIndex& index, RecordRef ref) {
    if (!index.ems_in_use) return IndexRecord {index.records_block.get() + ref};
    return map_into(index, 0, ref);
}

IndexRecord map_pivot(ScanIndex& index, RecordRef ref) {
    if (!index.ems_in_use) return IndexRecord {index.records_block.get() + ref};
    return map_into(index, 1, ref);
}

bool reserve_record_refs(ScanIndex& index, uint32_t count) {
    if (!budget::take(static_cast<uint64_t>(count) * sizeof(RecordRef))) return false;
    try {
        index.record_refs.assign(count, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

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
    if (chunked_pass_applies(phase.scan) && load_conventional_in_chunks(phase, index_size)) return;
    uint64_t next_slot = 0;
    load_records(phase, [&](uint64_t p, const char* key, int field_length, uint32_t n) {
        const uint64_t slot_size = static_cast<uint64_t>(field_length) + 6;
        // Never write past what was taken.
        if (next_slot + slot_size > index_size) return false;
        write_slot(index.records_block.get() + next_slot, p, key);
        index.record_refs[n] = static_cast<RecordRef>(next_slot);
        next_slot += slot_size;
        return true;
    });
}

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
    if (ems::allocate_pages(pages, index.ems_handle) != ems::status::ok) abort_with_error(error::expanded_memory, "");
    index.ems_handle_held = true;
    index.ems_in_use = true;
    // The load's own mapping is not recorded: the first access afterwards
    // maps whatever it needs.
    index.window_page[0] = -1;
    index.window_page[1] = -1;
    PagePlacer placer(index, pages);
    if (chunked_pass_applies(phase.scan) && load_expanded_in_chunks(phase, placer)) return;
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
