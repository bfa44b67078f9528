// Taking the filename key of a scan line, and writing its record's slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/settings.h"
#include "index/scan_index.h"

// A scan line as the load sees it: at most this many characters of it.
constexpr size_t scan_read_limit = 249;
// Zero-filled work buffer for one scan line: room for a field that starts
// and ends past the line.
constexpr size_t scan_line_buffer_size = 512;

// The line is in a zero-filled buffer of scan_line_buffer_size bytes. Returns
// the field length (the slot's size less 6), 0 when the line gives no record;
// the key then stands, zero-terminated, at line + scan_name_offset.
int take_scan_key(char* line, const Settings& s);

// The length of the key take_scan_key took: its field's, unless spaces
// were taken out of it.
inline size_t scan_key_length(const Settings& s, const char* key, int field_length) {
    return s.strip_spaces ? std::strlen(key) : static_cast<size_t>(field_length);
}

// Length of the line in the buffer without its line end (a line feed, and a
// carriage return before it).
size_t scan_text_length(const char* line);

// Copies a line as read (at most scan_read_limit characters of it) into the
// zero-filled buffer.
void load_scan_line(char* buffer, const char* text, size_t size);

// A work buffer for the scan lines of a load, one after another: each line
// (at most scan_read_limit characters of it) arrives with zero bytes after
// it, as take_scan_key needs, but only the bytes that the previous line and
// its key could have written are cleared again.
class ScanLineBuffer {
public:
    explicit ScanLineBuffer(const Settings& settings) : settings_(settings) {}
    // Takes the line's key, as take_scan_key does; the key stands at
    // line() + scan_name_offset.
    int take_key(const char* text, size_t size);
    char* line() { return data_; }

private:
    const Settings& settings_;
    char data_[scan_line_buffer_size] = {};
    size_t dirty_ = 0;  // bytes from the start that may not be zero
};

// Writes a record into its slot: the line offset, low byte first, then the
// key of key_length bytes and its zero byte.
inline void write_slot(uint8_t* slot, uint64_t line_offset, const char* key, size_t key_length) {
    const uint32_t p = static_cast<uint32_t>(line_offset);
    slot[0] = static_cast<uint8_t>(p);
    slot[1] = static_cast<uint8_t>(p >> 8);
    slot[2] = static_cast<uint8_t>(p >> 16);
    slot[3] = static_cast<uint8_t>(p >> 24);
    std::memcpy(slot + slot_key_at, key, key_length + 1);
}

inline void write_slot(uint8_t* slot, uint64_t line_offset, const char* key) {
    write_slot(slot, line_offset, key, std::strlen(key));
}
