// Taking the filename key of a scan line.
#pragma once

#include <cstddef>

// A scan line as the load sees it: at most this many characters of it.
constexpr size_t scan_read_limit = 249;
// Zero-filled work buffer for one scan line: room for a field that starts
// and ends past the line.
constexpr size_t scan_line_buffer_size = 512;

// The line is in a zero-filled buffer of scan_line_buffer_size bytes. Returns
// the field length (the slot's size less 6), 0 when the line gives no record;
// the key then stands, zero-terminated, at line + scan_name_offset.
int take_scan_key(char* line);

// Length of the line in the buffer without its line end (a line feed, and a
// carriage return before it).
size_t scan_text_length(const char* line);

// Copies a line as read (at most scan_read_limit characters of it) into the
// zero-filled buffer.
void load_scan_line(char* buffer, const char* text, size_t size);
