#include "match/smart_blocks.h"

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

}  // namespace

SmartBlockMerger::SmartBlockMerger(const SmartBlockSources& sources) : sources_(sources), scan_(*sources.scan) {}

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

    // The keys searched side by side, so that the memory reads of many
    // searches are under way at once.
    const size_t key_room = static_cast<size_t>(s.input_name_length) + 1;
    keys_.resize(lines * key_room);
    key_list_.clear();
    key_lines_.clear();
    landing_.assign(lines, -1);
    for (size_t k = 0; k < lines && sources_.records > 0; ++k) {
        take_line(k);
        char* key = keys_.data() + k * key_room;
        if (take_input_key(s, line_.text(), key) < 0) continue;
        key_list_.push_back(key);
        key_lines_.push_back(static_cast<uint32_t>(k));
    }
    found_.resize(key_list_.size());
    if (!key_list_.empty()) nearest_positions(sources_.search, key_list_.data(), key_list_.size(), found_.data());
    for (size_t j = 0; j < key_list_.size(); ++j) landing_[key_lines_[j]] = found_[j];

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
    for (size_t k = 0; k < 2 * step_lines; ++k) bring_reference(k);
    for (size_t k = 0; k < step_lines; ++k) bring_record(k);
    try {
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
