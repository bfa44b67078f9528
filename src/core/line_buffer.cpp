#include "core/line_buffer.h"

#include <algorithm>
#include <cstring>

void LineBuffer::reserve_through(size_t end) {
    size_t need = end + merge_reach + 8;
    // Doubling keeps growth rare; a single long line takes only its size,
    // not twice that.
    if (data.size() < need) data.resize(std::max(need, data.size() * 2), 0);
}

void LineBuffer::assign_line(const char* text, size_t size, bool has_line_feed) {
    if (has_line_feed) {
        --size;
        if (size > 0 && text[size - 1] == '\r') --size;
    } else if (size > 0 && text[size - 1] == '\r') {
        --size;
    }
    reserve_through(size);
    std::memcpy(data.data(), text, size);
    // Everything the merge can reach past the text reads as zero.
    std::memset(data.data() + size, 0, merge_reach);
    length = size;
}
