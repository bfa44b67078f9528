/*
 * Learns from the sample lines of a listing how its entries are laid out, so that read_entry can
 * then follow those columns. learn first settles the column the names start at, since every later
 * step reads from it. One pass over the lines then collects votes: the run of field shapes after
 * each name, the columns of padded dots, the text starts after bare names, and labelled blocks.
 * Last, each vote is held against a minimum count and a share of the entries, and a layout value
 * whose vote fails keeps its default.
 */
#include "text/smart_layout.h"

#include <algorithm>
#include <map>
#include <utility>

#include "text/line_helpers.h"
#include "text/smart_fields.h"

namespace smart {

namespace {

struct Span {
    size_t begin, end;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\x7f'; }

// The blank-separated tokens of the line from p on, at most 'most'.
std::vector<Span> tokens_from(const std::string& line, size_t p, size_t most) {
    std::vector<Span> out;
    while (out.size() < most) {
        while (p < line.size() && is_blank(line[p])) ++p;
        if (p >= line.size()) break;
        size_t e = p;
        while (e < line.size() && !is_blank(line[e])) ++e;
        out.push_back({p, e});
        p = e;
    }
    return out;
}

// A name at column p: its filename run, and whether an extension follows
// it, attached (NAME.EXT) or after blanks (AD      .COM, dot_column set).
struct Name {
    // run counts the filename characters alone, end is where the whole token stops: README.TXT at
    // column 0 has run 6 and end 10. A run of 0 means that no name starts here.
    size_t run = 0;
    size_t end = 0;
    bool ext = false;
    long dot_column = -1;
};

// A column inside a word, on a blank or past the line's end gives an empty Name, so callers may
// probe a column without checking the line's length.
Name name_at(const std::string& line, size_t p) {
    Name n;
    if (p >= line.size() || is_blank(line[p]) || (p > 0 && !is_blank(line[p - 1]))) return n;
    n.run = static_cast<size_t>(name_run_length(line.c_str() + p, static_cast<int>(std::min<size_t>(line.size() - p, 250))));
    if (n.run == 0) return n;
    size_t e = p;
    while (e < line.size() && !is_blank(line[e])) ++e;
    n.end = e;
    const size_t run_end = p + n.run;
    auto extension_at = [&](size_t dot, size_t end) {
        const size_t x = dot + 1;
        const size_t ext = static_cast<size_t>(name_run_length(line.c_str() + x, static_cast<int>(end - x)));
        // The extension must fill the rest of the token, so A.B.C has none: its run after the
        // first dot stops at the second.
        return ext >= 1 && ext <= 4 && x + ext == end;
    };
    if (run_end < e && line[run_end] == '.') {
        n.ext = extension_at(run_end, e);
        return n;
    }
    if (run_end != e) return n;
    size_t q = e;
    while (q < line.size() && line[q] == ' ') ++q;
    // Only spaces may pad the name, and the dot must stand within 12 columns of the name's start,
    // so a distant word that begins with a dot is not joined to it.
    if (q < line.size() && line[q] == '.' && q <= p + 12 && q > e) {
        size_t qe = q;
        while (qe < line.size() && !is_blank(line[qe])) ++qe;
        if (extension_at(q, qe)) {
            n.ext = true;
            n.dot_column = static_cast<long>(q);
            n.end = qe;
        }
    }
    return n;
}

// Digits with at most one closing mark: 12, 12. and 12) pass, 12.5 does not.
bool is_index_number(const std::string& line, Span t) {
    size_t p = t.begin;
    while (p < t.end && line[p] >= '0' && line[p] <= '9') ++p;
    if (p == t.begin) return false;
    if (p < t.end && (line[p] == '.' || line[p] == ':' || line[p] == ')')) ++p;
    return p == t.end;
}

struct Field {
    FieldShape shape;
    uint8_t width;
    size_t begin;
};

// The fields after the name, up to the first word; a count that the
// description follows at once ends them.
std::vector<Field> fields_after(const std::string& line, size_t from) {
    std::vector<Field> out;
    const std::vector<Span> ts = tokens_from(line, from, 10);
    for (size_t k = 0; k < ts.size() && out.size() < static_cast<size_t>(SmartLayout::max_columns); ++k) {
        FieldShape shape;
        size_t value_end;
        if (!field_shape(line.c_str(), ts[k].begin, ts[k].end, shape, value_end)) break;
        // Width and start are taken before an attached word moves k on, so they stay those of the
        // value itself: 5 for 06:34 PM.
        const size_t width = ts[k].end - ts[k].begin;
        const size_t begin = ts[k].begin;
        if (k + 1 < ts.size() && attached_word_end(line.c_str(), line.size(), shape, ts[k + 1].begin) > 0) {
            // 06:34 PM, 12 KB.
            if (shape == FieldShape::number) shape = FieldShape::sized;
            ++k;
        }
        out.push_back({shape, static_cast<uint8_t>(width < 255 ? width : 255), begin});
        if (value_end < ts[k].end) break;
    }
    return out;
}

// Two characters a field, the shape's letter and then the width for hex or '-' for the rest, so
// hex words of different widths count as different columns. within and learn step through the key
// in these pairs.
std::string shapes_of(const std::vector<Field>& fields) {
    std::string key;
    for (const Field& f : fields) {
        key += static_cast<char>('a' + static_cast<int>(f.shape));
        key += static_cast<char>(f.shape == FieldShape::hex ? '0' + f.width : '-');
    }
    return key;
}

// Whether a's columns stand in b in their order (b may have more).
bool within(const std::string& a, const std::string& b) {
    size_t j = 0;
    for (size_t i = 0; i + 1 < b.size() && j < a.size(); i += 2)
        if (b.compare(i, 2, a, j, 2) == 0) j += 2;
    return j == a.size();
}

// On a tie the smallest key wins, as the map is walked in order. An empty map gives a count of 0,
// which the callers' minimum of 3 turns down.
template <typename Key>
std::pair<Key, size_t> most_common(const std::map<Key, size_t>& votes) {
    std::pair<Key, size_t> best {Key {}, 0};
    for (const auto& v : votes)
        if (v.second > best.second) best = v;
    return best;
}

// Sorts the values in place and needs at least one. Of 50 starts, share 0.02 picks index 1 and
// 0.98 index 48, so one stray line at either end does not widen the column.
int16_t percentile(std::vector<size_t>& values, double share) {
    std::sort(values.begin(), values.end());
    const size_t k = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return static_cast<int16_t>(std::min<size_t>(values[k], 250));
}

}  // namespace

SmartLayout LayoutLearner::learn() const {
    SmartLayout layout;
    // Where the names stand: at the given column, or on most entry lines
    // after an index or volume number.
    size_t direct = 0;
    std::map<size_t, size_t> after_number;
    size_t numbered = 0;
    for (const std::string& line : lines_) {
        if (name_at(line, name_offset_).ext) {
            ++direct;
            continue;
        }
        const std::vector<Span> ts = tokens_from(line, name_offset_, 2);
        if (ts.size() < 2 || ts[0].begin != name_offset_ || !is_index_number(line, ts[0])) continue;
        if (!name_at(line, ts[1].begin).ext) continue;
        ++after_number[ts[1].begin];
        ++numbered;
    }
    size_t at = name_offset_;
    const auto top_column = most_common(after_number);
    // Numbered lines must agree on one column and make up half of all names found: 6 at one column
    // against 4 direct ones move it (12 >= 10), against 7 they do not (12 < 13).
    if (top_column.second >= 3 && 2 * top_column.second >= direct + numbered) {
        at = top_column.first;
        layout.name_column = static_cast<int16_t>(std::min<size_t>(at, 250));
    }

    // The entries: names with an extension, or followed by fields.
    struct Seen {
        std::vector<Field> fields;
        std::string key;
    };
    std::vector<Seen> entries;
    std::map<std::string, size_t> sequences;
    std::map<long, size_t> dots;
    std::map<size_t, size_t> text_starts;
    size_t plain_names = 0;
    size_t own_empty = 0;
    size_t blocks = 0;
    size_t longest = 0;
    size_t longest_plain = 0;
    for (size_t i = 0; i < lines_.size(); ++i) {
        const std::string& line = lines_[i];
        const Name name = name_at(line, at);
        if (name.run == 0) continue;
        std::vector<Field> fields = fields_after(line, name.end);
        if (!name.ext && fields.empty()) {
            // A name alone, and its text after two blanks or more (a TAB).
            const std::vector<Span> ts = tokens_from(line, name.end, 1);
            if (!ts.empty() && ts[0].begin >= name.end + 2 && name.end == at + name.run) {
                ++text_starts[ts[0].begin];
                ++plain_names;
                longest_plain = std::max(longest_plain, name.run);
            }
            continue;
        }
        longest = std::max(longest, name.run);
        if (name.dot_column >= 0) ++dots[name.dot_column];
        Seen seen {std::move(fields), ""};
        seen.key = shapes_of(seen.fields);
        if (!seen.key.empty()) ++sequences[seen.key];
        if (name.ext && tokens_from(line, name.end, 1).empty()) {
            // The name alone on its line: labelled lines below make it a block.
            ++own_empty;
            // The first non-blank line among the next three decides alone, so a label further down
            // is not credited to this name.
            for (size_t j = i + 1; j < lines_.size() && j <= i + 3; ++j) {
                const std::string& next = lines_[j];
                if (next.find_first_not_of(" \t\r\x7f") == std::string::npos) continue;
                if (label_end(next.c_str(), next.size()) > 0) ++blocks;
                break;
            }
        }
        // Entries without fields are kept too: they raise count, and with it the share that the
        // columns and dots must reach.
        entries.push_back(std::move(seen));
    }
    const size_t count = entries.size();

    // The columns: the most common run of field shapes, or a longer one
    // often met that holds it (lines may lack a column).
    const auto top = most_common(sequences);
    if (top.second >= 3 && 10 * top.second >= 3 * count) {
        std::string chosen = top.first;
        // With 100 entries, a run met 50 times gives way to a longer one that holds it and is met
        // 10 times or more. Each further candidate must hold the one chosen so far.
        for (const auto& v : sequences)
            if (10 * v.second >= count && v.first.size() > chosen.size() && within(chosen, v.first)) chosen = v.first;
        const size_t columns = chosen.size() / 2;
        std::vector<std::vector<size_t>> starts(columns);
        for (const Seen& e : entries) {
            if (e.key.empty() || !within(e.key, chosen)) continue;
            size_t c = 0;
            // Pairs each field with the next chosen column of its shape. A line that lacks a
            // column skips it and casts no vote on where it starts.
            for (const Field& f : e.fields) {
                while (c < columns && chosen.compare(2 * c, 2, e.key, 2 * static_cast<size_t>(&f - e.fields.data()), 2) != 0) ++c;
                if (c == columns) break;
                starts[c++].push_back(f.begin);
            }
        }
        for (size_t c = 0; c < columns; ++c) {
            if (starts[c].empty()) continue;
            // chosen is the key of one line's fields, which fields_after limits to max_columns, so
            // column_count cannot pass that number.
            LearnedColumn& col = layout.columns[layout.column_count++];
            col.shape = static_cast<FieldShape>(chosen[2 * c] - 'a');
            col.width = chosen[2 * c + 1] == '-' ? 0 : static_cast<uint8_t>(chosen[2 * c + 1] - '0');
            col.first = percentile(starts[c], 0.02);
            col.last = percentile(starts[c], 0.98);
            // Once a column has units, read_line_entry no longer takes a column of plain numbers
            // for the size.
            if (col.shape == FieldShape::sized) layout.sizes_with_units = true;
        }
    }
    // Columns of sizes, dates and times alone are read as every listing's
    // fields are: the learned ones are kept only where they add a shape.
    bool adds_a_shape = false;
    for (int c = 0; c < layout.column_count; ++c) {
        const FieldShape shape = layout.columns[c].shape;
        adds_a_shape = adds_a_shape || (shape != FieldShape::number && shape != FieldShape::sized &&
                                        shape != FieldShape::date && shape != FieldShape::time);
    }
    if (!adds_a_shape) {
        layout.column_count = 0;
        layout.sizes_with_units = false;
    }
    const auto dot = most_common(dots);
    if (dot.second >= 3 && 10 * dot.second >= count) layout.padded_dot_column = static_cast<int16_t>(dot.first);
    const auto text = most_common(text_starts);
    // Bare names must be at least 30% of all names, and half of them must share the text column:
    // with 60 entries and 40 bare names, 20 have to agree. The bar matters because read_line_entry
    // then accepts a name on its text's position alone.
    if (text.second >= 3 && 2 * text.second >= plain_names && 10 * plain_names >= 3 * (count + plain_names)) {
        layout.text_column = static_cast<int16_t>(std::min<size_t>(text.first, 250));
        layout.text_step = static_cast<int16_t>(tab_width_ > 0 && tab_width_ < 128 ? tab_width_ : 8);
        // Bare names count towards the longest name only once the text column makes them entries.
        longest = std::max(longest, longest_plain);
    }
    // Of 40 entries, at least 20 must stand alone on their line, and half of those be followed by
    // a label.
    layout.blocks = blocks >= 3 && 2 * blocks >= own_empty && 2 * own_empty >= count;
    layout.longest_name = static_cast<int16_t>(std::min<size_t>(longest, 250));
    return layout;
}

}  // namespace smart
