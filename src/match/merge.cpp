/*
 * Carries the comment of a scan line into the input line whose filename matches it, and counts the
 * result. merge_comment runs the path for one line: cut the key, pick a record, score it, test the
 * target column, read the record's scan line, cut out its comment and write it. A line that drops
 * out on the way keeps its text. The steps take plain settings and a tally, so callers without a
 * LineMerge can use them, while the LineMerge forms add a fresh tally to the run's counters.
 */
#include "match/merge.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/ascii.h"
#include "core/constants.h"
#include "core/fatal_error.h"
#include "index/lookup.h"
#include "index/storage.h"
#include "text/line_helpers.h"
#include "text/score.h"

namespace {

constexpr size_t key_buffer_size = input_key_size;

}  // namespace

namespace {

int take_key_run(const Settings& s, const char* field, int run, char* key) {
    // Only with strip_spaces does an empty name go on, as an empty key of length 0; otherwise -1
    // keeps the line out of the lookup and key stays unwritten.
    if (!s.strip_spaces && run == 0) return -1;
    // The run holds no zero byte: its bytes are the key's.
    if (s.case_sensitive)
        std::memcpy(key, field, static_cast<size_t>(run));
    else
        ascii_lower_copy(key, field, static_cast<size_t>(run));
    key[run] = '\0';
    return run;
}

}  // namespace

int take_input_key(const Settings& s, const char* line, char* key) {
    const char* field = line + s.input_name_offset;
    return take_key_run(s, field, name_run_length(field, s.input_name_length), key);
}

int take_input_key(const Settings& s, const char* text, size_t size, char* key) {
    const size_t off = static_cast<size_t>(s.input_name_offset);
    // An offset at or past the end gives an empty run, as the zero bytes of a line buffer would.
    if (off >= size) return take_key_run(s, text, 0, key);
    const size_t room = size - off;
    // Compared as size_t before narrowing, so a very long line cannot overflow the int. With a
    // name length of 12 and 5 bytes left, most is 5.
    const int most = static_cast<size_t>(s.input_name_length) < room ? s.input_name_length : static_cast<int>(room);
    return take_key_run(s, text + off, name_run_length_within(text + off, most), key);
}


void merge_comment(LineMerge& merge, int64_t landing) {
    const Settings& s = merge.settings;
    LineBuffer& lb = merge.line;
    char input_key[key_buffer_size];
    LineFacts* facts = merge.facts;
    const int run = take_input_key(s, lb.text(), input_key);
    // Told before the early return, so that a line that is not looked up has its facts too.
    if (facts != nullptr) facts->start(input_key, run, merge.counters.scan_records > 0);
    // An empty index has no record to land on: the line goes out unchanged.
    if (run < 0 || merge.counters.scan_records == 0) return;
    const IndexRecord record =
        landing >= 0 ? map_record(merge.index, merge.index.record_refs[static_cast<size_t>(landing)])
                     : find_nearest(merge.index, merge.counters.scan_records, keys_fit_prefix(s), input_key);
    char record_key[key_buffer_size];
    // Capped at 255 bytes to leave room for the zero byte. The key and the offset are taken here,
    // and nothing below reads the record again.
    const size_t record_key_length = std::min(std::strlen(record.key()), key_buffer_size - 1);
    std::memcpy(record_key, record.key(), record_key_length);
    record_key[record_key_length] = '\0';
    const uint32_t line_offset = static_cast<uint32_t>(record.line_offset());

    // The match is counted before the column is tested, so one that meets an occupied column
    // raises the match counters but not lines_written.
    const int score = counted_score(merge, record_key, record_key_length, input_key, static_cast<size_t>(run));
    // A score of -1 makes this false as well, so the one test below stops both weak matches and
    // occupied columns.
    const bool slot_free = score >= 0 && comment_slot_free(s, lb, static_cast<size_t>(s.output_comment_offset));
    if (facts != nullptr) {
        // Scored anew because counted_score gives -1 for everything under the threshold, and the
        // report wants the real figure.
        const int scored = match_score(record_key, record_key_length, input_key, static_cast<size_t>(run));
        facts->chose(record_key, record_key_length, line_offset, scored);
        facts->outcome = LineFacts::outcome_of(scored, s.fuzzy_threshold, slot_free);
    }
    if (!slot_free) return;
    char scan_line[scan_line_room];
    // At most 249 of the 256 bytes are read, so zero bytes always follow the text and the string
    // functions stop there.
    std::memset(scan_line, 0, sizeof scan_line);
    const size_t needed = scan_bytes_needed(s);
    // Every indexed line holds a byte at least: none there means the scan
    // file was cut short during the run.
    platform::InputFile& scan = merge.scan;
    const size_t got = scan.read_line_at(line_offset, scan_line, needed);
    if (scan.failed()) abort_with_error(error::disk_failure, scan.name(), failed_on(scan.name(), scan.error()));
    if (got == 0 && needed > 0) abort_with_error(error::disk_failure, scan.name());
    MergeTally tally;
    place_scan_comment(s, lb, scan_line, score, tally);
    merge.counters.lines_written += tally.written;
    merge.counters.comments_inside_word += tally.inside_word;
}

