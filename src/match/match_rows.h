// What the merge made of each input line, for --report: the key looked up,
// the record the lookup chose, its score and the outcome. The loops collect
// the rows where they score their lines, into buffers of their blocks and
// groups that grow to the largest and stay, and the calling thread hands
// them on in line order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

enum class MatchOutcome : uint8_t {
    exact,      // a comment written, score 100
    fuzzy,      // a comment written, score below 100
    below,      // scored under the fuzzy threshold
    occupied,   // the comment column taken and overwriting off
    no_name,    // no filename at the input offset
    empty,      // --skip-empty: the description was empty
    not_entry,  // --entries-only: the line is no file entry
    no_index,   // the scan file gave no record
};
// As the report writes it.
const char* outcome_name(MatchOutcome outcome);

// One line's facts; its keys lie in the rows' text.
struct MatchRow {
    uint32_t scan_offset = 0;  // of the chosen record's scan line
    uint64_t text_at = 0;  // the key, then the found key
    uint8_t key_length = 0;
    uint8_t found_length = 0;
    int8_t score = -1;  // -1: not scored
    MatchOutcome outcome = MatchOutcome::no_name;
    bool has_record = false;
};

// One line's facts as a merge of one line gathers them.
struct LineFacts {
    MatchOutcome outcome = MatchOutcome::no_name;
    int score = -1;
    bool has_record = false;
    uint32_t scan_offset = 0;
    size_t key_length = 0;
    size_t found_length = 0;
    char key[256];
    char found[256];

    // A line looked up, or not: its key (at most 255 bytes kept).
    void start(const char* line_key, int run, bool indexed);
    // The record chosen, scored.
    void chose(const char* record_key, size_t length, uint32_t offset, int line_score);
    // What a scored line came to.
    static MatchOutcome outcome_of(int score, int threshold, bool slot_free);
};

// The rows of a block or a group, in line order.
class MatchRows {
public:
    void clear() {
        rows_.clear();
        text_.clear();
    }
    void reserve(size_t lines, size_t key_bytes) {
        rows_.reserve(lines);
        text_.reserve(lines * key_bytes);
    }
    void add(const LineFacts& f);
    // Row k of other, added.
    void add(const MatchRows& other, size_t k);
    size_t size() const { return rows_.size(); }
    // Gives the room back.
    void swap_out(MatchRows& other) {
        rows_.swap(other.rows_);
        text_.swap(other.text_);
    }
    const MatchRow& row(size_t k) const { return rows_[k]; }
    const char* key(size_t k) const { return text_.data() + rows_[k].text_at; }
    const char* found(size_t k) const { return key(k) + rows_[k].key_length; }

private:
    std::vector<MatchRow> rows_;
    std::vector<char> text_;
};
