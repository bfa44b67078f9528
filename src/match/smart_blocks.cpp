#include "match/smart_blocks.h"

#include <algorithm>
#include <cerrno>

#include "core/fatal_error.h"
#include "core/touch.h"
#include "index/smart_neighbours.h"
#include "match/merge.h"

namespace {

// Lines merged while the memory reads of later lines are under way: the
// landing record's reference and the neighbours' prefixes two steps ahead,
// the record itself one step ahead.
constexpr size_t step_lines = 16;

// Sorts items by key(item), items of equal keys kept in their order: one
// stable pass per byte of the key, low byte first, leaving out the bytes in
// which all items agree. room: as many items again.
template <typename Item, typename Key>
void sort_by_key(std::vector<Item>& items, std::vector<Item>& room, int key_bytes, Key key) {
    const size_t n = items.size();
    if (n < 2) return;
    room.resize(n);
    Item* from = items.data();
    Item* to = room.data();
    for (int shift = 0; shift < 8 * key_bytes; shift += 8) {
        size_t count[257] = {};
        for (size_t k = 0; k < n; ++k) ++count[((key(from[k]) >> shift) & 0xFF) + 1];
        if (count[((key(from[0]) >> shift) & 0xFF) + 1] == n) continue;
        for (size_t b = 0; b < 256; ++b) count[b + 1] += count[b];
        for (size_t k = 0; k < n; ++k) to[count[(key(from[k]) >> shift) & 0xFF]++] = from[k];
        std::swap(from, to);
    }
    if (from != items.data()) std::copy(from, from + n, items.data());
}

}  // namespace

SmartBlockMerger::SmartBlockMerger(const SmartBlockSources& sources) : sources_(sources), scan_(*sources.scan) {}

void SmartBlockMerger::search_keys(LineBlock& block) {
    const Settings& s = *sources_.settings;
    const size_t lines = block.lines();
    landing_.assign(lines, -1);
    keys_.clear();
    sought_.clear();
    if (sources_.records == 0) return;
    char key[input_key_size];
    for (size_t k = 0; k < lines; ++k) {
        const size_t begin = k == 0 ? 0 : block.ends[k - 1];
        line_.assign_text(block.text.data() + begin, block.ends[k] - begin);
        const int run = take_input_key(s, line_.text(), key);
        if (run < 0) continue;
        sought_.push_back({key_prefix(key), static_cast<uint32_t>(k), static_cast<uint32_t>(keys_.size())});
        keys_.insert(keys_.end(), key, key + run + 1);
    }
    // In the keys' order, so that the searches go through the index front
    // to back; where each lands does not depend on the order.
    sort_by_key(sought_, sought_room_, 8, [](const Sought& x) { return x.prefix; });
    key_list_.resize(sought_.size());
    for (size_t j = 0; j < sought_.size(); ++j) key_list_[j] = keys_.data() + sought_[j].at;
    found_.resize(sought_.size());
    if (!key_list_.empty()) nearest_positions(sources_.search, key_list_.data(), key_list_.size(), found_.data());
    for (size_t j = 0; j < sought_.size(); ++j) landing_[sought_[j].line] = found_[j];
}

void SmartBlockMerger::fetch_records() {
    const Settings& s = *sources_.settings;
    const ScanIndex& index = *sources_.index;
    offsets_.clear();
    // The records a line's merge reads first: the landing record's, and
    // where the records of one key are told apart, every one of that key.
    const bool whole_key = s.smart.match_extension || s.smart.skip_empty;
    const smart::Neighbours near(*sources_.index, sources_.records, keys_fit_prefix(s));
    auto offset_of = [&](int64_t e) {
        return static_cast<uint32_t>(index.conventional_record(index.record_refs[static_cast<size_t>(e)]).line_offset());
    };
    // In key order the landings read the references front to back; the
    // records a few steps ahead are asked for first.
    constexpr size_t ahead = 8;
    for (size_t j = 0; j < found_.size(); ++j) {
        if (j + ahead < found_.size())
            touch(index.conventional_record(index.record_refs[static_cast<size_t>(found_[j + ahead])]).slot);
        // Lines of one key land alike: the records are taken once.
        if (j > 0 && found_[j] == found_[j - 1]) continue;
        int64_t first = found_[j];
        int64_t last = first;
        if (whole_key) near.equal_key_range(found_[j], INT64_MAX, first, last);
        for (int64_t e = first; e <= last; ++e) offsets_.push_back(offset_of(e));
    }
    sort_by_key(offsets_, offsets_room_, 4, [](uint32_t x) { return x; });
    offsets_.erase(std::unique(offsets_.begin(), offsets_.end()), offsets_.end());
    scan_.fetch(offsets_.data(), offsets_.size());
}

void SmartBlockMerger::merge(LineBlock& block) {
    const Settings& s = *sources_.settings;
    const size_t lines = block.lines();
    block.merged.clear();
    block.merged_ends.clear();
    block.after.clear();
    block.total = MergeTally {};
    block.error = 0;
    block.rows.clear();
    auto take_line = [&](size_t k) {
        const size_t begin = k == 0 ? 0 : block.ends[k - 1];
        line_.assign_text(block.text.data() + begin, block.ends[k] - begin);
    };

    search_keys(block);
    const smart::LineSources line_sources {s, *sources_.index, sources_.records, scan_, sources_.output_column};
    MergeTally tally;
    const ScanIndex& index = *sources_.index;
    const bool near_names = s.smart.near_names;
    auto bring_reference = [&](size_t k) {
        if (k >= lines || landing_[k] < 0) return;
        touch(&index.record_refs[static_cast<size_t>(landing_[k])]);
        if (near_names) smart::touch_neighbours(index, sources_.records, landing_[k]);
    };
    auto bring_record = [&](size_t k) {
        if (k >= lines || landing_[k] < 0) return;
        touch(index.conventional_record(index.record_refs[static_cast<size_t>(landing_[k])]).slot);
    };
    try {
        fetch_records();
        for (size_t k = 0; k < 2 * step_lines; ++k) bring_reference(k);
        for (size_t k = 0; k < step_lines; ++k) bring_record(k);
        for (size_t k = 0; k < lines; ++k) {
            // A stop does not wait for the rest of the block.
            if (k % 64 == 63 && block.stopping()) return;
            bring_reference(k + 2 * step_lines);
            bring_record(k + step_lines);
            take_line(k);
            smart::merge_line(line_sources, line_, landing_[k], tally, block.numbers != nullptr ? &facts_ : nullptr);
            if (block.numbers != nullptr) append_report_row(block.rows, block.first_line + k, facts_, *block.numbers);
            const char* text = line_.text();
            block.merged.insert(block.merged.end(), text, text + line_.length);
            // Each line ends as its input line ended.
            block.end_merged_line(tally, k < block.line_feed_only.size() && block.line_feed_only[k]);
        }
    } catch (const FatalError&) {
        // Only a failed read of the scan file raises one here.
        block.error = scan_.error() != 0 ? scan_.error() : EIO;
        return;
    }
    block.total = tally;
}
