/*
 * Collects what the matching found out about an input line and writes it as one tab-separated
 * report row. LineFacts::start resets the facts for a line, and chose then adds the record picked
 * for it; chose leaves the outcome as it was, so that is set apart from it. ScanLineNumbers reads
 * the scan file once, in pieces over threads, and afterwards only answers lookups from its tables.
 * append_report_row joins the two, turning the record's scan offset into a line number.
 */
#include "match/match_rows.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "core/constants.h"
#include "core/fatal_error.h"
#include "core/tuning.h"
#include "platform/threads.h"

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

// A negative run means the line has no name: nothing is copied and the outcome is no_name,
// whatever indexed says. A longer key is cut to one byte less than the array.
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

// The order of the tests matters: a score of 100 on a line whose slot is taken is occupied, not
// exact.
MatchOutcome LineFacts::outcome_of(int score, int threshold, bool slot_free) {
    return score < threshold ? MatchOutcome::below
           : !slot_free      ? MatchOutcome::occupied
           : score == 100    ? MatchOutcome::exact
                             : MatchOutcome::fuzzy;
}

ScanLineNumbers::ScanLineNumbers(const platform::InputFile& scan, unsigned threads) {
    const uint64_t size = scan.size();
    const size_t piece_bytes = std::max<size_t>(tuning().report_piece_bytes, 1);
    // Rounds up, so 10 bytes in pieces of 4 make 3 pieces; an empty file makes none and keeps only
    // the start at 0.
    const size_t pieces = static_cast<size_t>((size + piece_bytes - 1) / piece_bytes);
    std::vector<std::vector<uint32_t>> found(pieces);
    std::atomic<int> failed {0};
    // A few runs of pieces for each thread, each with one room for its reads.
    const size_t grain = std::max<size_t>(1, pieces / (4 * std::max(threads, 1u)));
    // Each piece fills its own vector in found, so the threads need no lock.
    platform::threads::for_each_piece(
        pieces, grain, threads,
        [&](size_t begin, size_t end) {
            std::vector<char> bytes(piece_bytes);
            for (size_t p = begin; p < end; ++p) {
                const uint64_t at = static_cast<uint64_t>(p) * piece_bytes;
                const int64_t got = scan.read_block_at(at, bytes.data(), bytes.size());
                if (got < 0) {
                    failed = errno != 0 ? errno : EIO;
                    return;
                }
                const char* last = bytes.data() + got;
                for (const char* c = bytes.data();
                     (c = static_cast<const char*>(std::memchr(c, '\n', static_cast<size_t>(last - c)))) != nullptr;) {
                    // Steps past the newline: the next line starts there, and the search goes on
                    // from there.
                    ++c;
                    found[p].push_back(static_cast<uint32_t>(at + static_cast<uint64_t>(c - bytes.data())));
                }
            }
        },
        [] {});
    if (failed != 0) abort_with_error(error::disk_failure, scan.name(), failed_on(scan.name(), failed));
    starts_.push_back(0);
    // Joined in piece order, the starts are already ascending, as the binary search in of needs.
    for (const std::vector<uint32_t>& f : found) starts_.insert(starts_.end(), f.begin(), f.end());
    // The first start at or after each page.
    page_first_.assign(static_cast<size_t>(size >> page_shift) + 2, 0);
    size_t k = 0;
    // k carries over from page to page, so the starts are walked once in all.
    for (size_t page = 0; page < page_first_.size(); ++page) {
        while (k < starts_.size() && (starts_[k] >> page_shift) < page) ++k;
        page_first_[page] = static_cast<uint32_t>(k);
    }
}

// Counts the starts at or before offset, which is the line number from 1. With starts 0, 3 and 6,
// offset 4 gives 2.
uint64_t ScanLineNumbers::of(uint32_t offset) const {
    const size_t page = std::min<size_t>(offset >> page_shift, page_first_.size() - 2);
    auto first = starts_.begin() + page_first_[page];
    auto last = starts_.begin() + page_first_[page + 1];
    if (offset >> page_shift > page) last = starts_.end();
    return static_cast<uint64_t>(std::upper_bound(first, last, offset) - starts_.begin());
}

namespace {

// Keeps a key from breaking the row's columns or line; the backslash is doubled so that it can't
// be mistaken for an escape.
void append_escaped(std::string& out, const char* text, size_t length) {
    size_t plain = 0;
    while (plain < length && text[plain] != '\t' && text[plain] != '\r' && text[plain] != '\n' && text[plain] != '\\')
        ++plain;
    out.append(text, plain);
    for (size_t i = plain; i < length; ++i) {
        switch (text[i]) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\\': out += "\\\\"; break;
        default: out += text[i];
        }
    }
}
void append_number(std::string& out, uint64_t n) {
    // The largest 64-bit number has 20 digits, so the conversion always fits.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out.append(digits, end);
}

}  // namespace

void append_report_row(std::string& out, uint64_t line, const LineFacts& f, const ScanLineNumbers& numbers) {
    append_number(out, line);
    out += '\t';
    append_escaped(out, f.key, f.key_length);
    out += '\t';
    append_escaped(out, f.found, f.found_length);
    out += '\t';
    if (f.has_record) append_number(out, numbers.of(f.scan_offset));
    out += '\t';
    if (f.score >= 0) append_number(out, static_cast<uint64_t>(f.score));
    out += '\t';
    out += outcome_name(f.outcome);
    out += '\n';
}
