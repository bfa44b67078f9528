#include "match/smart_merge.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/constants.h"
#include "core/fatal_error.h"
#include "index/file_chunks.h"
#include "index/lookup.h"
#include "index/smart_neighbours.h"
#include "index/storage.h"
#include "platform/system_calls.h"
#include "match/merge.h"
#include "text/line_helpers.h"
#include "text/score.h"
#include "text/smart_fields.h"

namespace smart {

namespace {

// Continuation lines looked at after one record's line.
constexpr int continuation_reach = 64;
constexpr size_t piece = 249;
constexpr size_t short_read = 80;

// Reads the scan line at offset into buf (256 bytes): at most 'want'
// (up to 249) characters of it, the line end cut and tabs expanded. Sets
// next to the offset of the line after it. Returns the text's length.
size_t read_scan_line(ScanLines& scan, int tab_width, uint64_t offset, char* buf, uint64_t& next,
                      size_t want = piece, bool* cut_short = nullptr) {
    size_t got = scan.read_line_at(offset, buf, want);
    next = offset + got;
    const bool cut = got == want && buf[got - 1] != '\n';
    if (cut_short != nullptr) *cut_short = cut;
    // The rest of a longer line is skipped, not taken for lines of its own.
    if (cut) {
        char rest[piece + 1];
        size_t more;
        do {
            more = scan.read_line_at(next, rest, piece);
            next += more;
        } while (more == piece && rest[more - 1] != '\n');
    }
    replace_first(buf, '\n', '\0');
    replace_first(buf, '\r', '\0');
    if (std::strchr(buf, '\t') != nullptr) expand_tabs(buf, tab_width);
    return std::strlen(buf);
}

// Adds [begin, end) of the line, trimmed and whole, to the description: one
// blank before it when the description holds text. The cut at the comment
// length comes once, at the end (cut_description).
void join_piece(Description& d, const char* line, size_t begin, size_t end) {
    trim(line, begin, end);
    if (begin == end) return;
    if (d.length > 0) d.text[d.length++] = ' ';
    const size_t n = std::min(end - begin, sizeof d.text - 1 - d.length);
    std::memcpy(d.text + d.length, line + begin, n);
    d.length += n;
    d.text[d.length] = '\0';
}

// Cuts the description to at most cap characters: after the last word that
// fits, when a blank stands in the second half of them; else at cap, and in
// a scan file of UTF-8 text never inside a character. No blank stays at
// the end.
void cut_description(Description& d, size_t cap, bool utf8) {
    if (d.length > cap) {
        size_t cut = cap;
        if (d.text[cap] != ' ') {
            size_t blank = cap;
            while (blank > cap / 2 && d.text[blank - 1] != ' ') --blank;
            if (blank > cap / 2) {
                cut = blank - 1;
            } else if (utf8) {
                while (cut > 0 && (static_cast<unsigned char>(d.text[cut]) & 0xC0) == 0x80) --cut;
            }
        }
        d.length = cut;
    }
    while (d.length > 0 && d.text[d.length - 1] == ' ') --d.length;
    d.text[d.length] = '\0';
}

// The extension, size and date of the record's name, from its line.
void take_fields(const char* line, const Entry& entry, Description& d, bool size_and_date) {
    d.ext_length = std::min<size_t>(entry.ext_end - entry.ext_begin, sizeof d.ext - 1);
    std::memcpy(d.ext, line + entry.ext_begin, d.ext_length);
    d.ext[d.ext_length] = '\0';
    if (!size_and_date) return;
    d.size = entry.size_end > entry.size_begin ? size_value(line, entry.size_begin, entry.size_end) : SizeValue {};
    d.date = entry.date_end > entry.date_begin ? date_value(line, entry.date_begin, entry.date_end) : 0;
}

// The lines of an entry's block, after the name's own line: labelled lines
// (a title, keywords, counts and dates), blank lines, a paragraph. The
// description is the value of a title or description label where one has
// a value, else the first paragraph; the block ends at a blank line after
// the paragraph, or at a line from the first column before it (the next
// entry's).
void describe_block(const Settings& s, ScanLines& scan, uint64_t at, Description& d) {
    char line[256];
    uint64_t next = 0;
    bool in_paragraph = false;
    // A label's value may go on over the lines right after it.
    enum class After { blank, label, title } after = After::blank;
    for (int seen = 0; seen < continuation_reach; ++seen, at = next) {
        const size_t length = read_scan_line(scan, s.tab_width, at, line, next);
        if (next == at) break;  // the end of the file
        const LineShape shape = read_shape(line, length);
        if (shape.kind == LineKind::blank || shape.kind == LineKind::rule) {
            if (in_paragraph || after == After::title) break;
            after = After::blank;
            continue;
        }
        if (!in_paragraph) {
            size_t label_begin = 0;
            size_t label_stop = 0;
            const size_t value = label_end(line, length, &label_begin, &label_stop);
            if (after == After::title && value == 0 && shape.kind != LineKind::other) {
                join_piece(d, line, shape.text_begin, length);
                continue;
            }
            if (after == After::title) break;
            if (value > 0) {
                after = After::label;
                if (describing_label(line, label_begin, label_stop)) {
                    d.length = 0;
                    join_piece(d, line, value, length);
                    if (d.length > 0) after = After::title;
                }
                continue;
            }
            if (after == After::label && shape.kind != LineKind::other) continue;
            if (shape.kind == LineKind::other) break;
            in_paragraph = true;
        }
        join_piece(d, line, shape.text_begin, length);
        if (d.length >= static_cast<size_t>(s.comment_length)) break;
    }
}

}  // namespace

void read_fields(const Settings& s, ScanLines& scan, uint32_t offset, Description& d) {
    char line[256];
    uint64_t next = 0;
    bool cut_short = false;
    size_t length = read_scan_line(scan, s.tab_width, offset, line, next, short_read, &cut_short);
    Entry entry = read_entry(line, length, static_cast<size_t>(s.scan_name_offset), false, &s.smart.layout);
    if (cut_short && entry.text_begin >= length) {
        length = read_scan_line(scan, s.tab_width, offset, line, next);
        entry = read_entry(line, length, static_cast<size_t>(s.scan_name_offset), false, &s.smart.layout);
    }
    d.length = 0;
    d.text[0] = '\0';
    take_fields(line, entry, d, true);
}

size_t StreamLines::read_line_at(uint64_t offset, char* out, size_t max_chars) {
    const size_t got = scan_.read_line_at(offset, out, max_chars);
    if (scan_.failed()) abort_with_error(error::disk_failure, scan_.name(), failed_on(scan_.name(), scan_.error()));
    return got;
}

void StreamLines::prefetch(const uint32_t* offsets, size_t count) {
    uint64_t wide[64];
    while (count > 0) {
        const size_t n = std::min(count, sizeof wide / sizeof wide[0]);
        for (size_t k = 0; k < n; ++k) wide[k] = offsets[k];
        scan_.prefetch_lines(wide, n);
        if (scan_.failed()) abort_with_error(error::disk_failure, scan_.name(), failed_on(scan_.name(), scan_.error()));
        offsets += n;
        count -= n;
    }
}

size_t WindowLines::read_line_at(uint64_t offset, char* out, size_t max_chars) {
    const size_t got = window_.read_line_at(offset, out, max_chars, error_);
    if (error_ != 0) abort_with_error(error::disk_failure, scan_.name(), failed_on(scan_.name(), error_));
    return got;
}

namespace {

size_t slot_of(uint64_t offset, size_t mask) { return static_cast<size_t>((offset * 0x9E3779B97F4A7C15ULL) >> 40) & mask; }

}  // namespace

FetchedLines::~FetchedLines() {
    if (own_fd_ >= 0) platform::sys_close(own_fd_);
}

void FetchedLines::fetch(const uint32_t* offsets, size_t count) {
    last_piece_ = 0;
    starts_.clear();
    ends_.clear();
    at_file_end_.clear();
    bytes_.clear();
    // Each piece under its start, and under the start of the line after
    // its own when it holds that: the two places most reads ask for.
    size_t slots = 16;
    while (slots < 3 * count) slots *= 2;
    table_.assign(slots, Place {0, UINT32_MAX});
    for (size_t i = 0; i < count;) {
        const uint64_t from = offsets[i];
        size_t j = i;
        while (j + 1 < count && offsets[j + 1] - offsets[j] < shared_read_gap &&
               offsets[j + 1] + piece_bytes - from <= most_read_bytes)
            ++j;
        const size_t asked = static_cast<size_t>(offsets[j] - from) + piece_bytes;
        if (read_.size() < asked) read_.resize(asked);
        if (!own_fd_tried_) {
            own_fd_tried_ = true;
            own_fd_ = scan_.descriptor_of_its_own();
        }
        const int64_t n = own_fd_ >= 0 ? platform::read_fully(own_fd_, read_.data(), asked, from)
                                       : scan_.read_block_at(from, read_.data(), asked);
        if (n < 0) {
            error_ = errno != 0 ? errno : EIO;
            abort_with_error(error::disk_failure, scan_.name(), failed_on(scan_.name(), error_));
        }
        const size_t got = static_cast<size_t>(n);
        for (; i <= j; ++i) {
            const size_t at = static_cast<size_t>(offsets[i] - from);
            const size_t there = at < got ? got - at : 0;
            size_t length = std::min(there, piece_bytes);
            const char* line = read_.data() + at;
            const void* lf = std::memchr(line, '\n', std::min(length, piece_bytes - 2));
            const uint32_t piece = static_cast<uint32_t>(starts_.size());
            place(offsets[i], piece);
            if (lf != nullptr) {
                const size_t next = static_cast<size_t>(static_cast<const char*>(lf) - line) + 1;
                length = std::min(length, next + 2);
                // The next line's start, unless a piece of its own starts there.
                if (i + 1 == count || offsets[i] + next < offsets[i + 1])
                    place(static_cast<uint32_t>(offsets[i] + next), piece);
            }
            starts_.push_back(offsets[i]);
            bytes_.insert(bytes_.end(), line, line + length);
            ends_.push_back(static_cast<uint32_t>(bytes_.size()));
            at_file_end_.push_back(got < asked && at + length == got);
        }
    }
}

void FetchedLines::place(uint32_t offset, uint32_t piece) {
    const size_t mask = table_.size() - 1;
    size_t at = slot_of(offset, mask);
    while (table_[at].piece != UINT32_MAX) {
        if (table_[at].offset == offset) return;
        at = (at + 1) & mask;
    }
    table_[at] = {offset, piece};
}

size_t FetchedLines::piece_at(uint64_t offset) const {
    if (table_.empty() || offset > UINT32_MAX) return SIZE_MAX;
    const size_t mask = table_.size() - 1;
    for (size_t at = slot_of(offset, mask);; at = (at + 1) & mask) {
        if (table_[at].piece == UINT32_MAX) return SIZE_MAX;
        if (table_[at].offset == offset) return table_[at].piece;
    }
}

size_t FetchedLines::read_line_at(uint64_t offset, char* out, size_t max_chars) {
    out[0] = '\0';
    if (max_chars == 0) return 0;
    // The last piece that starts at the offset or before it: most reads
    // are of the piece the one before read, or of the next line's start,
    // which it holds too.
    size_t p = last_piece_;
    if (p >= starts_.size() || offset < starts_[p] || (p + 1 < starts_.size() && offset >= starts_[p + 1])) {
        p = piece_at(offset);
        if (p == SIZE_MAX) {
            const auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
            p = static_cast<size_t>(after - starts_.begin()) - 1;  // SIZE_MAX: none
        }
    }
    if (p < starts_.size()) {
        last_piece_ = p;
        const size_t begin = p == 0 ? 0 : ends_[p - 1];
        const uint64_t start = starts_[p];
        const size_t held = ends_[p] - begin;
        if (offset <= start + held) {
            const size_t there = static_cast<size_t>(start + held - offset);
            const size_t n = std::min(there, max_chars);
            const char* line = bytes_.data() + begin + (offset - start);
            const void* lf = n > 0 ? std::memchr(line, '\n', n) : nullptr;
            // Served when the piece tells where the read ends: at its line
            // end, at max_chars, or at the end of the file.
            if (lf != nullptr || there > max_chars || at_file_end_[p] != 0) {
                size_t length = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - line) + 1 : n;
                if (length > 0) std::memcpy(out, line, length);
                // A final end-of-file mark is left out, as the file's reads
                // leave it.
                if (lf == nullptr && there <= max_chars && length > 0 && out[length - 1] == '\x1A') --length;
                out[length] = '\0';
                return length;
            }
        }
    }
    return window_.read_line_at(offset, out, max_chars);
}

