#include "match/line_groups.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "core/tuning.h"
#include "text/score.h"

namespace {

// Counts by worker and by bucket (counts[w * buckets + b]) become where
// each worker's items of each bucket start, bucket after bucket and within
// a bucket worker after worker; starts[b] is where bucket b begins, and
// starts[buckets] the total, which is returned.
template <typename T>
size_t place_counts(std::vector<T>& counts, size_t workers, size_t buckets, std::vector<T>& starts) {
    starts.resize(buckets + 1);
    T at = 0;
    for (size_t b = 0; b < buckets; ++b) {
        starts[b] = at;
        for (size_t w = 0; w < workers; ++w) {
            const T n = counts[w * buckets + b];
            counts[w * buckets + b] = at;
            at += n;
        }
    }
    starts[buckets] = at;
    return at;
}

// Lines per piece: enough that a piece's sorted keys walk the index with
// short steps, few enough that every thread gets several pieces.
constexpr size_t default_piece_lines = 8192;
// The scan file is cut into spans (tuning's span bytes): the comments of a
// span are read with one read of the stretch they cover when they lie
// closer together than dense_gap on average (a read of a page costs about
// what a read of one comment does), one by one otherwise.
constexpr size_t dense_gap = 2048;

size_t piece_lines() { return tuning().piece_lines != 0 ? tuning().piece_lines : default_piece_lines; }
int span_shift() {
    const size_t span_bytes = tuning().span_bytes;
    int shift = 0;
    while ((size_t {1} << shift) < span_bytes) ++shift;
    return shift;
}

// The objects of a step's buffer begin in its room (the trivial types of
// the steps need nothing done to them).
template <typename T>
T* start_as(char* room, size_t n) {
    std::uninitialized_default_construct_n(reinterpret_cast<T*>(room), n);
    return std::launder(reinterpret_cast<T*>(room));
}

// Sorts keys by prefix, keys with equal prefixes kept in their order: one
// stable pass per digit of the prefix (eleven bits, low digit first: six
// passes where bytes took eight), leaving out the digits in which all keys
// agree. room: as many keys again.
template <typename Key>
void sort_by_prefix(Key* keys, size_t n, Key* room) {
    if (n < 2) return;
    constexpr int digit_bits = 11;
    constexpr int digits = (64 + digit_bits - 1) / digit_bits;
    constexpr uint64_t digit_mask = (uint64_t {1} << digit_bits) - 1;
    // The counts of every digit in one pass: a pass moves the keys, but not
    // what each digit of them counts.
    static thread_local uint32_t count[digits][digit_mask + 1];
    std::memset(count, 0, sizeof count);
    for (size_t k = 0; k < n; ++k) {
        const uint64_t p = keys[k].prefix;
        for (int d = 0; d < digits; ++d) ++count[d][(p >> (digit_bits * d)) & digit_mask];
    }
    Key* from = keys;
    Key* to = room;
    for (int d = 0; d < digits; ++d) {
        const int shift = digit_bits * d;
        uint32_t* next = count[d];
        if (next[(from[0].prefix >> shift) & digit_mask] == n) continue;
        uint32_t at = 0;
        for (size_t v = 0; v <= digit_mask; ++v) {
            const uint32_t c = next[v];
            next[v] = at;
            at += c;
        }
        for (size_t k = 0; k < n; ++k) to[next[(from[k].prefix >> shift) & digit_mask]++] = from[k];
        std::swap(from, to);
    }
    if (from != keys) std::copy(from, from + n, keys);
}

}  // namespace


bool GroupMerger::slot_free(const char* text, size_t size) const {
    const Settings& s = *sources_.settings;
    const size_t off = static_cast<size_t>(s.output_comment_offset);
    const char slot = off < size ? text[off] : '\0';
    return slot == ' ' || slot == '\0' || s.overwrite_comments;
}

