#include "core/line_buffer.h"

#include <algorithm>
#include <cstring>

void LineBuffer::reserve_through(size_t end) {
    size_t need = end + merge_reach + 8;
    // Doubling keeps growth rare; a single long line takes only its size,
    // not twice that.
    if (data.size() < need) data.resize(std::max(need, data.size() * 2), 0);
}

size_t LineBuffer::text_size(const char* text, size_t size, bool has_line_feed) {
    if (has_line_feed) {
        --size;
        if (size > 0 && text[size - 1] == '\r') --size;
    } else if (size > 0 && text[size - 1] == '\r') {
        --size;
    }
    return size;
}

void LineBuffer::assign_line(const char* text, size_t size, bool has_line_feed) {
    assign_text(text, text_size(text, size, has_line_feed));
    line_feed_only = ends_in_line_feed_only(text, size, has_line_feed);
}

bool LineBuffer::ends_in_line_feed_only(const char* text, size_t size, bool has_line_feed) {
    return has_line_feed && (size < 2 || text[size - 2] != '\r');
}

void LineBuffer::assign_text(const char* text, size_t size) {
    reserve_through(size);
    // A block of empty lines has no text at all to point into.
    if (size > 0) std::memcpy(data.data(), text, size);
    // Everything the merge can reach past the text reads as zero.
    std::memset(data.data() + size, 0, merge_reach);
    length = size;
}

void LineBuffer::adopt_line(std::vector<char>& bytes, size_t size, bool has_line_feed) {
    data.swap(bytes);
    line_feed_only = ends_in_line_feed_only(data.data(), size, has_line_feed);
    length = text_size(data.data(), size, has_line_feed);
    // Within the room the reader left after the line: no copy.
    data.resize(length + merge_reach + 8);
    std::memset(data.data() + length, 0, merge_reach + 8);
}
