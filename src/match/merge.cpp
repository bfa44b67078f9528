#include "match/merge.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "index/lookup.h"
#include "index/storage.h"
#include "text/line_helpers.h"
#include "text/score.h"
#include "match/smart_merge.h"
#include "run/driver.h"
#include "core/fatal_error.h"
#include "run/run_state.h"

namespace {

constexpr size_t key_buffer_size = input_key_size;

void lower_case(char* text) {
    for (; *text != '\0'; ++text)
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text + ('a' - 'A'));
}

}  // namespace

int take_input_key(const char* line, char* key) {
    const Settings& s = run_state().settings;
    const int run = name_run_length(line + s.input_name_offset, s.input_name_length);
    if (!s.strip_spaces && run == 0) return -1;
    std::memcpy(key, line + s.input_name_offset, static_cast<size_t>(run));
    key[run] = '\0';
    if (!s.case_sensitive) lower_case(key);
    return run;
}

void merge_comment() {
    RunState& rs = run_state();
    const Settings& s = rs.settings;
    LineBuffer& lb = rs.line_buffer;
    char* line = lb.text();
    // --smart and its parts take the line their own way.
    if (s.smart.any()) {
        smart_merge_comment();
        return;
    }
    const int64_t prepared = std::exchange(rs.prepared_landing, -1);

    char input_key[key_buffer_size];
    const int run = take_input_key(line, input_key);
    // An empty index has no record to land on: the line goes out unchanged.
    if (run < 0 || rs.counters.scan_records == 0) {
        emit_line();
        return;
    }
    const IndexRecord record = prepared >= 0 ? map_record(rs.index.record_refs[static_cast<size_t>(prepared)])
                                             : find_nearest(input_key);
    char record_key[key_buffer_size];
    const size_t record_key_length = std::min(std::strlen(record.key()), key_buffer_size - 1);
    std::memcpy(record_key, record.key(), record_key_length);
    record_key[record_key_length] = '\0';
    const uint32_t line_offset = static_cast<uint32_t>(record.line_offset());

    const int score = counted_score(record_key, record_key_length, input_key, static_cast<size_t>(run));
    const size_t off = static_cast<size_t>(s.output_comment_offset);
    if (score < 0 || !comment_slot_free(off)) {
        emit_line();
        return;
    }

    // Tabs only move text to the right, so the comment's last column comes
    // from a byte no further on: the rest of the line is never needed.
    const size_t from = static_cast<size_t>(s.scan_comment_offset);
    const size_t needed = std::min<size_t>(249, from + static_cast<size_t>(s.comment_length));
    char scan_line[256];
    std::memset(scan_line, 0, sizeof scan_line);
    // Every indexed line holds a byte at least: none there means the scan
    // file was cut short during the run.
    const size_t got = rs.scan_stream.read_line_at(line_offset, scan_line, needed);
    if (rs.scan_stream.failed())
        abort_with_error(11, rs.scan_stream.name(), failed_on(rs.scan_stream.name(), rs.scan_stream.error()));
    if (got == 0 && needed > 0) abort_with_error(11, rs.scan_stream.name());
    if (std::strchr(scan_line, '\t') != nullptr) expand_tabs(scan_line, s.tab_width);

    replace_first(scan_line, '\n', '\0');
    replace_first(scan_line, '\r', '\0');
    const size_t scan_length = std::strlen(scan_line);
    size_t n = scan_length > from ? scan_length - from : 0;
    n = std::min(n, static_cast<size_t>(s.comment_length));
    place_comment(scan_line + from, n, off, score);
    emit_line();
}

int counted_score(const char* record_key, size_t record_key_length, const char* input_key, size_t input_key_length) {
    RunState& rs = run_state();
    const int score = match_score(record_key, record_key_length, input_key, input_key_length);
    if (score < rs.settings.fuzzy_threshold) return -1;
    if (score == 100)
        ++rs.counters.exact_matches;
    else
        ++rs.counters.fuzzy_matches;
    return score;
}

bool comment_slot_free(size_t off) {
    const RunState& rs = run_state();
    const char slot = off < rs.line_buffer.length ? rs.line_buffer.data[off] : '\0';
    return slot == ' ' || slot == '\0' || rs.settings.overwrite_comments;
}

void place_comment(const char* comment, size_t n, size_t off, int score) {
    RunState& rs = run_state();
    const Settings& s = rs.settings;
    LineBuffer& lb = rs.line_buffer;
    char* line = lb.text();
    size_t length = lb.length;
    if (length < off) {
        std::memset(line + length, ' ', off - length + 2);
        length = off + 2;
    }
    std::memcpy(line + off, comment, n);
    length = std::max(length, off + n);
    ++rs.counters.lines_written;

    // Offset 0 leaves no column for a mark.
    if (off > 0) {
        if (s.mark_fuzzy && score < 100)
            line[off - 1] = '*';
        else if (s.mark_exact && score == 100)
            line[off - 1] = '>';
    }
    lb.length = length;
}