void GroupMerger::score_line(const LineGroup& g, size_t k, const char* record_key, size_t record_key_length,
                             uint32_t line_offset) {
    const Settings& s = *sources_.settings;
    const char* text;
    size_t size;
    line_at(g, k, text, size);
    char key[input_key_size];
    const int run = take_input_key(s, text, size, key);
    const int score = match_score(record_key, record_key_length, key, static_cast<size_t>(run));
    if (score < s.fuzzy_threshold) return;
    score_[k] = static_cast<int8_t>(score);
    if (slot_free(text, size)) fetch_offset_[k] = line_offset;
}

void GroupMerger::score_key(const LineGroup& g, const Key& key, uint64_t record_prefix, uint32_t line_offset) {
    // A key of eight bytes or fewer is its prefix, as the record's key is;
    // a longer one is taken from its line again.
    if (key.length > 8) {
        char record_key[9];
        const size_t length = key_of_prefix(record_prefix, record_key);
        score_line(g, key.line, record_key, length, line_offset);
        return;
    }
    const int score = match_score_of_prefixes(record_prefix, key.prefix);
    if (score < sources_.settings->fuzzy_threshold) return;
    score_[key.line] = static_cast<int8_t>(score);
    if (key.slot_free) fetch_offset_[key.line] = line_offset;
}

void GroupMerger::split_index(size_t parts) {
    // Splitters at even steps through the index: each part's keys then land
    // in a stretch of it of their own, and parts of the input that follow
    // the index take about equal work.
    // They depend on the index and the number of parts alone.
    if (parts == parts_ && !first_part_.empty()) return;
    const SearchView& view = sources_.search;
    parts_ = parts;
    splitters_.clear();
    for (size_t p = 1; p < parts; ++p)
        splitters_.push_back(view.sorted[static_cast<size_t>(view.count) * p / parts]);
    first_part_.resize(size_t {1} << 16);
    size_t part = 0;
    for (size_t top = 0; top < first_part_.size(); ++top) {
        while (part < splitters_.size() && (splitters_[part] >> 48) < top) ++part;
        first_part_[top] = static_cast<uint16_t>(part);
    }
}

size_t GroupMerger::part_of(uint64_t prefix) const {
    // The part after the last splitter not above the prefix.
    size_t part = first_part_[prefix >> 48];
    while (part < splitters_.size() && splitters_[part] <= prefix) ++part;
    return part;
}

void GroupMerger::take_keys(const LineGroup& g, size_t piece, size_t first, size_t end) {
    const Settings& s = *sources_.settings;
    size_t* counts = piece_parts_.data() + piece * parts_;
    std::fill(counts, counts + parts_, 0);
    // Zeroed once, so that the eight bytes the prefix is read from are
    // always set: those after the key's zero byte count for nothing.
    char key[input_key_size] = {};
    for (size_t k = first; k < end; ++k) {
        const char* text;
        size_t size;
        line_at(g, k, text, size);
        const int run = take_input_key(s, text, size, key);
        if (run < 0) {
            keys_[k] = Key {0, no_line, 0, false, 0};
            continue;
        }
        const uint64_t prefix = key_prefix_of_eight(key);
        const size_t part = part_of(prefix);
        keys_[k] = Key {prefix, static_cast<uint32_t>(k), static_cast<uint8_t>(run), slot_free(text, size),
                        static_cast<uint16_t>(part)};
        ++counts[part];
    }
}

void GroupMerger::part_keys(size_t piece, size_t first, size_t end) {
    size_t* next = piece_parts_.data() + piece * parts_;
    for (size_t k = first; k < end; ++k)
        if (keys_[k].line != no_line) parted_[next[keys_[k].part]++] = keys_[k];
}

void GroupMerger::search_part(const LineGroup& g, size_t part) {
    Key* first = parted_ + part_start_[part];
    const size_t n = part_start_[part + 1] - part_start_[part];
    // The sort's room is where the part's keys were taken: they are all
    // parted by now.
    sort_by_prefix(first, n, keys_ + part_start_[part]);
    search_in_order(
        sources_.search, n, [first](size_t j) { return SoughtPrefix {first[j].prefix, first[j].length > 8}; },
        [&](size_t j, int64_t position) {
            // The keys' lines are in no order: their score and fetch, which
            // lie far apart over a large group, are asked for a few keys on.
            constexpr size_t ahead = 16;
            if (j + ahead < n) {
                const uint32_t later = first[j + ahead].line;
                __builtin_prefetch(score_.data() + later, 1);
                __builtin_prefetch(fetch_offset_.data() + later, 1);
            }
            if (keep_rows()) {
                landing_[first[j].line] = position;
                found_prefix_[first[j].line] = sources_.search.sorted[position];
                found_offset_[first[j].line] = sources_.line_offsets[position];
            }
            score_key(g, first[j], sources_.search.sorted[position], sources_.line_offsets[position]);
        });
}

