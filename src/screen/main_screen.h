#pragma once

#include <cstdint>
#include <string>

#include "core/run_counters.h"
#include "core/settings.h"

// The full-screen run: its layout, live statistics, "Complete:" progress and
// completion box, on the display type given. Each does nothing in minimal
// mode.
// Nothing at all after an abort.
void draw_main_screen(const Settings& settings, uint8_t abort_requested);
// A phase begins: in minimal mode its line is printed, on the full screen
// its text goes into the status field (column 60, row 25).
void announce_phase(int8_t display_type, const char* line, const char* status);
// The statistics are drawn from the counters when the grid is next sent.
void refresh_statistics(int8_t display_type, const RunCounters& counters);
void show_completion_stage(int8_t display_type, int stage);
// Test hook: told of each completion stage as the run reaches it, in either
// display mode, before anything is drawn; nullptr for none.
void set_stage_observer(void (*observer)(int stage));
void show_completion_box(int8_t display_type);
// Shows the loading percentage (records so far against lines counted).
void show_load_progress(uint32_t loaded, uint32_t counted);
// Figures as before any was drawn.
void reset_main_screen_state();
// A file name as the Information box shows it: the last path component's
// name (at most 8 characters) and extension (at most 4, the dot included),
// lower-cased.
std::string display_file_name(const std::string& path);