void describe(const Settings& s, ScanLines& scan, uint32_t offset, Description& d, bool with_extension) {
    const SmartMode& m = s.smart;
    const size_t cap = static_cast<size_t>(s.comment_length);
    d.length = 0;
    d.text[0] = '\0';
    d.offset = offset;
    d.ext_length = 0;
    d.ext[0] = '\0';
    d.size = SizeValue {};
    d.date = 0;
    char line[256];
    uint64_t next = 0;
    const bool find = m.find_description && !m.scan_comment_offset_given;
    // Most entries are short: the first part of the line is read, and the
    // whole of it only when the description may go on past that part: the
    // cut looks at one character past the comment length for the end of a
    // word, and a description shorter than that is joined whole.
    const size_t first_part = short_read;
    bool cut_short = false;
    size_t length = read_scan_line(scan, s.tab_width, offset, line, next, first_part, &cut_short);
    Entry entry;
    auto read_the_entry = [&] {
        if (!(find || with_extension)) return;
        entry = read_entry(line, length, static_cast<size_t>(s.scan_name_offset), false, &s.smart.layout);
        // The size and date tell records of one name apart: read_fields.
        take_fields(line, entry, d, false);
    };
    read_the_entry();
    auto begin_of_text = [&] { return find ? entry.text_begin : static_cast<size_t>(s.scan_comment_offset); };
    if (cut_short && begin_of_text() + cap + 1 > length) {
        length = read_scan_line(scan, s.tab_width, offset, line, next);
        read_the_entry();
    }
    const size_t begin = begin_of_text();
    join_piece(d, line, std::min(begin, length), length);
    if (!m.join_continuations) return cut_description(d, cap, m.scan_utf8);
    if (m.layout.blocks && d.length == 0) {
        describe_block(s, scan, next, d);
        return cut_description(d, cap, m.scan_utf8);
    }
    // A record whose own line holds no description takes it from plain
    // indented lines at any depth; otherwise they must be indented by two
    // blanks or more, so that a one-blank banner is not taken along.
    const bool own_empty = d.length == 0;
    uint64_t at = next;
    for (int seen = 0; seen < continuation_reach && d.length < cap;) {
        // Most entries are followed by the next entry: one byte tells.
        char first[2];
        if (scan.read_line_at(at, first, 1) == 0) break;
        if (first[0] != ' ' && first[0] != '\t' && first[0] != '|' && first[0] != '+') break;
        length = read_scan_line(scan, s.tab_width, at, line, next);
        if (next == at) break;  // the end of the file
        LineShape shape = read_shape(line, length);
        if (shape.kind == LineKind::marked) {
            join_piece(d, line, shape.text_begin, length);
            at = next;
            ++seen;
            continue;
        }
        if (shape.kind != LineKind::indented || (shape.indent < 2 && !own_empty)) break;
        // A run of plain indented lines that an indented rule ends is a
        // banner, not a description.
        uint64_t end = at;
        bool banner = false;
        for (int k = 0; seen + k < continuation_reach; ++k) {
            uint64_t after = 0;
            char probe[256];
            size_t n = read_scan_line(scan, s.tab_width, end, probe, after);
            if (after == end) break;
            LineShape p = read_shape(probe, n);
            if (p.kind == LineKind::rule && p.indent > 0) banner = true;
            if (p.kind != LineKind::indented) break;
            end = after;
        }
        if (banner) break;
        while (at < end && d.length < cap) {
            length = read_scan_line(scan, s.tab_width, at, line, next);
            join_piece(d, line, read_shape(line, length).text_begin, length);
            at = next;
            ++seen;
        }
        if (at < end) break;
    }
    cut_description(d, cap, m.scan_utf8);
}

}  // namespace smart