void GroupMerger::search_piece(const LineGroup& g, size_t piece, size_t first, size_t end) {
    const Settings& s = *sources_.settings;
    LinePiece& p = line_pieces_[piece];
    // Longer keys: searched side by side, the records read for the rest.
    const size_t key_room = static_cast<size_t>(s.input_name_length) + 1;
    p.key_text.resize((end - first) * key_room);
    p.key_list.clear();
    p.key_lines.clear();
    for (size_t k = first; k < end; ++k) {
        const char* text;
        size_t size;
        line_at(g, k, text, size);
        char* out = p.key_text.data() + (k - first) * key_room;
        if (take_input_key(s, text, size, out) < 0) continue;
        p.key_list.push_back(out);
        p.key_lines.push_back(static_cast<uint32_t>(k));
    }
    p.landing.resize(p.key_list.size());
    nearest_positions(sources_.search, p.key_list.data(), p.key_list.size(), p.landing.data());
    for (size_t j = 0; j < p.key_list.size(); ++j) {
        const ScanIndex& index = *sources_.index;
        const IndexRecord record = index.conventional_record(index.record_refs[static_cast<size_t>(p.landing[j])]);
        char record_key[input_key_size];
        const size_t length = std::min(std::strlen(record.key()), input_key_size - 1);
        std::memcpy(record_key, record.key(), length);
        record_key[length] = '\0';
        if (keep_rows()) landing_[p.key_lines[j]] = p.landing[j];
        score_line(g, p.key_lines[j], record_key, length, static_cast<uint32_t>(record.line_offset()));
    }
}

bool GroupMerger::sort_fetches(size_t lines) {
    // By span of the scan file, in line order within each: a counting sort,
    // its passes over the lines in stretches, one for each thread; the
    // stretches' counts by span say where each stretch's fetches of a span
    // begin.
    const size_t stretches = std::max<size_t>(1, std::min<size_t>(threads_, lines / std::max<size_t>(tuning().fetch_stretch_lines, 1)));
    auto stretch_range = [&](size_t c, size_t& first, size_t& end) {
        first = lines * c / stretches;
        end = lines * (c + 1) / stretches;
    };
    stretch_last_.assign(stretches, 0);
    if (!run_pieces_(stretches, [&](size_t c, unsigned) {
            size_t first, end;
            stretch_range(c, first, end);
            uint32_t last = 0;
            for (size_t k = first; k < end; ++k)
                if (fetch_offset_[k] != UINT32_MAX) last = std::max(last, fetch_offset_[k]);
            stretch_last_[c] = last;
        }))
        return false;
    const uint32_t last = *std::max_element(stretch_last_.begin(), stretch_last_.end());
    const int bucket_shift = span_shift();
    const size_t buckets = (static_cast<size_t>(last) >> bucket_shift) + 1;
    // Stretch c's counts of span b at [c * buckets + b].
    stretch_buckets_.assign(stretches * buckets, 0);
    if (!run_pieces_(stretches, [&](size_t c, unsigned) {
            size_t first, end;
            stretch_range(c, first, end);
            uint32_t* count = stretch_buckets_.data() + c * buckets;
            for (size_t k = first; k < end; ++k)
                if (fetch_offset_[k] != UINT32_MAX) ++count[fetch_offset_[k] >> bucket_shift];
        }))
        return false;
    const size_t count = place_counts(stretch_buckets_, stretches, buckets, bucket_start_);
    // The keys are read no more: their room takes the fetches and the
    // comments.
    char* room = take_step_room(count * (sizeof(Fetch) + slot_bytes_));
    fetches_ = start_as<Fetch>(room, count);
    fetch_count_ = count;
    comments_ = room + count * sizeof(Fetch);
    // A fetch's slot is its place in this order, so that the reads fill the
    // slots front to back; the line keeps that slot in place of the offset.
    return run_pieces_(stretches, [&](size_t c, unsigned) {
        size_t first, end;
        stretch_range(c, first, end);
        uint32_t* next = stretch_buckets_.data() + c * buckets;
        for (size_t k = first; k < end; ++k)
            if (fetch_offset_[k] != UINT32_MAX) {
                const uint32_t slot = next[fetch_offset_[k] >> bucket_shift]++;
                fetches_[slot] = {fetch_offset_[k]};
                fetch_offset_[k] = slot;
            }
    });
}

