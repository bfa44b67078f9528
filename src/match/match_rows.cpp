#include "match/match_rows.h"

#include <algorithm>
#include <cstring>

const char* outcome_name(MatchOutcome outcome) {
    switch (outcome) {
    case MatchOutcome::exact: return "exact";
    case MatchOutcome::fuzzy: return "fuzzy";
    case MatchOutcome::below: return "below";
    case MatchOutcome::occupied: return "occupied";
    case MatchOutcome::no_name: return "no-name";
    case MatchOutcome::empty: return "empty";
    case MatchOutcome::not_entry: return "not-entry";
    case MatchOutcome::no_index: return "no-index";
    }
    return "";
}

void LineFacts::start(const char* line_key, int run, bool indexed) {
    key_length = run > 0 ? std::min<size_t>(static_cast<size_t>(run), sizeof key - 1) : 0;
    std::memcpy(key, line_key, key_length);
    found_length = 0;
    has_record = false;
    scan_offset = 0;
    score = -1;
    outcome = run < 0 ? MatchOutcome::no_name : indexed ? MatchOutcome::below : MatchOutcome::no_index;
}

void LineFacts::chose(const char* record_key, size_t length, uint32_t offset, int line_score) {
    found_length = std::min(length, sizeof found - 1);
    std::memcpy(found, record_key, found_length);
    has_record = true;
    scan_offset = offset;
    score = line_score;
}

MatchOutcome LineFacts::outcome_of(int score, int threshold, bool slot_free) {
    return score < threshold ? MatchOutcome::below
           : !slot_free      ? MatchOutcome::occupied
           : score == 100    ? MatchOutcome::exact
                             : MatchOutcome::fuzzy;
}

void MatchRows::add(const LineFacts& f) {
    // Keys hold at most 250 characters; a byte tells their length.
    const size_t key_length = std::min<size_t>(f.key_length, 255);
    const size_t found_length = std::min<size_t>(f.found_length, 255);
    MatchRow r;
    r.scan_offset = f.scan_offset;
    r.text_at = text_.size();
    r.key_length = static_cast<uint8_t>(key_length);
    r.found_length = static_cast<uint8_t>(found_length);
    r.score = static_cast<int8_t>(f.score);
    r.outcome = f.outcome;
    r.has_record = f.has_record;
    text_.insert(text_.end(), f.key, f.key + key_length);
    text_.insert(text_.end(), f.found, f.found + found_length);
    rows_.push_back(r);
}

void MatchRows::add(const MatchRows& other, size_t k) {
    MatchRow r = other.rows_[k];
    const char* text = other.key(k);
    r.text_at = text_.size();
    text_.insert(text_.end(), text, text + r.key_length + r.found_length);
    rows_.push_back(r);
}
