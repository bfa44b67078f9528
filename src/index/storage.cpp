#include "index/storage.h"

#include <cstring>
#include <new>
#include <unistd.h>

#include "index/build_index.h"
#include "index/records.h"
#include "run/fatal.h"
#include "run/run_state.h"
#include "screen/spinner.h"

namespace {

uint64_t available_memory() {
    long pages = ::sysconf(_SC_AVPHYS_PAGES);
    long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || page_size <= 0) return UINT64_MAX;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

void write_slot(uint8_t* slot, uint64_t line_offset, const char* key) {
    uint32_t p = static_cast<uint32_t>(line_offset);
    slot[0] = static_cast<uint8_t>(p);
    slot[1] = static_cast<uint8_t>(p >> 8);
    slot[2] = static_cast<uint8_t>(p >> 16);
    slot[3] = static_cast<uint8_t>(p >> 24);
    std::strcpy(reinterpret_cast<char*>(slot + 4), key);
}

}  // namespace

IndexRecord map_record(RecordRef ref) { return IndexRecord {run_state().index.records_block.get() + ref}; }

IndexRecord map_pivot(RecordRef ref) { return IndexRecord {run_state().index.records_block.get() + ref}; }

bool reserve_record_refs(uint32_t count) {
    try {
        run_state().index.record_refs.assign(count, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

bool conventional_fits(uint64_t index_size) {
    // References are 32-bit byte offsets into the one block.
    if (index_size > UINT32_MAX) return false;
    return available_memory() > index_size;
}

void load_conventional(uint64_t index_size) {
    RunState& rs = run_state();
    ScanIndex& index = rs.index;
    index.ems_in_use = false;
    index.records_block.reset(new (std::nothrow) uint8_t[index_size + 1]);
    if (!index.records_block) abort_with_error(2, "");
    index.records_block_size = index_size;
    platform::InputFile& scan = rs.scan_stream;
    scan.rewind();
    const Settings& s = rs.settings;
    char line[scan_line_buffer_size];
    uint32_t n = 0;
    uint64_t next_slot = 0;
    const uint32_t counted = rs.counters.scan_records;
    platform::LineView view;
    while (!scan.eof()) {
        if (check_abort_key()) break;
        if (s.display_type != 0) {
            show_activity(2);
            show_load_progress(n, counted);
        }
        uint64_t p = scan.tell();
        if (!scan.next_line(view)) break;
        load_scan_line(line, view.data, view.size);
        int field_length = take_scan_key(line);
        if (field_length == 0) continue;
        uint64_t slot_size = static_cast<uint64_t>(field_length) + 6;
        // The count bounds the records; never write past what was taken.
        if (n >= index.record_refs.size() || next_slot + slot_size > index_size) break;
        write_slot(index.records_block.get() + next_slot, p, line + s.scan_name_offset);
        index.record_refs[n] = static_cast<RecordRef>(next_slot);
        next_slot += slot_size;
        ++n;
    }
    if (scan.failed()) abort_with_error(11, scan.name());
    rs.counters.scan_records = n;
}

bool expanded_fits(uint64_t) { return false; }

void load_expanded(uint64_t) { abort_with_error(2, ""); }

void release_expanded() {}