void GroupMerger::fetch_piece(size_t piece, size_t first_bucket, size_t end_bucket, unsigned worker) {
    const Settings& s = *sources_.settings;
    FetchPiece& p = fetch_pieces_[piece];
    p.error = 0;
    p.inside_word = 0;
    // The read's room is the thread's: a piece needs it only while it reads.
    std::vector<char>& span = spans_[worker];
    const size_t needed = scan_bytes_needed(s);
    const platform::InputFile& scan = *sources_.scan;
    for (size_t b = first_bucket; b < end_bucket; ++b) {
        const size_t begin = bucket_start_[b];
        const size_t end = bucket_start_[b + 1];
        if (begin == end) continue;
        // The stretch of the span its comments cover, read at once when
        // they lie close together; in any order, since each is taken alone.
        uint64_t from = fetches_[begin].offset;
        uint64_t to = from;
        for (size_t f = begin + 1; f < end; ++f) {
            from = std::min<uint64_t>(from, fetches_[f].offset);
            to = std::max<uint64_t>(to, fetches_[f].offset);
        }
        const size_t reach = static_cast<size_t>(to - from) + needed + 1;
        const bool one_read = end - begin > 1 && reach / (end - begin) < dense_gap;
        size_t got = 0;
        const char* block = nullptr;
        if (one_read) {
            span.resize(reach + platform::copy_alignment);
            char* room = span.data() + platform::aligned_shift(span.data(), from);
            block = room;
            const int64_t n = scan.read_block_at(from, room, reach);
            if (n < 0) {
                p.error = errno != 0 ? errno : EIO;
                return;
            }
            got = static_cast<size_t>(n);
        }
        for (size_t f = begin; f < end; ++f) {
            // The read leaves the span outside the cache: the lines a few
            // fetches on are asked for now.
            constexpr size_t ahead = 6;
            if (one_read && f + ahead < end) {
                const char* next = block + (fetches_[f + ahead].offset - from);
                __builtin_prefetch(next);
                __builtin_prefetch(next + 64);
            }
            const uint32_t to = static_cast<uint32_t>(f);
            const uint64_t at = fetches_[f].offset;
            const char* comment = nullptr;
            size_t length = 0;
            // Most comments are taken where the read put them; a line that
            // reaches the end of the read, or holds a tab, is copied first.
            if (one_read && at + needed < from + got &&
                scan_comment_in_place(s, block + (at - from), comment, length)) {
                keep_comment(to, comment, length);
                p.inside_word += begins_inside_word(s, comment, length);
                continue;
            }
            char scan_line[scan_line_room];
            std::memset(scan_line, 0, scan_line_room);
            int error = 0;
            size_t stored = 0;
            if (!one_read ||
                !platform::InputFile::line_in_block(block, from, got, reach, at, scan_line, needed, stored))
                stored = scan.read_line_at(at, scan_line, needed, error);
            // Every indexed line holds a byte at least: none there means the
            // scan file was cut short during the run.
            if (error != 0 || (stored == 0 && needed > 0)) {
                p.error = error != 0 ? error : LineBlock::cut_short_error;
                return;
            }
            length = take_scan_comment(s, scan_line, comment);
            keep_comment(to, comment, length);
            p.inside_word += begins_inside_word(s, comment, length);
        }
    }
}

