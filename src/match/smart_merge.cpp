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
                      size_t want = piece) {
    size_t got = scan.read_line_at(offset, buf, want);
    next = offset + got;
    // The rest of a longer line is skipped, not taken for lines of its own.
    if (got == want && buf[got - 1] != '\n') {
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

// Adds [begin, end) of the line, trimmed, to the description: one blank
// before it when the description holds text, cut at the comment length.
void join_piece(Description& d, const char* line, size_t begin, size_t end, size_t cap) {
    trim(line, begin, end);
    if (begin == end || d.length >= cap) return;
    if (d.length > 0) d.text[d.length++] = ' ';
    const size_t n = std::min(end - begin, cap - d.length);
    std::memcpy(d.text + d.length, line + begin, n);
    d.length += n;
    // A cut may leave a blank at the end.
    while (d.length > 0 && d.text[d.length - 1] == ' ') --d.length;
    d.text[d.length] = '\0';
}

}  // namespace

size_t StreamLines::read_line_at(uint64_t offset, char* out, size_t max_chars) {
    const size_t got = scan_.read_line_at(offset, out, max_chars);
    if (scan_.failed()) abort_with_error(error::disk_failure, scan_.name(), failed_on(scan_.name(), scan_.error()));
    return got;
}

size_t WindowLines::read_line_at(uint64_t offset, char* out, size_t max_chars) {
    const size_t got = window_.read_line_at(offset, out, max_chars, error_);
    if (error_ != 0) abort_with_error(error::disk_failure, scan_.name(), failed_on(scan_.name(), error_));
    return got;
}

void describe(const Settings& s, ScanLines& scan, uint32_t offset, Description& d, bool with_extension) {
    const SmartMode& m = s.smart;
    const size_t cap = static_cast<size_t>(s.comment_length);
    d.length = 0;
    d.text[0] = '\0';
    d.offset = offset;
    d.ext_length = 0;
    d.ext[0] = '\0';
    char line[256];
    uint64_t next = 0;
    const bool find = m.find_description && !m.scan_comment_offset_given;
    // Most entries are short: the first part of the line is read, and the
    // whole of it only when the description may reach further.
    const size_t fixed_end = static_cast<size_t>(s.scan_comment_offset) + cap;
    const size_t first_part = find || fixed_end > short_read ? short_read : fixed_end;
    size_t length = read_scan_line(scan, s.tab_width, offset, line, next, first_part);
    Entry entry;
    if (find || with_extension) {
        entry = read_entry(line, length, static_cast<size_t>(s.scan_name_offset), false);
        if (length == first_part && (find ? entry.text_begin + cap : fixed_end) > length && first_part < piece) {
            length = read_scan_line(scan, s.tab_width, offset, line, next);
            entry = read_entry(line, length, static_cast<size_t>(s.scan_name_offset), false);
        }
        d.ext_length = std::min<size_t>(entry.ext_end - entry.ext_begin, sizeof d.ext - 1);
        std::memcpy(d.ext, line + entry.ext_begin, d.ext_length);
        d.ext[d.ext_length] = '\0';
    } else if (length == first_part && fixed_end > length && first_part < piece) {
        length = read_scan_line(scan, s.tab_width, offset, line, next);
    }
    const size_t begin = find ? entry.text_begin : static_cast<size_t>(s.scan_comment_offset);
    join_piece(d, line, std::min(begin, length), length, cap);
    if (!m.join_continuations) return;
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
            join_piece(d, line, shape.text_begin, length, cap);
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
            join_piece(d, line, read_shape(line, length).text_begin, length, cap);
            at = next;
            ++seen;
        }
        if (at < end) break;
    }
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

int rank_of(const Settings& s, const smart::Description& d, const char* ext, size_t ext_length) {
    int rank = 0;
    if (s.smart.match_extension && ext_length > 0 &&
        same_extension(d.ext, d.ext_length, ext, ext_length, s.case_sensitive))
        rank += 2;
    if (s.smart.skip_empty && d.length > 0) rank += 1;
    return rank;
}

// Among the records that share the key of sorted entry k, the one that
// agrees in the extension too and has a description (as far as those parts
// are on), the first in the scan file when several do equally well.
// Returns how well the chosen record does: 2 for the extension, 1 for a
// description, as far as those parts are on.
int choose_record(const Settings& s, smart::ScanLines& scan, const smart::Neighbours& near, ScanIndex& index,
                  int64_t k, const char* ext, size_t ext_length, smart::Description& d) {
    const SmartMode& m = s.smart;
    auto offset_of = [&](int64_t e) {
        return static_cast<uint32_t>(map_record(index, index.record_refs[static_cast<size_t>(e)]).line_offset());
    };
    const bool by_extension = m.match_extension && ext_length > 0;
    int64_t first = k;
    int64_t last = k;
    if (by_extension || m.skip_empty) near.equal_key_range(k, smart::equal_key_reach, first, last);
    if (first == last) {
        smart::describe(s, scan, offset_of(k), d, by_extension);
        d.entry = k;
        return rank_of(s, d, ext, ext_length);
    }
    int best_rank = -1;
    uint32_t best_offset = 0;
    smart::Description candidate;
    for (int64_t e = first; e <= last; ++e) {
        const uint32_t offset = offset_of(e);
        smart::describe(s, scan, offset, candidate, by_extension);
        const int rank = rank_of(s, candidate, ext, ext_length);
        if (rank > best_rank || (rank == best_rank && offset < best_offset)) {
            best_rank = rank;
            best_offset = offset;
            d = candidate;
            d.entry = e;
        }
    }
    return best_rank;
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
    const bool slot_free = score >= 0 && comment_slot_free(s, lb, off);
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
    const char* ext = line + in.ext_begin;
    const size_t ext_length = in.ext_end - in.ext_begin;
    int best_rank = choose_record(s, sources.scan, near, sources.index, position, ext, ext_length, d);
    const int top_rank = (m.match_extension && ext_length > 0 ? 2 : 0) + (m.skip_empty ? 1 : 0);
    for (size_t t = 1; t < tie_count && best_rank < top_rank; ++t) {
        smart::Description other;
        const int rank = choose_record(s, sources.scan, near, sources.index, ties[t], ext, ext_length, other);
        if (rank > best_rank) {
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
    place_comment(s, lb, d.text, d.length, off, score, tally);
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

// The end of the longest entry's fields, over lines as the plain reader
// hands them out (a line end cut).
void widen_to_entry(const Settings& s, const char* line, size_t length, size_t& longest, bool& found) {
    if (length > 0 && line[length - 1] == '\n') --length;
    if (length > 0 && line[length - 1] == '\r') --length;
    const smart::Entry e = smart::read_entry(line, length, static_cast<size_t>(s.input_name_offset), true);
    if (!e.entry) return;
    found = true;
    longest = std::max(longest, e.fields_end);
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
