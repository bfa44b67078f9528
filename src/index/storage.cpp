#include "index/storage.h"

#include <new>

#include "platform/ems.h"
#include "platform/memory_budget.h"

namespace {

// Shows the page in the window unless the window already shows it.
inline IndexRecord map_into(ScanIndex& index, int window, RecordRef ref) {
    const int32_t page = static_cast<int32_t>(page_of(ref));
    if (index.window_page[window] != page) {
        platform::ems::map_handle_page(static_cast<uint8_t>(window), static_cast<uint16_t>(page), index.ems_handle);
        index.window_page[window] = page;
    }
    return IndexRecord {index.page_frame->window[window] + offset_in_page(ref)};
}

// The window of each kind of access: the pivot's stays while the records
// compared with it come and go.
constexpr int record_window = 0;
constexpr int pivot_window = 1;

}  // namespace

IndexRecord map_record(ScanIndex& index, RecordRef ref) {
    if (!index.ems_in_use) return IndexRecord {index.records_block.get() + ref};
    return map_into(index, record_window, ref);
}

IndexRecord map_pivot(ScanIndex& index, RecordRef ref) {
    if (!index.ems_in_use) return IndexRecord {index.records_block.get() + ref};
    return map_into(index, pivot_window, ref);
}

bool reserve_record_refs(ScanIndex& index, uint32_t count) {
    if (!platform::memory_budget::take(static_cast<uint64_t>(count) * sizeof(RecordRef))) return false;
    try {
        index.record_refs.assign(count, 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}