void GroupMerger::take_row(const char* text, size_t size, size_t k, LineFacts& facts) const {
    const Settings& s = *sources_.settings;
    char key[input_key_size];
    const int run = take_input_key(s, text, size, key);
    facts.start(key, run, sources_.search.count > 0);
    if (run < 0 || landing_[k] < 0) return;
    const size_t at = static_cast<size_t>(landing_[k]);
    char record_key[input_key_size];
    size_t length;
    uint32_t offset;
    if (sources_.line_offsets != nullptr) {
        // The keys fit their prefixes: the prefix is the key.
        length = key_of_prefix(found_prefix_[k], record_key);
        offset = found_offset_[k];
    } else {
        const ScanIndex& index = *sources_.index;
        const IndexRecord record = index.conventional_record(index.record_refs[at]);
        length = std::min(std::strlen(record.key()), input_key_size - 1);
        std::memcpy(record_key, record.key(), length);
        offset = static_cast<uint32_t>(record.line_offset());
    }
    const int score = match_score(record_key, length, key, static_cast<size_t>(run));
    facts.chose(record_key, length, offset, score);
    facts.outcome = LineFacts::outcome_of(score, s.fuzzy_threshold, fetch_offset_[k] != UINT32_MAX);
}

void GroupMerger::merge_lines(const LineGroup& g, LineBlock& out, size_t first, size_t end) const {
    const Settings& s = *sources_.settings;
    out.merged.clear();
    out.merged_ends.clear();
    out.after.clear();
    out.error = 0;
    // The room for the merged lines, at once: at most the widest merge
    // beside each line.
    const size_t widest = static_cast<size_t>(s.output_comment_offset) + static_cast<size_t>(s.comment_length) + 4;
    const size_t text = g.ends[end - 1] - (first == 0 ? 0 : g.ends[first - 1]);
    out.merged.reserve(text + (end - first) * widest);
    out.merged_ends.reserve(end - first);
    if (out.keep_counts) out.after.reserve(end - first);
    const size_t off = static_cast<size_t>(s.output_comment_offset);
    MergeTally tally;
    out.rows.clear();
    LineFacts facts;
    for (size_t k = first; k < end; ++k) {
        // The slots lie in the order of the scan file: the comment of a
        // line a few on is asked for now.
        constexpr size_t ahead = 24;
        if (k + ahead < end && fetch_offset_[k + ahead] != UINT32_MAX)
            __builtin_prefetch(slot(fetch_offset_[k + ahead]));
        const char* text;
        size_t size;
        line_at(g, k, text, size);
        if (out.numbers != nullptr) {
            take_row(text, size, k, facts);
            append_report_row(out.rows, out.first_line + (k - first), facts, *out.numbers);
        }
        if (score_[k] >= 0) {
            if (score_[k] == 100)
                ++tally.exact;
            else
                ++tally.fuzzy;
        }
        const size_t start = out.merged.size();
        if (fetch_offset_[k] != UINT32_MAX) {
            const char* room = slot(fetch_offset_[k]);
            const size_t comment_length = static_cast<unsigned char>(room[0]);
            // Merged where it is written: room for the widest merge first.
            out.merged.resize(start + std::max(size, off + std::max<size_t>(2, comment_length)));
            char* merged = out.merged.data() + start;
            if (size > 0) std::memcpy(merged, text, size);
            const size_t length = place_comment(s, merged, size, room + 1, comment_length, off, score_[k], tally);
            out.merged.resize(start + length);
        } else {
            out.merged.insert(out.merged.end(), text, text + size);
        }
        out.end_merged_line(tally);
    }
    out.total = tally;
}

void GroupMerger::take_rooms_for(size_t lines) {
    score_.reserve(lines);
    fetch_offset_.reserve(lines);
    take_step_room(2 * lines * sizeof(Key));
}

char* GroupMerger::take_step_room(size_t bytes) {
    // Larger: what it held is read no more, so it goes back before the new
    // room is taken, with some to spare.
    const size_t words = (bytes + 7) / 8;
    if (words > step_room_.size()) {
        UnsetVector<uint64_t>().swap(step_room_);
        step_room_.resize(words + words / 8);
    }
    return reinterpret_cast<char*>(step_room_.data());
}

