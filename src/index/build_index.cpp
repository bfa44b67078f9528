/*
 * Runs the index phase in a fixed order: count the lines, reserve the references, pick a store,
 * load it, sort. Each step relies on the count left in the phase's counters by the one before. A
 * stop returns early, leaving the stage where it was.
 */
#include "index/build_index.h"

#include "core/constants.h"
#include "core/fatal_error.h"
#include "index/conventional_store.h"
#include "index/count_lines.h"
#include "index/expanded_store.h"
#include "index/sort.h"
#include "index/storage.h"

void build_index(const IndexPhase& phase) {
    if (phase.abort_requested) return;
    phase.progress.stage(1);
    // Refused before a byte is read: the pass over it would be spent for
    // nothing.
    if (phase.scan.size() > max_scan_file_size) abort_with_error(error::scan_too_large, "");
    phase.counters.scan_records = count_lines(phase.scan, phase.progress, max_scan_file_size);
    if (phase.abort_requested) return;
    phase.progress.stage(2);
    phase.progress.phase("Building index\n", "Building Index     ");
    uint32_t count = phase.counters.scan_records;
    if (!reserve_record_refs(phase.index, count)) abort_with_error(error::scan_too_large, "");
    // An upper bound: every counted line is given a slot for the longest name, 1000 lines taking
    // 1000 such slots, though shorter fields take less.
    const uint64_t index_size = static_cast<uint64_t>(count) * slot_size(phase.settings.scan_name_length);
    if (conventional_fits(index_size))
        load_conventional(phase, index_size);
    else if (expanded_fits(phase.settings, index_size))
        load_expanded(phase, index_size);
    else
        abort_with_error(error::out_of_memory, "");
    phase.progress.stage(3);
    if (phase.abort_requested) return;
    // Read again instead of using 'count': lines without a filename field give no record, so the
    // load may have lowered it.
    sort_index(phase.index, phase.settings, 0, static_cast<int32_t>(phase.counters.scan_records), phase.progress);
    // The sort does not poll: a key typed during it is seen here.
    if (phase.progress.stop_requested_now()) return;
    phase.progress.stage(4);
}
