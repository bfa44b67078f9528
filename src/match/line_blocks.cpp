/*
 * Merges a block of input lines with the comments of their matching scan lines, in passes over the
 * whole block instead of line by line. Keys are taken from the lines and looked up together, each
 * landing is scored, the comments wanted are read in scan file order, and the lines are then
 * written in input order. The passes are joined by arrays indexed by line number, where -1 means
 * no match or no comment. The work buffers belong to the merger and are refilled on each call, so
 * one merger serves one thread at a time.
 */
#include "match/line_blocks.h"

#include <algorithm>
#include <cstring>

#include "text/score.h"

void BlockMerger::merge(LineBlock& block) {
    const Settings& s = *sources_.settings;
    const size_t lines = block.lines();
    const size_t key_room = static_cast<size_t>(s.input_name_length) + 1;
    // Sized in full before the loop, because key_list_ holds pointers into keys_ that a later
    // resize could leave dangling. With input_name_length 50, key k starts at byte k * 51.
    keys_.resize(lines * key_room);
    key_list_.clear();
    key_lines_.clear();
    score_.assign(lines, -1);
    fetched_.assign(lines, -1);
    fetches_.clear();
    block.merged.clear();
    block.merged_ends.clear();
    block.after.clear();
    block.total = MergeTally {};
    block.error = 0;

    auto line_at = [&](size_t k, const char*& text, size_t& size) {
        const size_t begin = k == 0 ? 0 : block.ends[k - 1];
        text = block.text.data() + begin;
        size = block.ends[k] - begin;
    };
    // The keys, taken from each line with the zero bytes after it that the
    // field rules rely on.
    const bool searching = sources_.search.count > 0;
    for (size_t k = 0; k < lines && searching; ++k) {
        const char* text;
        size_t size;
        line_at(k, text, size);
        line_.assign_text(text, size);
        char* key = keys_.data() + k * key_room;
        // A line without a key gets no entry, so key_list_ can be shorter than the block;
        // key_lines_ leads from an entry back to its line.
        if (take_input_key(s, line_.text(), key) < 0) continue;
        key_list_.push_back(key);
        key_lines_.push_back(static_cast<uint32_t>(k));
    }
    landing_.resize(key_list_.size());
    nearest_positions(sources_.search, key_list_.data(), key_list_.size(), landing_.data());

    // The score of each landing, and the comments to read.
    const size_t off = static_cast<size_t>(s.output_comment_offset);
    for (size_t j = 0; j < key_list_.size(); ++j) {
        const size_t k = key_lines_[j];
        const int64_t position = landing_[j];
        char record_key[input_key_size];
        size_t record_key_length;
        uint32_t line_offset;
        if (sources_.line_offsets != nullptr) {
            record_key_length = key_of_prefix(sources_.search.sorted[position], record_key);
            line_offset = sources_.line_offsets[position];
        } else {
            const IndexRecord record =
                sources_.index->conventional_record(sources_.index->record_refs[static_cast<size_t>(position)]);
            // Cut to leave room for the ending zero in record_key.
            record_key_length = std::min(std::strlen(record.key()), input_key_size - 1);
            std::memcpy(record_key, record.key(), record_key_length);
            record_key[record_key_length] = '\0';
            line_offset = static_cast<uint32_t>(record.line_offset());
        }
        const char* key = key_list_[j];
        const int score = match_score(record_key, record_key_length, key, std::strlen(key));
        // Below the threshold the line keeps score -1: it is copied unchanged and not counted.
        // With threshold 70, a score of 65 ends here.
        if (score < s.fuzzy_threshold) continue;
        score_[k] = score;
        const char* text;
        size_t size;
        line_at(k, text, size);
        // A line too short to reach the comment column counts as having an empty slot. A filled
        // slot without overwrite_comments stops only the fetch; the match is still counted.
        const char slot = off < size ? text[off] : '\0';
        if (slot == ' ' || slot == '\0' || s.overwrite_comments)
            fetches_.push_back({line_offset, static_cast<uint32_t>(k)});
    }

    // The comments in the order of the scan file: the reads then go forward
    // through it.
    std::sort(fetches_.begin(), fetches_.end(),
              [](const Fetch& a, const Fetch& b) { return a.offset != b.offset ? a.offset < b.offset : a.line < b.line; });
    // Only the comments are kept, not the scan lines they come from.
    const size_t needed = scan_bytes_needed(s);
    comments_.clear();
    comment_ends_.clear();
    for (size_t f = 0; f < fetches_.size(); ++f) {
        char scan_line[scan_line_room];
        // Cleared for each read, since take_scan_comment is not told how many bytes arrived.
        std::memset(scan_line, 0, scan_line_room);
        int error = 0;
        const size_t got = sources_.scan->read_line_at(fetches_[f].offset, scan_line, needed, error);
        // Every indexed line holds a byte at least: none there means the
        // scan file was cut short during the run.
        if (error != 0 || (got == 0 && needed > 0)) {
            // Leaves merged empty and total at zero, as no line has been written yet.
            block.error = error != 0 ? error : LineBlock::cut_short_error;
            return;
        }
        const char* comment = nullptr;
        const size_t n = take_scan_comment(s, scan_line, comment);
        comments_.insert(comments_.end(), comment, comment + n);
        comment_ends_.push_back(comments_.size());
        fetched_[fetches_[f].line] = static_cast<int32_t>(f);
    }

    // The lines in order, as the line-by-line merge writes them.
    MergeTally tally;
    for (size_t k = 0; k < lines; ++k) {
        const char* text;
        size_t size;
        line_at(k, text, size);
        if (score_[k] >= 0) {
            if (score_[k] == 100)
                ++tally.exact;
            else
                ++tally.fuzzy;
        }
        if (fetched_[k] >= 0) {
            const size_t f = static_cast<size_t>(fetched_[k]);
            // Comment f runs from the end of the one before it: with ends 10 and 25, comment 1 is
            // bytes 10 to 24.
            const size_t begin = f == 0 ? 0 : comment_ends_[f - 1];
            line_.assign_text(text, size);
            place_comment(s, line_, comments_.data() + begin, comment_ends_[f] - begin, off, score_[k], tally);
            text = line_.text();
            size = line_.length;
        }
        block.merged.insert(block.merged.end(), text, text + size);
        block.end_merged_line(tally);
    }
    block.total = tally;
}