void GroupMerger::prepare(LineGroup& g) {
    const size_t lines = g.lines();
    g.error = 0;
    inside_word_ = 0;
    score_.assign(lines, -1);
    fetch_offset_.assign(lines, UINT32_MAX);
    if (keep_rows()) {
        landing_.assign(lines, -1);
        if (sources_.line_offsets != nullptr) {
            found_prefix_.resize(lines);
            found_offset_.resize(lines);
        }
    }
    const size_t per_piece = piece_lines();
    const size_t pieces = lines == 0 ? 0 : (lines + per_piece - 1) / per_piece;
    if (line_pieces_.size() < pieces) line_pieces_.resize(pieces);
    auto piece_range = [&](size_t piece, size_t& first, size_t& end) {
        first = piece * per_piece;
        end = std::min(lines, first + per_piece);
    };

    if (sources_.search.count > 0 && sources_.line_offsets != nullptr) {
        // Keys that fit a prefix: taken piece by piece, parted by where they
        // fall in the index, each part sorted and searched front to back.
        // A counting sort by part: each piece counts its keys by part, then
        // puts them where the counts of the pieces before it end.
        const size_t parts = std::max<size_t>(pieces, 1);
        split_index(parts);
        // The comments of the group before are merged by now: their room
        // takes the keys.
        char* room = take_step_room(2 * lines * sizeof(Key));
        keys_ = start_as<Key>(room, lines);
        parted_ = start_as<Key>(room + lines * sizeof(Key), lines);
        piece_parts_.resize(pieces * parts);
        // A step left unfinished leaves counts and keys of the group
        // before: nothing after it may read them.
        if (!run_pieces_(pieces, [&](size_t piece, unsigned) {
                size_t first, end;
                piece_range(piece, first, end);
                take_keys(g, piece, first, end);
            }))
            return;
        place_counts(piece_parts_, pieces, parts, part_start_);
        if (!run_pieces_(pieces, [&](size_t piece, unsigned) {
                size_t first, end;
                piece_range(piece, first, end);
                part_keys(piece, first, end);
            }))
            return;
        if (!run_pieces_(parts, [&](size_t part, unsigned) { search_part(g, part); })) return;
    } else if (sources_.search.count > 0) {
        if (!run_pieces_(pieces, [&](size_t piece, unsigned) {
                size_t first, end;
                piece_range(piece, first, end);
                search_piece(g, piece, first, end);
            }))
            return;
    }

    // Each line's room for its comment: its length, and the longest one
    // taken.
    slot_bytes_ = 1 + std::min(scan_bytes_needed(*sources_.settings),
                               static_cast<size_t>(sources_.settings->comment_length));
    if (!sort_fetches(lines)) return;
    // The spans of the scan file in pieces of about equal fetches, a few
    // for each thread.
    const size_t buckets = bucket_start_.size() - 1;
    const size_t wanted = std::max<size_t>(4 * threads_, 16);
    std::vector<size_t>& cuts = cuts_;
    cuts.assign(1, 0);
    const size_t total = fetch_count_;
    for (size_t b = 1; b < buckets; ++b)
        if (bucket_start_[b] * wanted >= cuts.size() * total && bucket_start_[b] > bucket_start_[cuts.back()])
            cuts.push_back(b);
    cuts.push_back(buckets);
    const size_t fetch_count = cuts.size() - 1;
    if (fetch_pieces_.size() < fetch_count) fetch_pieces_.resize(fetch_count);
    if (!run_pieces_(fetch_count,
                     [&](size_t piece, unsigned worker) { fetch_piece(piece, cuts[piece], cuts[piece + 1], worker); }))
        return;
    // The first failure in the order of the scan file, as one thread meets it.
    for (size_t piece = 0; piece < fetch_count; ++piece) {
        if (fetch_pieces_[piece].error != 0) {
            g.error = fetch_pieces_[piece].error;
            return;
        }
        inside_word_ += fetch_pieces_[piece].inside_word;
    }
}