size_t scan_bytes_needed(const Settings& s) {
    return std::min<size_t>(249, static_cast<size_t>(s.scan_comment_offset) + static_cast<size_t>(s.comment_length));
}

size_t take_scan_comment(const Settings& s, char* scan_line, const char*& comment) {
    if (std::strchr(scan_line, '\t') != nullptr) expand_tabs(scan_line, s.tab_width);
    replace_first(scan_line, '\n', '\0');
    replace_first(scan_line, '\r', '\0');
    const size_t from = static_cast<size_t>(s.scan_comment_offset);
    const size_t scan_length = std::strlen(scan_line);
    // A line that ends at or before the comment column gives length 0, and the pointer then marks
    // no text. With column 31, a text of 40 and a comment length of 45, n is 9.
    size_t n = scan_length > from ? scan_length - from : 0;
    comment = scan_line + from;
    return std::min(n, static_cast<size_t>(s.comment_length));
}

namespace {

// Bytes equal to c in the eight of v (their high bits set); past the first
// one more may be marked, the first is always right.
inline uint64_t bytes_equal(uint64_t v, uint8_t c) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    const uint64_t x = v ^ (ones * c);
    // A byte equal to c becomes zero in x, and subtracting one sets its high bit. The borrow can
    // also mark the next byte if it is c ^ 1, such as 0x0B right after a line feed.
    return (x - ones) & ~x & (ones << 7);
}

}  // namespace

bool scan_comment_in_place(const Settings& s, const char* line, const char*& comment, size_t& length) {
    // The line as a read of scan_bytes_needed bytes stores it ends at its
    // line feed; its text at the first zero byte, carriage return or line
    // feed; a tab before a zero byte or the line feed changes the columns.
    const size_t needed = scan_bytes_needed(s);
    size_t end = needed;
    size_t cr = needed;
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // Eight bytes at a time, the first marked byte of each kind read off.
        for (; i + 8 <= needed; i += 8) {
            uint64_t v;
            std::memcpy(&v, line + i, 8);
            const uint64_t stop = bytes_equal(v, '\n') | bytes_equal(v, '\0');
            // The mark is the byte's top bit: a line feed in the third byte sets bit 23, and 23 /
            // 8 gives index 2. This holds only where the first byte in memory is the lowest.
            const size_t at_stop = stop != 0 ? static_cast<size_t>(__builtin_ctzll(stop)) / 8 : 8;
            const uint64_t tab = bytes_equal(v, '\t');
            if (tab != 0 && static_cast<size_t>(__builtin_ctzll(tab)) / 8 < at_stop) return false;
            const uint64_t ret = bytes_equal(v, '\r');
            if (cr == needed && ret != 0 && static_cast<size_t>(__builtin_ctzll(ret)) / 8 < at_stop)
                cr = i + static_cast<size_t>(__builtin_ctzll(ret)) / 8;
            if (stop != 0) {
                end = i + at_stop;
                // Keeps the byte loop below from running once the end is known. Without a stop
                // that loop takes the remainder, 3 bytes when needed is 75.
                i = needed;
                break;
            }
        }
    }
    for (; i < needed; ++i) {
        const char c = line[i];
        if (c == '\n' || c == '\0') {
            end = i;
            break;
        }
        if (c == '\t') return false;
        if (c == '\r' && cr == needed) cr = i;
    }
    // With a carriage return at 50, a line feed at 51 and the comment column at 31, the text ends
    // at 50 and at most 19 bytes are the comment.
    const size_t text = std::min(end, cr);
    const size_t from = static_cast<size_t>(s.scan_comment_offset);
    comment = line + from;
    length = text > from ? std::min(text - from, static_cast<size_t>(s.comment_length)) : 0;
    return true;
}

