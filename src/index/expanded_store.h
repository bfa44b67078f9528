// The records in expanded memory: slots packed into the manager's 16384-byte
// pages under one handle, a reference being the page and the slot's offset
// in it; the load writes them through window 0.
#pragma once

#include <cstdint>

#include "core/settings.h"
#include "index/index_phase.h"
#include "index/scan_index.h"

// A page holds at least this many slots of the longest size
// (scan_name_length + 6), whatever the sizes of the slots actually placed.
uint32_t expanded_slots_per_page(const Settings& settings);
// The pages that the load asks for: the count (index_size divided by the
// longest slot) over the slots per page, rounded up, at least one.
uint64_t expanded_pages_requested(const Settings& settings, uint64_t index_size);
// Whether expanded memory can take the index: a manager is installed, /ems=
// is not 0, the pages requested are free (and at most 65535), and a positive
// /ems= (in K) covers them.
bool expanded_fits(const Settings& settings, uint64_t index_size);
// Checks the manager, allocates the pages and loads every scan line's record
// into them (error 12 when the manager fails).
void load_expanded(const IndexPhase& phase, uint64_t index_size);
// Gives the pages back; does nothing once they are back.
void release_expanded(ScanIndex& index);
