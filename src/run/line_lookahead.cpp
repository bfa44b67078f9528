#include "run/line_lookahead.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "index/lookup.h"
#include "index/smart_neighbours.h"
#include "index/storage.h"
#include "core/touch.h"
#include "match/merge.h"
#include "run/fatal.h"
#include "run/line_output.h"

namespace {

constexpr size_t batch_size = 16;
// A very long line is not held back: the batches would each keep a copy of
// that size.
constexpr size_t held_line_limit = 64 * 1024;
static_assert(LineBuffer::merge_reach + 8 <= platform::InputFile::line_room_after, "a line taken whole has room to grow");

class Lookahead {
public:
    explicit Lookahead(RunState& rs)
        : rs_(rs), searching_(rs.counters.scan_records > 0), near_names_(rs.settings.smart.near_names),
          prefetch_more_(rs.settings.smart.join_continuations) {}

    // Takes a line as read; the oldest batch goes out once two wait behind
    // it.
    void add(const platform::LineView& line) {
        Batch& b = ring_[(oldest_ + batches_) % ring_.size()];
        b.lines[b.count].assign_line(line.data, line.size, line.has_line_feed);
        if (++b.count < batch_size) return;
        search(b);
        ++batches_;
        if (batches_ >= 2) prefetch_scan_lines(ring_[(oldest_ + batches_ - 2) % ring_.size()]);
        if (batches_ == ring_.size()) merge_oldest();
    }

    // Every line still waiting goes out, in order.
    void drain() {
        Batch& partial = ring_[(oldest_ + batches_) % ring_.size()];
        if (partial.count > 0) {
            search(partial);
            ++batches_;
        }
        while (batches_ > 0) merge_oldest();
    }

private:
    struct Batch {
        std::array<LineBuffer, batch_size> lines;
        std::array<int64_t, batch_size> landing;
        size_t count = 0;
    };

    void search(Batch& b) {
        char keys[batch_size][input_key_size];
        const char* key_list[batch_size] = {};
        size_t key_lines[batch_size] = {};
        int64_t found[batch_size] = {};
        size_t n = 0;
        for (size_t k = 0; k < b.count; ++k) {
            b.landing[k] = -1;
            if (searching_ && take_input_key(rs_.settings, b.lines[k].text(), keys[n]) >= 0) {
                key_list[n] = keys[n];
                key_lines[n++] = k;
            }
        }
        nearest_positions(search_view(rs_.index, rs_.counters.scan_records, keys_fit_prefix(rs_.settings)), key_list, n,
                          found);
        for (size_t j = 0; j < n; ++j) {
            b.landing[key_lines[j]] = found[j];
            touch(map_record(rs_.index, rs_.index.record_refs[static_cast<size_t>(found[j])]).slot);
            if (near_names_) smart::touch_neighbours(rs_.index, rs_.counters.scan_records, found[j]);  // --near-names reads them at the merge
        }
    }

    // The offsets are gathered first: the guarded reads of the mapped scan
    // file touch nothing else. --join-continuations also reads where the
    // line ends and what follows.
    void prefetch_scan_lines(const Batch& b) {
        uint64_t offsets[2 * batch_size];
        size_t n = 0;
        for (size_t k = 0; k < b.count; ++k)
            if (b.landing[k] >= 0) {
                const uint32_t at = static_cast<uint32_t>(
                    map_record(rs_.index, rs_.index.record_refs[static_cast<size_t>(b.landing[k])]).line_offset());
                offsets[n++] = at;
                if (prefetch_more_) offsets[n++] = static_cast<uint64_t>(at) + 128;
            }
        platform::InputFile& scan = rs_.scan_stream;
        scan.prefetch_lines(offsets, n);
        if (scan.failed()) abort_with_error(error::disk_failure, scan.name(), failed_on(scan.name(), scan.error()));
    }

    void merge_oldest() {
        Batch& b = ring_[oldest_];
        for (size_t k = 0; k < b.count; ++k) {
            std::swap(rs_.line_buffer, b.lines[k]);
            merge_current_line(rs_, b.landing[k]);
        }
        b.count = 0;
        oldest_ = (oldest_ + 1) % ring_.size();
        --batches_;
    }

    RunState& rs_;
    const bool searching_;
    const bool near_names_;
    const bool prefetch_more_;
    std::array<Batch, 3> ring_;
    size_t oldest_ = 0;   // the batch to merge next
    size_t batches_ = 0;  // full batches waiting, oldest first
};

}  // namespace

bool merge_input_with_lookahead(RunState& rs) {
    // One comment after another: the mapping makes each read a copy.
    rs.scan_stream.map_for_positioned_reads();
    Lookahead ahead(rs);
    platform::LineView line;
    bool read_found_nothing = false;
    while (!rs.input_stream.eof() && !rs.abort_requested) {
        if (!rs.input_stream.next_line(line)) {
            read_found_nothing = true;
            break;
        }
        if (line.size > held_line_limit) {
            ahead.drain();
            // Held once: the reader's room becomes the line buffer.
            std::vector<char> room;
            if (rs.input_stream.take_line(room))
                rs.line_buffer.adopt_line(room, line.size, line.has_line_feed);
            else
                rs.line_buffer.assign_line(line.data, line.size, line.has_line_feed);
            if (rs.progress().stop_requested()) break;
            merge_current_line(rs, -1);
            // Back to an ordinary size, so that no buffer of the batches
            // keeps it once swapped there.
            rs.line_buffer = LineBuffer {};
            continue;
        }
        ahead.add(line);
        if (rs.progress().stop_requested()) break;
    }
    // At the end of the file the lines still waiting go out; after ESC they
    // are dropped with the temporary file.
    if (!rs.progress().stop_requested_now()) ahead.drain();
    return read_found_nothing;
}