namespace {

bool same_extension(const char* a, size_t la, const char* b, size_t lb, bool case_sensitive) {
    if (la != lb) return false;
    for (size_t i = 0; i < la; ++i) {
        char x = a[i];
        char y = b[i];
        if (!case_sensitive) {
            x = ascii_lower(x);
            y = ascii_lower(y);
        }
        if (x != y) return false;
    }
    return true;
}

// What the held line asks of a record of its name: its extension, and its
// size and date, read only when several records share the name.
struct Wanted {
    const char* ext = nullptr;
    size_t ext_length = 0;
    const char* line = nullptr;  // the held line, for its size and date
    size_t line_length = 0;
    size_t name_offset = 0;
    bool read = false;
    smart::SizeValue size;
    uint32_t date = 0;

    void read_fields() {
        if (read) return;
        read = true;
        smart::Entry e;
        smart::held_size_and_date(line, line_length, name_offset, e);
        if (e.size_end > e.size_begin) size = smart::size_value(line, e.size_begin, e.size_end);
        if (e.date_end > e.date_begin) date = smart::date_value(line, e.date_begin, e.date_end);
    }
};

// How well a record's own line agrees with the held line, best first: the
// extension, then the size, then the date (as far as --match-extensions
// is on and the held line gives them).
int agreement(const Settings& s, const smart::Description& d, const Wanted& w) {
    if (!s.smart.match_extension) return 0;
    int rank = 0;
    if (w.ext_length > 0 && same_extension(d.ext, d.ext_length, w.ext, w.ext_length, s.case_sensitive)) rank += 4;
    if (smart::same_size(d.size, w.size)) rank += 2;
    if (w.date != 0 && d.date == w.date) rank += 1;
    return rank;
}

// Among the records that share the key of sorted entry k (every one of
// them, however many), the one that agrees best with the held line, then
// has a description (with --skip-empty), then stands first in the scan
// file. Each record's line is read for its fields first; only those that
// agree best are described. Returns how well the chosen record does, as
// agreement() * 2, plus 1 for a description with --skip-empty.
int choose_record(const Settings& s, smart::ScanLines& scan, const smart::Neighbours& near, ScanIndex& index,
                  int64_t k, Wanted& want, smart::Description& d) {
    const SmartMode& m = s.smart;
    auto offset_of = [&](int64_t e) {
        return static_cast<uint32_t>(map_record(index, index.record_refs[static_cast<size_t>(e)]).line_offset());
    };
    const bool by_fields = m.match_extension;
    int64_t first = k;
    int64_t last = k;
    if (by_fields || m.skip_empty) near.equal_key_range(k, INT64_MAX, first, last);
    auto with_description = [&](int rank) { return rank * 2 + (m.skip_empty && d.length > 0 ? 1 : 0); };
    if (first == last) {
        smart::describe(s, scan, offset_of(k), d, by_fields);
        d.entry = k;
        return with_description(agreement(s, d, want));
    }
    if (by_fields) want.read_fields();
    // The best agreement, from the records' fields alone; the first few
    // records' offsets and agreements are kept for the choice after it.
    constexpr int64_t kept = 64;
    uint32_t kept_offset[kept];
    int kept_agreement[kept];
    int best = 0;
    smart::Description facts;
    if (by_fields) {
        // The kept records' offsets first, then their lines brought near
        // together: each record and line is a miss of its own, and these
        // overlap where reading them one after another would not.
        const int64_t kept_count = std::min(last - first + 1, kept);
        for (int64_t e = 0; e < kept_count; ++e) kept_offset[e] = offset_of(first + e);
        scan.prefetch(kept_offset, static_cast<size_t>(kept_count));
        for (int64_t e = first; e <= last; ++e) {
            const uint32_t offset = e - first < kept ? kept_offset[e - first] : offset_of(e);
            smart::read_fields(s, scan, offset, facts);
            const int rank = agreement(s, facts, want);
            if (e - first < kept) kept_agreement[e - first] = rank;
            best = std::max(best, rank);
        }
    }
    // Among those that reach it, the first in the scan file, or the first
    // with a description.
    bool chosen = false;
    uint32_t chosen_offset = 0;
    bool chosen_described = false;
    int64_t chosen_entry = -1;
    for (int64_t e = first; e <= last; ++e) {
        const bool was_kept = by_fields && e - first < kept;
        const uint32_t offset = was_kept ? kept_offset[e - first] : offset_of(e);
        if (chosen && offset > chosen_offset && (!m.skip_empty || chosen_described)) continue;
        if (was_kept) {
            if (kept_agreement[e - first] != best) continue;
        } else if (by_fields) {
            smart::read_fields(s, scan, offset, facts);
            if (agreement(s, facts, want) != best) continue;
        }
        if (!m.skip_empty) {
            chosen = true;
            chosen_offset = offset;
            chosen_entry = e;
            continue;
        }
        smart::describe(s, scan, offset, facts, by_fields);
        const bool described = facts.length > 0;
        if (!chosen || (described && !chosen_described) || (described == chosen_described && offset < chosen_offset)) {
            chosen = true;
            chosen_offset = offset;
            chosen_described = described;
            chosen_entry = e;
            d = facts;
        }
    }
    if (!m.skip_empty) smart::describe(s, scan, chosen_offset, d, by_fields);
    d.entry = chosen_entry;
    return with_description(best);
}

}  // namespace

