#include "match/smart_learn.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "index/records.h"
#include "text/line_helpers.h"
#include "text/smart_layout.h"

namespace {

// A file of at most this many bytes is read whole; a larger one in slices
// spread over it, as many bytes in all.
constexpr uint64_t sample_bytes = 1 << 19;
constexpr uint64_t slices = 16;

// Whether the bytes are valid UTF-8 so far; multibyte: whether any
// character took more than one byte.
class Utf8Check {
public:
    void add(const char* text, size_t size) {
        for (size_t k = 0; k < size && valid_; ++k) {
            const unsigned char c = static_cast<unsigned char>(text[k]);
            if (pending_ > 0) {
                if ((c & 0xC0) != 0x80) valid_ = false;
                --pending_;
                continue;
            }
            if (c < 0x80) continue;
            multibyte_ = true;
            if ((c & 0xE0) == 0xC0 && c >= 0xC2)
                pending_ = 1;
            else if ((c & 0xF0) == 0xE0)
                pending_ = 2;
            else if ((c & 0xF8) == 0xF0 && c <= 0xF4)
                pending_ = 3;
            else
                valid_ = false;
        }
    }
    // A line ends every character: one cut inside a line is no UTF-8.
    void end_line() {
        if (pending_ > 0) valid_ = false;
        pending_ = 0;
    }
    bool utf8_text() const { return valid_ && multibyte_; }

private:
    bool valid_ = true;
    bool multibyte_ = false;
    int pending_ = 0;
};

bool reads_the_listing(const SmartMode& m) {
    return m.find_description || m.entries_only || m.join_continuations || m.long_names || m.match_extension;
}

}  // namespace

void learn_listing(Settings& s, const platform::InputFile& scan) {
    SmartMode& m = s.smart;
    if (!reads_the_listing(m)) return;
    const uint64_t size = scan.size();
    const bool whole = size <= sample_bytes;
    const uint64_t slice = whole ? sample_bytes : sample_bytes / slices;
    const uint64_t count = whole ? 1 : slices;
    smart::LayoutLearner learner(static_cast<size_t>(s.scan_name_offset), s.tab_width);
    Utf8Check utf8;
    std::vector<char> block(static_cast<size_t>(slice));
    char line[scan_line_buffer_size];
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t at = whole ? 0 : k * ((size - slice) / (slices - 1));
        const int64_t got = scan.read_block_at(at, block.data(), block.size());
        if (got <= 0) break;
        const char* p = block.data();
        const char* end = p + got;
        // A slice's first line may have begun before it.
        if (at > 0) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (lf == nullptr) continue;
            p = lf + 1;
        }
        const bool at_end = at + static_cast<uint64_t>(got) >= size;
        while (p < end) {
            const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            // A last line cut by the slice is left out.
            if (lf == nullptr && !at_end) break;
            const size_t n = static_cast<size_t>((lf != nullptr ? lf + 1 : end) - p);
            utf8.add(p, n);
            utf8.end_line();
            // As the index load sees the line.
            load_scan_line(line, p, n);
            if (std::memchr(line, '\t', scan_read_limit) != nullptr) expand_tabs(line, s.tab_width);
            learner.add(line, scan_text_length(line));
            p += n;
        }
    }
    m.scan_utf8 = utf8.utf8_text();
    m.layout = learner.learn();
    if (m.layout.name_column >= 0 && !m.scan_name_offset_given && (m.find_description || m.entries_only))
        s.scan_name_offset = m.layout.name_column;
    if (m.long_names && !m.name_lengths_given && !s.strip_spaces) {
        // The keys hold the listing's names whole, and the held names whole,
        // so that a longer held name is no exact match of a shorter listed one.
        s.scan_name_length = std::max<int16_t>(s.scan_name_length, m.layout.longest_name);
        s.input_name_length = 250;
    }
}
