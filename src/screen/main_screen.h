#pragma once

#include <string>

// The full-screen run: its layout, live statistics, "Complete:" progress and
// completion box. Each does nothing in minimal mode.
void draw_main_screen();
void refresh_statistics();
void show_completion_stage(int stage);
void show_completion_box();
// A file name as the Information box shows it: the last path component's
// name (at most 8 characters) and extension (at most 4, the dot included),
// lower-cased.
std::string display_file_name(const std::string& path);
