// Every value that options can change, with its default.
#pragma once

#include <cstdint>
#include <string>

#include "core/smart_settings.h"

struct Settings {
    int8_t tab_width = 8;
    int8_t fuzzy_threshold = 75;
    uint8_t input_given = 0;
    uint8_t scan_given = 0;
    uint8_t output_given = 0;
    int8_t display_type = 0;
    uint8_t case_sensitive = 0;
    uint8_t overwrite_comments = 0;
    uint8_t mark_fuzzy = 0;
    uint8_t mark_exact = 0;
    uint8_t strip_spaces = 0;
    // Entered as 1-based columns, held 0-based once the command line is read.
    int16_t input_name_offset = 1;
    int16_t input_name_length = 8;
    int16_t output_comment_offset = 34;
    int16_t scan_name_offset = 1;
    int16_t scan_name_length = 8;
    int16_t scan_comment_offset = 34;
    int16_t comment_length = 45;
    int16_t ems_limit = -1;
    std::string input_name = "filelist.txt";
    std::string scan_name;
    std::string output_name = "filelist.txt";
    // --smart and its parts (run/smart_options.cpp).
    SmartMode smart;
    // --report=FILE (empty: none), --dry-run, --backup[=SUFFIX].
    std::string report_name;
    bool dry_run = false;
    bool backup = false;
    std::string backup_suffix = "~";
};

// Out-of-range values are forced into range after parsing, not rejected.
inline int16_t force_range(int16_t value, int16_t low, int16_t high) {
    if (value < low) return low;
    if (value > high) return high;
    return value;
}