namespace {

// The held line's own text (its trailing blanks aside) ends at or before
// column off, so that a description written there covers none of it, or
// overwriting is on.
bool held_text_ends_by(const Settings& s, const LineBuffer& lb, size_t off) {
    if (s.overwrite_comments) return true;
    const char* line = lb.data.data();
    for (size_t k = off; k < lb.length; ++k)
        if (line[k] != ' ') return false;
    return true;
}

}  // namespace

void smart::merge_line(const LineSources& sources, LineBuffer& lb, int64_t landing, MergeTally& tally,
                       LineFacts* facts) {
    const Settings& s = sources.settings;
    const SmartMode& m = s.smart;
    char* line = lb.text();

    // The input line's entry tells whether it is one and its extension.
    smart::Entry in;
    if (m.entries_only || m.match_extension)
        in = smart::read_name(line, lb.length, static_cast<size_t>(s.input_name_offset));
    // A DIR listing's header, '.', '..', directories and the footer go out
    // as they are, uncounted.
    if (m.entries_only && !in.entry) {
        if (facts != nullptr) {
            facts->start("", 0, true);
            facts->outcome = MatchOutcome::not_entry;
        }
        return;
    }
    char input_key[input_key_size];
    const int run = take_input_key(s, line, input_key);
    if (facts != nullptr) facts->start(input_key, run, sources.records > 0);
    if (run < 0 || sources.records == 0) return;
    const bool short_keys = keys_fit_prefix(s);
    int64_t position =
        landing >= 0 ? landing : nearest_position(sources.index, sources.records, short_keys, input_key);
    const smart::Neighbours near(sources.index, sources.records, short_keys);
    // Names that tie for the best score are told apart by the extension and
    // the description, as the records of one name are.
    int64_t ties[2 * smart::max_reach + 1];
    size_t tie_count = 1;
    if (m.near_names) {
        tie_count = near.best_neighbours(position, input_key, static_cast<size_t>(run), smart::near_reach, ties,
                                         sizeof ties / sizeof ties[0]);
        position = ties[0];
    }
    char record_key[256];
    const size_t record_key_length = near.sorted_key(position, record_key);
    const int score = counted_score(s, record_key, record_key_length, input_key, static_cast<size_t>(run), tally);
    const size_t off = sources.output_column >= 0 ? static_cast<size_t>(sources.output_column)
                                                  : static_cast<size_t>(s.output_comment_offset);
    const bool slot_free = score >= 0 && held_text_ends_by(s, lb, off);
    const int scored =
        facts != nullptr ? match_score(record_key, record_key_length, input_key, static_cast<size_t>(run)) : -1;
    if (facts != nullptr) {
        const uint32_t landed =
            static_cast<uint32_t>(map_record(sources.index, sources.index.record_refs[static_cast<size_t>(position)]).line_offset());
        facts->chose(record_key, record_key_length, landed, scored);
        facts->outcome = LineFacts::outcome_of(scored, s.fuzzy_threshold, slot_free);
    }
    if (!slot_free) return;
    smart::Description d;
    Wanted want;
    want.ext = line + in.ext_begin;
    want.ext_length = in.ext_end - in.ext_begin;
    want.line = line;
    want.line_length = lb.length;
    want.name_offset = static_cast<size_t>(s.input_name_offset);
    int best_rank = choose_record(s, sources.scan, near, sources.index, position, want, d);
    // Names that tie are told apart by the extension and the description.
    const int top_rank = (m.match_extension && want.ext_length > 0 ? 8 : 0) + (m.skip_empty ? 1 : 0);
    for (size_t t = 1; t < tie_count && (best_rank & 9) < top_rank; ++t) {
        smart::Description other;
        const int rank = choose_record(s, sources.scan, near, sources.index, ties[t], want, other);
        if ((rank & 9) > (best_rank & 9)) {
            best_rank = rank;
            d = other;
        }
    }
    if (facts != nullptr && d.entry >= 0) {
        // The record whose description it is: of the landing key, or of a
        // neighbour that ties with it.
        char chosen_key[256];
        const size_t chosen_length = near.sorted_key(d.entry, chosen_key);
        facts->chose(chosen_key, chosen_length, d.offset, scored);
        if (m.skip_empty && d.length == 0) facts->outcome = MatchOutcome::empty;
    }
    if (m.skip_empty && d.length == 0) return;
    // A mark does not land on the held text either: it is left out.
    const bool keep_mark_column = !s.overwrite_comments && off > 0 && off - 1 < lb.length && line[off - 1] != ' ';
    const char held_byte = keep_mark_column ? line[off - 1] : ' ';
    place_comment(s, lb, d.text, d.length, off, score, tally);
    if (keep_mark_column) lb.text()[off - 1] = held_byte;
}

