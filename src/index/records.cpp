#include "index/records.h"

#include <cstring>

#include "core/ascii.h"
#include "text/line_helpers.h"
#include "text/smart_fields.h"

void load_scan_line(char* buffer, const char* text, size_t size) {
    std::memset(buffer, 0, scan_line_buffer_size);
    if (size > scan_read_limit) size = scan_read_limit;
    std::memcpy(buffer, text, size);
}

size_t scan_text_length(const char* line) {
    size_t end = std::strlen(line);
    if (end > 0 && line[end - 1] == '\n') --end;
    if (end > 0 && line[end - 1] == '\r') --end;
    return end;
}

namespace {

// take_scan_key once the tabs are expanded.
int take_expanded_scan_key(char* line, const Settings& s) {
    // --entries-only: banners, titles, headers, rules and directories give
    // no record.
    if (s.smart.entries_only &&
        !smart::is_file_entry(line, scan_text_length(line), s.scan_name_offset, &s.smart.layout))
        return 0;
    char* field = line + s.scan_name_offset;
    int field_length;
    if (s.strip_spaces) {
        field_length = s.scan_name_length;
    } else {
        // The field ends within the buffer, whatever the line's length.
        field_length = name_run_length_within(field, s.scan_name_length);
        if (field_length == 0) return 0;
    }
    field[field_length] = '\0';
    if (s.strip_spaces) {
        remove_spaces_and_line_breaks(field);
        if (!s.case_sensitive) ascii_lower_in_place(field);
    } else if (!s.case_sensitive) {
        // A run of filename characters holds no zero byte.
        ascii_lower_n(field, static_cast<size_t>(field_length));
    }
    return field_length;
}

}  // namespace

int take_scan_key(char* line, const Settings& s) {
    if (std::memchr(line, '\t', scan_read_limit) != nullptr) expand_tabs(line, s.tab_width);
    return take_expanded_scan_key(line, s);
}

int ScanLineBuffer::take_key(const char* text, size_t size) {
    const Settings& s = settings_;
    if (size > scan_read_limit) size = scan_read_limit;
    // Only the bytes before the end of the field make the key: a tab after
    // them moves nothing before it. Unless the whole line is looked at
    // (--entries-only) or a tab among them moves the field, they are all
    // that is copied.
    const size_t field_end = static_cast<size_t>(s.scan_name_offset) + static_cast<size_t>(s.scan_name_length);
    const size_t head = size < field_end ? size : field_end;
    if (!s.smart.entries_only && std::memchr(text, '\t', head) == nullptr) {
        std::memcpy(data_, text, head);
        if (dirty_ > head) std::memset(data_ + head, 0, dirty_ - head);
        dirty_ = field_end + 1 < scan_line_buffer_size ? field_end + 1 : scan_line_buffer_size;
        return take_expanded_scan_key(data_, s);
    }
    std::memcpy(data_, text, size);
    if (dirty_ > size) std::memset(data_ + size, 0, dirty_ - size);
    // What take_scan_key may write: the expanded tabs (up to the read
    // limit and its terminator), the key and the zero byte after the field.
    size_t extent = static_cast<size_t>(s.scan_name_offset) + static_cast<size_t>(s.scan_name_length) + 1;
    if (extent < size) extent = size;
    if (std::memchr(data_, '\t', size) != nullptr && extent < scan_read_limit + 1) extent = scan_read_limit + 1;
    dirty_ = extent < scan_line_buffer_size ? extent : scan_line_buffer_size;
    return take_scan_key(data_, s);
}
