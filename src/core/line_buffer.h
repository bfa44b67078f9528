// The current input line.
#pragma once

#include <cstddef>
#include <vector>

// It is never split: it grows to hold the longest line met, and the merge
// may extend it in place, so zero bytes always follow the text far enough
// for the widest merge.
struct LineBuffer {
    static constexpr size_t merge_reach = 512;

    std::vector<char> data = std::vector<char>(1024, 0);
    size_t length = 0;
    // The line as read ended in a line feed alone (no carriage return
    // before it): --smart writes it so again.
    bool line_feed_only = false;

    // Takes a line as read, without its line end: the final line feed and one
    // carriage return directly before it (a last line without line feed loses
    // one trailing carriage return).
    void assign_line(const char* text, size_t size, bool has_line_feed);
    // The size of such a line without its line end, and the line without it.
    static size_t text_size(const char* text, size_t size, bool has_line_feed);
    static bool ends_in_line_feed_only(const char* text, size_t size, bool has_line_feed);
    void assign_text(const char* text, size_t size);
    // Takes a line as read without copying it: its bytes (size of them,
    // and room for merge_reach + 8 more) become the buffer's, and the
    // buffer's go to bytes.
    void adopt_line(std::vector<char>& bytes, size_t size, bool has_line_feed);
    // Makes sure the bytes up to position 'end' exist and are zero beyond the
    // text.
    void reserve_through(size_t end);
    char* text() { return data.data(); }
};
