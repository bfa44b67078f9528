#include "run/run_state.h"

#include <algorithm>
#include <cstring>

#include "platform/ems.h"
#include "platform/files.h"
#include "platform/memory_budget.h"

namespace {
// Made at the first use, inside the program: memory that runs out at once
// is then an error the program reports, not a failure before it starts.
RunState* state = nullptr;
}

RunState& run_state() {
    if (state == nullptr) state = new RunState();
    return *state;
}

void reset_run_state() {
    delete state;
    state = new RunState();
    // The index's memory goes with the run: a fresh run finds every
    // expanded-memory page free and nothing taken from the heap.
    platform::ems::reset();
    platform::memory_budget::reset();
    platform::faults::reset();
}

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
}

void LineBuffer::assign_text(const char* text, size_t size) {
    reserve_through(size);
    // A block of empty lines has no text at all to point into.
    if (size > 0) std::memcpy(data.data(), text, size);
    // Everything the merge can reach past the text reads as zero.
    std::memset(data.data() + size, 0, merge_reach);
    length = size;
}