void smart_merge_comment(LineMerge& merge, int64_t landing) {
    smart::StreamLines scan(merge.scan);
    const smart::LineSources sources {merge.settings, merge.index, merge.counters.scan_records, scan,
                                      merge.output_column};
    MergeTally tally;
    smart::merge_line(sources, merge.line, landing, tally, merge.facts);
    merge.counters.exact_matches += tally.exact;
    merge.counters.fuzzy_matches += tally.fuzzy;
    merge.counters.lines_written += tally.written;
}

namespace {

// The end of the longest entry's text, over lines as the plain reader hands
// them out (a line end cut).
void widen_to_entry(const Settings& s, const char* line, size_t length, size_t& longest, bool& found) {
    if (length > 0 && line[length - 1] == '\n') --length;
    if (length > 0 && line[length - 1] == '\r') --length;
    // Whether the line is an entry, its name alone standing for one: all
    // the fields would tell no more than the name reader does.
    const smart::Entry e = smart::read_name(line, length, static_cast<size_t>(s.input_name_offset));
    if (!e.entry) return;
    found = true;
    // The whole text, whatever the layout: a description after it covers
    // none of the held line.
    while (length > 0 && (line[length - 1] == ' ' || line[length - 1] == '\r')) --length;
    longest = std::max(longest, length);
}

int32_t fitted_column(size_t longest, bool found) {
    return found ? static_cast<int32_t>(std::min<size_t>(longest + 1, 250)) : -1;
}

// The same pass in chunks on the threads: the longest of the chunks'
// longest is the longest. False when the file changed under it and the
// plain pass must read what it holds now.
bool fit_in_chunks(const Settings& s, platform::InputFile& input, int32_t& column, Progress& progress) {
    // Raised by every worker, under m; read once the pass is done.
    std::mutex m;
    size_t longest = 0;
    bool found = false;
    // Set by the worker that meets it; read once the pass is done.
    std::atomic<bool> read_again {false};
    std::atomic<int> read_error {0};
    const PassResult end = run_chunked_pass(
        input,
        [&](size_t, ChunkLines& lines) {
            size_t chunk_longest = 0;
            bool chunk_found = false;
            std::vector<char> whole;  // a line longer than its head, read whole
            ChunkLine line;
            while (lines.next(line)) {
                if (line.head_size >= line.size) {
                    widen_to_entry(s, line.head, line.head_size, chunk_longest, chunk_found);
                    continue;
                }
                whole.resize(static_cast<size_t>(line.size));
                const int64_t got = input.read_block_at(line.offset, whole.data(), whole.size());
                if (got < 0 && !read_error.exchange(errno)) return false;
                if (got != static_cast<int64_t>(whole.size())) {
                    // Shorter: the file changed, and the plain pass reads what it holds now.
                    read_again = true;
                    return false;
                }
                widen_to_entry(s, whole.data(), whole.size(), chunk_longest, chunk_found);
            }
            std::lock_guard<std::mutex> lock(m);
            longest = std::max(longest, chunk_longest);
            found = found || chunk_found;
            return true;
        },
        [&progress] {
            progress.tick(activity::outline);
            return !progress.stop_requested();
        });
    if (read_error != 0) raise_failed_read(input, read_error);
    if (read_again) return false;
    return end_chunked_pass(
        input, end, [&] { column = -1; },
        [&] {
            if (progress.stop_requested()) {
                column = -1;
                return;
            }
            column = fitted_column(longest, found);
            input.skip_to_end();
        });
}

}  // namespace

int32_t smart_fit_output_column(const Settings& s, platform::InputFile& input, Progress& progress) {
    if (!s.smart.fit_column || s.smart.output_comment_offset_given) return -1;
    int32_t column = -1;
    if (chunked_pass_applies(input) && fit_in_chunks(s, input, column, progress)) return column;
    input.rewind();
    platform::LineView view;
    size_t longest = 0;
    bool found = false;
    while (!input.eof()) {
        if (progress.stop_requested()) return -1;
        progress.tick(activity::outline);
        if (!input.next_line(view)) break;
        widen_to_entry(s, view.data, view.size, longest, found);
    }
    if (input.failed()) abort_with_error(error::disk_failure, input.name(), failed_on(input.name(), input.error()));
    return fitted_column(longest, found);
}
