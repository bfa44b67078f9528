#include "text/smart_fields.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/ascii.h"
#include "text/field_shapes.h"
#include "text/line_helpers.h"

namespace smart {

using namespace shapes;


bool field_shape(const char* line, size_t begin, size_t end, FieldShape& shape, size_t& value_end) {
    const Token t {begin, end};
    value_end = end;
    if (t.size() == 0) return false;
    if (is_date(line, t)) {
        shape = FieldShape::date;
    } else if (is_time(line, t)) {
        shape = FieldShape::time;
    } else if (is_plain_number(line, t)) {
        shape = FieldShape::number;
    } else if (looks_like_size(line, t)) {
        shape = FieldShape::sized;
    } else if (is_hex_word(line, t)) {
        shape = FieldShape::hex;
    } else if (is_path(line, t)) {
        shape = FieldShape::path;
    } else if ((value_end = counted_end(line, t)) != 0) {
        shape = FieldShape::counted;
    } else {
        value_end = end;
        return false;
    }
    return true;
}

void held_size_and_date(const char* line, size_t length, size_t start, Entry& e) {
    const Token name = token_at(line, length, start < length ? start : length);
    size_t p = skip_blanks(line, length, name.end);
    for (int k = 0; k < 6 && p < length; ++k) {
        const Token t = token_at(line, length, p);
        const size_t after = skip_blanks(line, length, t.end);
        if (is_date(line, t)) {
            if (e.date_end == 0) e.date_begin = t.begin, e.date_end = t.end;
        } else if (e.size_end == 0 && e.date_end == 0 && looks_like_size(line, t)) {
            const Token next = token_at(line, length, after);
            e.size_begin = t.begin;
            e.size_end = next.size() > 0 && is_unit(line, next) ? next.end : t.end;
        }
        p = after;
    }
}

size_t attached_word_end(const char* line, size_t length, FieldShape shape, size_t after) {
    const Token next = token_at(line, length, after);
    if (next.size() == 0) return 0;
    if (shape == FieldShape::time && is_meridiem(line, next)) return next.end;
    if (shape == FieldShape::number && is_unit(line, next)) return next.end;
    return 0;
}

namespace {

// Whether the token may be the value of the learned column: its shape, and
// a start among the starts the column's values have (later when the text
// before it ran past the column's first start). A count's value may be a
// plain number, a size's a number without its unit. Sets value_end.
bool fits_column(const LearnedColumn& c, const char* line, Token t, size_t before_end, size_t& value_end) {
    const long shift = static_cast<long>(before_end) + 1 - c.first > 0 ? static_cast<long>(before_end) + 1 - c.first : 0;
    const long at = static_cast<long>(t.begin);
    if (at < c.first - 3 || at > c.last + 3 + shift) return false;
    value_end = t.end;
    switch (c.shape) {
    case FieldShape::counted: {
        const size_t counted = counted_end(line, t);
        if (counted != 0) value_end = counted;
        return counted != 0 || is_plain_number(line, t);
    }
    case FieldShape::sized: return looks_like_size(line, t);
    case FieldShape::number: return is_plain_number(line, t);
    case FieldShape::hex: {
        // In a column of CRCs, one of letters alone (BEEF) or of digits
        // alone is a CRC too.
        if (t.size() != c.width) return false;
        size_t p = t.begin;
        while (p < t.end && is_hex_digit(line[p])) ++p;
        return p == t.end;
    }
    case FieldShape::date: return is_date(line, t);
    case FieldShape::time: return is_time(line, t);
    case FieldShape::path: return is_path(line, t);
    }
    return false;
}

// The next learned column from 'from' on that the token fits (a line may
// lack some); layout.column_count when none.
int fitting_column(const SmartLayout& layout, int from, const char* line, Token t, size_t before_end,
                   size_t& value_end) {
    for (int c = from; c < layout.column_count; ++c)
        if (fits_column(layout.columns[c], line, t, before_end, value_end)) return c;
    return layout.column_count;
}

}  // namespace

namespace {

// read_entry; without all_fields the fields are read only when a <DIR>
// may stand among them, and fields_end and text_begin stop at the name.
Entry read_line_entry(const char* line, size_t length, size_t start, bool lone_name_is_entry, bool all_fields,
                      const SmartLayout* layout) {
    Entry e;
    e.fields_end = e.text_begin = start < length ? start : length;
    if (start >= length) return e;
    const int run = name_run_length_within(line + start, static_cast<int>(length - start < 250 ? length - start : 250));
    if (run == 0) {
        // '.' and '..' of a DIR listing.
        if (line[start] == '.') e.directory = true;
        return e;
    }
    Token name = token_at(line, length, start);
    size_t run_end = start + static_cast<size_t>(run);
    bool has_ext = false;
    // NAME.EXT: one full stop, an extension of filename characters.
    auto extension_after = [&](size_t dot, size_t end) {
        const size_t x = dot + 1;
        const int ext = name_run_length(line + x, static_cast<int>(end - x));
        if (ext < 1 || ext > 4 || x + static_cast<size_t>(ext) != end) return false;
        e.ext_begin = x;
        e.ext_end = end;
        return true;
    };
    if (run_end < name.end && line[run_end] == '.') has_ext = extension_after(run_end, name.end);
    size_t p = skip_blanks(line, length, name.end);
    // A name padded before its dot, "AD      .COM", is one name.
    if (!has_ext && layout != nullptr && layout->padded_dot_column >= 0 && name.end == run_end && p < length &&
        p == static_cast<size_t>(layout->padded_dot_column) && line[p] == '.') {
        const Token dotted = token_at(line, length, p);
        if (extension_after(p, dotted.end)) {
            has_ext = true;
            name.end = dotted.end;
            p = skip_blanks(line, length, name.end);
        }
    }
    e.fields_end = name.end;
    // A DIR line's extension stands in the tenth column after a name of
    // at most eight characters.
    if (!has_ext && name.end == run_end && name.size() <= 8 && p == start + 9 && p < length) {
        Token t = token_at(line, length, p);
        if (t.size() >= 1 && t.size() <= 3 && name_run_length(line + t.begin, 3) == static_cast<int>(t.size())) {
            size_t after = skip_blanks(line, length, t.end);
            Token next = token_at(line, length, after);
            bool all_digits = digits(line, t.begin, t.end, 3) == t.size();
            if (!all_digits || next.size() == 0 || looks_like_size(line, next) || is_date(line, next) ||
                is_directory_field(line, next)) {
                e.ext_begin = t.begin;
                e.ext_end = t.end;
                has_ext = true;
                e.fields_end = t.end;
                p = after;
            }
        }
    }
    bool fields = false;
    // A name with no extension whose text starts in the listing's text
    // column is an entry (its text may start with anything): at that
    // column, or at the next tab stop after a name that reaches it.
    bool at_text_column = false;
    if (layout != nullptr && layout->text_column >= 0 && !has_ext && p < length) {
        const size_t column = static_cast<size_t>(layout->text_column);
        const size_t step = layout->text_step > 0 ? static_cast<size_t>(layout->text_step) : 8;
        at_text_column = (p == column && p > name.end) ||
                         (name.end + 1 >= column && p > name.end && p > column && (p - column) % step == 0 &&
                          p - name.end <= step);
    }
    const bool learned = layout != nullptr && layout->column_count > 0;
    int next_column = 0;  // the learned columns before it are behind
    if (!all_fields && std::memchr(line + p, '<', length - p) == nullptr) p = length;
    while (p < length) {
        // Every field starts with a digit, or is <DIR>, unless the listing
        // has columns of its own.
        if (!learned && !is_digit(line[p]) && line[p] != '<') break;
        Token t = token_at(line, length, p);
        size_t after = skip_blanks(line, length, t.end);
        // The listing's own columns, learned from its lines, then the fields
        // every listing writes; each of them starts with a digit, or is <DIR>.
        size_t value_end = t.end;
        const int column = learned ? fitting_column(*layout, next_column, line, t, e.fields_end, value_end)
                                   : 0;
        if (learned && column < layout->column_count) {
            next_column = column + 1;
            fields = true;
            if (value_end < t.end) {
                // The description follows a count at once: 6+Catch the horse.
                e.fields_end = value_end;
                p = value_end;
                break;
            }
            // The size is the column of sizes, else the first of numbers.
            const FieldShape shape = layout->columns[column].shape;
            if ((shape == FieldShape::sized || (shape == FieldShape::number && !layout->sizes_with_units)) &&
                e.size_end == 0) {
                e.size_begin = t.begin;
                e.size_end = t.end;
            } else if (shape == FieldShape::date && e.date_end == 0) {
                e.date_begin = t.begin;
                e.date_end = t.end;
            }
            // 06:34 PM, 12 KB: the word that belongs to the value.
            const size_t word_end =
                attached_word_end(line, length, shape == FieldShape::sized ? FieldShape::number : shape, after);
            if (word_end > 0) {
                t.end = word_end;
                after = skip_blanks(line, length, word_end);
            }
            e.fields_end = t.end;
            p = after;
            continue;
        }
        if (!is_digit(line[p]) && line[p] != '<') break;
        if (is_directory_field(line, t)) {
            e.directory = true;
        } else if (is_date(line, t)) {
            if (e.date_end == 0) {
                e.date_begin = t.begin;
                e.date_end = t.end;
            }
        } else if (is_time(line, t)) {
            Token next = token_at(line, length, after);
            if (next.size() > 0 && is_meridiem(line, next)) {
                t = next;
                after = skip_blanks(line, length, next.end);
            }
        } else if (looks_like_size(line, t)) {
            // A number is a size only when a field or two blanks follow it,
            // so that a description may begin with one; the first number
            // after a name without extension always is.
            Token next = token_at(line, length, after);
            const Token number = t;
            if (next.size() > 0 && is_unit(line, next)) {
                t = next;
                after = skip_blanks(line, length, next.end);
            } else if (!(next.size() == 0 || after - t.end >= 2 || is_date(line, next) || is_time(line, next) ||
                         is_directory_field(line, next) || (!has_ext && !fields))) {
                break;
            }
            if (e.size_end == 0) {
                e.size_begin = number.begin;
                e.size_end = t.end;
            }
        } else {
            break;
        }
        fields = true;
        e.fields_end = t.end;
        p = after;
    }
    if (all_fields) e.text_begin = p;
    e.entry = !e.directory && (has_ext || fields || lone_name_is_entry || at_text_column);
    return e;
}

}  // namespace

Entry read_entry(const char* line, size_t length, size_t start, bool lone_name_is_entry, const SmartLayout* layout) {
    return read_line_entry(line, length, start, lone_name_is_entry, true, layout);
}

Entry read_name(const char* line, size_t length, size_t start) {
    return read_line_entry(line, length, start, true, false, nullptr);
}

bool is_file_entry(const char* line, size_t length, size_t start, const SmartLayout* layout) {
    if (start < length) {
        const size_t limit = std::min<size_t>(length - start, 250);
        const size_t run = static_cast<size_t>(name_run_length(line + start, static_cast<int>(limit)));
        size_t p = start + run;
        if (run > 0 && p < length && line[p] == '.') {
            const size_t x = p + 1;
            const size_t ext = static_cast<size_t>(name_run_length(line + x, static_cast<int>(std::min<size_t>(length - x, 5))));
            const size_t end = x + ext;
            // NAME.EXT, then no <DIR>.
            if (ext >= 1 && ext <= 4 && (end == length || is_blank(line[end]))) {
                const size_t q = skip_blanks(line, length, end);
                if (q == length || line[q] != '<') return true;
            }
        }
    }
    return read_entry(line, length, start, false, layout).entry;
}

SizeValue size_value(const char* line, size_t begin, size_t end) {
    SizeValue v;
    uint64_t whole = 0;
    uint64_t tenths = 0;
    bool fraction = false;
    size_t p = begin;
    for (; p < end && (is_digit(line[p]) || line[p] == ',' || line[p] == '.'); ++p) {
        if (line[p] == ',') continue;
        if (line[p] == '.') {
            if (fraction) break;
            fraction = true;
            continue;
        }
        if (fraction) {
            if (tenths < 10) tenths = tenths * 10 + static_cast<uint64_t>(line[p] - '0');
            continue;
        }
        if (whole > (uint64_t {1} << 40)) return v;
        whole = whole * 10 + static_cast<uint64_t>(line[p] - '0');
    }
    p = skip_blanks(line, end, p);
    uint64_t unit = 1;
    if (p < end) {
        const char u = ascii_lower(line[p]);
        if (u == 'k') unit = 1024;
        if (u == 'm') unit = 1024 * 1024;
    }
    // A fraction counts only with a unit (1.2M, given to a tenth of it);
    // 48.213 would be a thousands mark.
    const bool tenth = unit > 1 && fraction && tenths < 10;
    v.bytes = whole * unit + (tenth ? tenths * unit / 10 : 0);
    v.unit = tenth ? unit / 10 : unit;
    return v;
}

bool same_size(SizeValue a, SizeValue b) {
    if (a.unit == 0 || b.unit == 0) return false;
    const uint64_t unit = a.unit > b.unit ? a.unit : b.unit;
    const uint64_t gap = a.bytes > b.bytes ? a.bytes - b.bytes : b.bytes - a.bytes;
    return unit == 1 ? gap == 0 : gap < unit;
}

uint32_t date_value(const char* line, size_t begin, size_t end) {
    const Token t {begin, end};
    if (end <= begin || !is_date(line, t)) return 0;
    uint32_t part[3] = {0, 0, 0};
    size_t width[3] = {0, 0, 0};
    int month_named = -1;
    int n = 0;
    for (size_t p = begin; p < end && n < 3; ++n) {
        const int m = month_at(line, p, end);
        if (m > 0 && !is_digit(line[p])) {
            part[n] = static_cast<uint32_t>(m);
            month_named = n;
            p += 3;
        } else {
            for (; p < end && is_digit(line[p]); ++p, ++width[n]) part[n] = part[n] * 10 + static_cast<uint32_t>(line[p] - '0');
        }
        if (p < end) ++p;  // the separator
    }
    uint32_t year, month, day;
    const char sep = line[begin + width[0] + (month_named == 0 ? 3 : 0)];
    if (width[0] == 4) {
        year = part[0], month = part[1], day = part[2];
    } else if (month_named == 1 || sep == '.') {
        day = part[0], month = part[1], year = part[2];
    } else {
        month = part[0], day = part[1], year = part[2];
    }
    return (year % 100) * 10000 + month * 100 + day + 1000000;
}

LineShape read_shape(const char* line, size_t length) {
    LineShape s;
    size_t p = skip_blanks(line, length, 0);
    s.indent = p;
    s.text_begin = p;
    if (p == length) return s;
    size_t marks = 0;
    bool only_rule = true;
    for (size_t q = p; q < length; ++q) {
        const char c = line[q];
        // Blanks neither count nor end a rule, so '- - -' has three marks.
        if (is_blank(c)) continue;
        if (c == '-' || c == '=' || c == '_' || c == '*' || c == '~' || c == '#' || c == '+')
            ++marks;
        else {
            only_rule = false;
            break;
        }
    }
    // Tested before the mark below, since '+' serves both: '+++' is a rule, '+ +' has only two
    // marks and becomes marked text.
    if (only_rule && marks >= 3) {
        s.kind = LineKind::rule;
        return s;
    }
    if (line[p] == '|' || line[p] == '+') {
        s.kind = LineKind::marked;
        s.text_begin = skip_blanks(line, length, p + 1);
        return s;
    }
    s.kind = p > 0 ? LineKind::indented : LineKind::other;
    return s;
}

size_t label_end(const char* line, size_t length, size_t* label_begin, size_t* label_end_at) {
    const size_t p = skip_blanks(line, length, 0);
    if (p == 0 || p >= length) return 0;
    size_t q = p;
    size_t letters = 0;
    size_t last_letter = p;
    for (; q < length && q < p + 24; ++q) {
        const char c = ascii_lower(line[q]);
        if (c >= 'a' && c <= 'z') {
            ++letters;
            last_letter = q + 1;
        } else if (c == ':') {
            break;
        } else if (c != ' ' && c != ',' && c != '-') {
            return 0;
        }
    }
    if (q >= length || line[q] != ':' || letters < 2) return 0;
    if (label_begin != nullptr) *label_begin = p;
    if (label_end_at != nullptr) *label_end_at = last_letter;
    return q + 1;
}

bool describing_label(const char* line, size_t begin, size_t end) {
    static const char* const labels[] = {"title", "description", "desc", "subject", "summary"};
    for (const char* l : labels)
        if (same_word(line, {begin, end}, l)) return true;
    return false;
}

// Carriage returns are dropped at the end only, also when mixed with blanks. A range of nothing
// but blanks ends with begin equal to end.
void trim(const char* line, size_t& begin, size_t& end) {
    while (begin < end && is_blank(line[begin])) ++begin;
    while (end > begin && (is_blank(line[end - 1]) || line[end - 1] == '\r')) --end;
}

}  // namespace smart
