// The load from the start of the scan file, one line after another, that
// both stores run where the file is not read in chunks (one thread, or a
// file that is no regular one or changed under the chunked passes).
#pragma once

#include <cstdint>

#include "core/constants.h"
#include "core/fatal_error.h"
#include "index/index_phase.h"
#include "index/records.h"

// Reads the scan file from its start and hands every line that gives a
// record to place(line offset, key, field length, record number), which
// stores it and returns false when nothing more may be stored. Sets
// scan_records to the records placed.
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