bool begins_inside_word(const Settings& s, const char* comment, size_t length) {
    // The offset test must come first, since at column 0 there is no byte before the comment to
    // read.
    return s.scan_comment_offset > 0 && length > 0 && ascii_alnum(comment[-1]) && ascii_alnum(comment[0]);
}

void place_scan_comment(const Settings& s, LineBuffer& line, char* scan_line, int score, MergeTally& tally) {
    const char* comment = nullptr;
    const size_t n = take_scan_comment(s, scan_line, comment);
    place_comment(s, line, comment, n, static_cast<size_t>(s.output_comment_offset), score, tally);
    tally.inside_word += begins_inside_word(s, comment, n);
}

int counted_score(const Settings& s, const char* record_key, size_t record_key_length, const char* input_key,
                  size_t input_key_length, MergeTally& tally) {
    const int score = match_score(record_key, record_key_length, input_key, input_key_length);
    if (score < s.fuzzy_threshold) return -1;
    // With a threshold of 90, a score of 95 counts as fuzzy, 100 as exact, and 80 has already left
    // uncounted.
    if (score == 100)
        ++tally.exact;
    else
        ++tally.fuzzy;
    return score;
}

int counted_score(LineMerge& merge, const char* record_key, size_t record_key_length, const char* input_key,
                  size_t input_key_length) {
    MergeTally tally;
    const int score = counted_score(merge.settings, record_key, record_key_length, input_key, input_key_length, tally);
    merge.counters.exact_matches += tally.exact;
    merge.counters.fuzzy_matches += tally.fuzzy;
    return score;
}

bool comment_slot_free(const Settings& s, const LineBuffer& line, size_t off) {
    // Past its length the line counts as free, whatever the buffer holds there. Only the comment's
    // first column is tested, not the ones after it.
    const char slot = off < line.length ? line.data[off] : '\0';
    return slot == ' ' || slot == '\0' || s.overwrite_comments;
}

size_t place_comment(const Settings& s, char* line, size_t length, const char* comment, size_t n, size_t off,
                     int score, MergeTally& tally) {
    if (length < off) {
        // A line of 10 with off 40 gets 32 blanks and length 42, so the mark's column at 39 is
        // filled too.
        std::memset(line + length, ' ', off - length + 2);
        length = off + 2;
    }
    // An empty comment may come with a null pointer, which memcpy must not be given; the line
    // still counts as written.
    if (n > 0) std::memcpy(line + off, comment, n);
    // A line that reaches past the comment keeps its tail and its length.
    length = std::max(length, off + n);
    ++tally.written;

    // Offset 0 leaves no column for a mark.
    if (off > 0) {
        if (s.mark_fuzzy && score < 100)
            line[off - 1] = '*';
        else if (s.mark_exact && score == 100)
            line[off - 1] = '>';
    }
    return length;
}

void place_comment(const Settings& s, LineBuffer& lb, const char* comment, size_t n, size_t off, int score,
                   MergeTally& tally) {
    lb.length = place_comment(s, lb.text(), lb.length, comment, n, off, score, tally);
}

void place_comment(LineMerge& merge, const char* comment, size_t n, size_t off, int score) {
    MergeTally tally;
    place_comment(merge.settings, merge.line, comment, n, off, score, tally);
    merge.counters.lines_written += tally.written;
}
