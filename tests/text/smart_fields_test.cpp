#include "text/smart_fields.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/field_shapes.h"

namespace {

struct EntryCase {
    std::string line;
    bool lone_name_is_entry;
    bool entry;
    bool directory;
    std::string ext;
    std::string text;  // from text_begin
    size_t fields_end;
};

TEST(SmartFields, FileEntriesTheirExtensionAndWhereTheDescriptionStarts) {
    const EntryCase cases[] = {
        // Index: name, size, date, description.
        {"ORCHARD.ZIP    48213  03-01-91   Orchard planner", false, true, false, "ZIP", "Orchard planner", 30},
        // FILES.BBS: the description at any column.
        {"CMP30.LBR    This program compares", false, true, false, "LBR", "This program compares", 9},
        // A file area's header line: date, time, AM/PM, size and Bytes.
        {"name.zip  12/15/2010 06:34 PM  11258 Bytes", false, true, false, "zip", "", 42},
        // DOS DIR lines: the extension in column 10, grouped sizes, the time
        // with one or two digits of hour.
        {"ACCTMN12 ZIP        48,213 08-23-94   8:23p", false, true, false, "ZIP", "", 43},
        {"VBRUN301 ZIP     1,024,000 08-23-94  10:05a", false, true, false, "ZIP", "", 43},
        {"ARCHIVE  001        12345 01-01-91", false, true, false, "001", "", 34},
        {"README            1200 07-04-03", false, true, false, "", "", 31},
        {"CAVE5             234  04-29-84", false, true, false, "", "", 31},
        {"FOO.ZIP 12K 1994-08-23 10:05:30 Kilobytes and more", false, true, false, "ZIP", "Kilobytes and more", 31},
        // A number after a name without extension is its size; after one
        // with an extension it begins the description unless two blanks or
        // another field follow it.
        {"RS232TS2     7168 reads the status byte", false, true, false, "", "reads the status byte", 17},
        {"TAX.ZIP 1988 tax tables", false, true, false, "ZIP", "1988 tax tables", 7},
        {"TAX.ZIP 1988  tax tables", false, true, false, "ZIP", "tax tables", 12},
        {"DIARY.TXT 12-31-99x notes", false, true, false, "TXT", "12-31-99x notes", 9},
        // Not file entries: titles, headers, rules, paths, banners, footers.
        {"Games Arcade classics", false, false, false, "", "Arcade classics", 5},
        {"Name          Size   Date      Description", false, false, false, "", "Size   Date      Description", 4},
        {"-----------   ----   ----   ------", false, false, false, "", "----   ----   ------", 11},
        {"path: \\games\\arcade", false, false, false, "", "\\games\\arcade", 5},
        {" Volume in drive C is HELD", true, false, false, "", " Volume in drive C is HELD", 0},
        {"Misc. utilities", false, false, false, "", "utilities", 5},
        {"README", false, false, false, "", "", 6},
        {"", true, false, false, "", "", 0},
        // Directories are never entries.
        {"SUBDIR       <DIR>        08-23-94   8:23p", true, false, true, "", "", 42},
        {".            <DIR>        08-23-94   8:23p", true, false, true, "", ".            <DIR>        08-23-94   8:23p", 0},
        {"..", true, false, true, "", "..", 0},
        // A plain list of names to look up.
        {"README", true, true, false, "", "", 6},
        {"ORCHARD  ZIP     48213 03-15-91", true, true, false, "ZIP", "", 31},
    };
    for (const EntryCase& c : cases) {
        const smart::Entry e = smart::read_entry(c.line.data(), c.line.size(), 0, c.lone_name_is_entry);
        EXPECT_EQ(e.entry, c.entry) << c.line;
        EXPECT_EQ(e.directory, c.directory) << c.line;
        EXPECT_EQ(c.line.substr(e.ext_begin, e.ext_end - e.ext_begin), c.ext) << c.line;
        EXPECT_EQ(c.line.substr(e.text_begin), c.text) << c.line;
        EXPECT_EQ(e.fields_end, c.fields_end) << c.line;
    }
}

TEST(SmartFields, TheNameStandsAtItsColumn) {
    const std::string line = "  12 FOO.ZIP  Text";
    const smart::Entry e = smart::read_entry(line.data(), line.size(), 5, false);
    EXPECT_TRUE(e.entry);
    EXPECT_EQ(line.substr(e.text_begin), "Text");
    // A column past the line's end reads no entry and stays inside it.
    const smart::Entry past = smart::read_entry(line.data(), line.size(), 40, true);
    EXPECT_FALSE(past.entry);
    EXPECT_EQ(past.text_begin, line.size());
}

TEST(SmartFields, ShapesOfTheLinesAfterAnEntry) {
    const struct {
        std::string line;
        smart::LineKind kind;
        size_t indent;
        std::string text;
    } cases[] = {
        {"                               | glyphs for the panel", smart::LineKind::marked, 31, "glyphs for the panel"},
        {"|no blank before", smart::LineKind::marked, 0, "no blank before"},
        {"   +   more text", smart::LineKind::marked, 3, "more text"},
        {"    indented text", smart::LineKind::indented, 4, "indented text"},
        {"\tafter a tab", smart::LineKind::indented, 1, "after a tab"},
        {" -------------", smart::LineKind::rule, 1, "-------------"},
        {"+-----+-----+", smart::LineKind::rule, 0, "+-----+-----+"},
        {"  = = = =", smart::LineKind::rule, 2, "= = = ="},
        {"  --", smart::LineKind::indented, 2, "--"},
        {"   ", smart::LineKind::blank, 3, ""},
        {"", smart::LineKind::blank, 0, ""},
        {"FOO.ZIP text", smart::LineKind::other, 0, "FOO.ZIP text"},
    };
    for (const auto& c : cases) {
        const smart::LineShape s = smart::read_shape(c.line.data(), c.line.size());
        EXPECT_EQ(s.kind, c.kind) << c.line;
        EXPECT_EQ(s.indent, c.indent) << c.line;
        EXPECT_EQ(c.line.substr(s.text_begin), c.text) << c.line;
    }
}

}  // namespace

namespace {

// What tells records of one name apart: sizes in bytes or in a unit, held
// to what the unit says; dates in any of their forms, read as one day.
TEST(SmartFields, SizesAndDatesAreComparedAsValues) {
    const struct {
        std::string a, b;
        bool same;
    } sizes[] = {
        {"48,213", "48213", true},   {"48213", "48214", false}, {"98K", "100352", true},
        {"98K", "99839", true},      {"98K", "101376", false},  {"1.2M", "1258291", true},
        {"1.2M", "1363148", false},  {"12 KB", "12288", true},  {"11258 Bytes", "11258", true},
    };
    for (const auto& c : sizes) {
        const smart::SizeValue a = smart::size_value(c.a.c_str(), 0, c.a.size());
        const smart::SizeValue b = smart::size_value(c.b.c_str(), 0, c.b.size());
        EXPECT_EQ(smart::same_size(a, b), c.same) << c.a << " against " << c.b;
    }
    const struct {
        std::string a, b;
        bool same;
    } dates[] = {
        {"08-23-94", "1994-08-23", true}, {"23.08.94", "08-23-94", true}, {"23-Aug-94", "08/23/1994", true},
        {"08-23-94", "08-24-94", false},  {"12-Jan-95", "01-12-95", true}, {"12-Jan-95", "12-01-95", false},
    };
    for (const auto& c : dates) {
        const uint32_t a = smart::date_value(c.a.c_str(), 0, c.a.size());
        const uint32_t b = smart::date_value(c.b.c_str(), 0, c.b.size());
        EXPECT_NE(a, 0u) << c.a;
        EXPECT_EQ(a == b, c.same) << c.a << " against " << c.b;
    }
    // Text that is no date has no day.
    EXPECT_EQ(smart::date_value("1988", 0, 4), 0u);
}

}  // namespace

namespace {

// The blanks skipped and the tokens ended eight bytes at a time are the
// ones found one byte at a time: random bytes (the three blanks, NUL,
// bytes above 0x7F, text), every length up to 40 and every start, at
// every alignment, in a buffer that ends where the line does.
TEST(FieldShapes, BlanksAndTokensEightAtATimeAreFoundAsOneAtATime) {
    std::mt19937 rng(21);
    static const char odd[] = {' ', '\t', '\x7F', '\0', '\x80', '\xA0', '\xFF', '\x89', '\x1F', '\x21', '\n', '\r'};
    for (size_t length = 0; length <= 40; ++length) {
        for (size_t align = 0; align < 8; ++align) {
            for (int round = 0; round < 30; ++round) {
                std::vector<char> bytes(align + length);
                // Runs of blanks and of text, every odd byte now and then.
                const bool blank_runs = round % 2 == 0;
                for (size_t k = 0; k < bytes.size(); ++k) {
                    const unsigned r = static_cast<unsigned>(rng() % 16);
                    bytes[k] = r < 3 ? odd[rng() % sizeof odd]
                               : (blank_runs && r < 9) ? " \t\x7F"[rng() % 3]
                                                        : static_cast<char>('0' + rng() % 40);
                }
                const char* line = bytes.data() + align;
                for (size_t p = 0; p <= length + 1; ++p) {
                    ASSERT_EQ(smart::shapes::skip_blanks(line, length, p),
                              smart::shapes::skip_blanks_bytewise(line, length, p))
                        << "length " << length << ", start " << p;
                    const smart::shapes::Token t = smart::shapes::token_at(line, length, p);
                    ASSERT_EQ(t.begin, p);
                    ASSERT_EQ(t.end, p <= length ? smart::shapes::token_end_bytewise(line, length, p) : p)
                        << "length " << length << ", start " << p;
                }
            }
        }
    }
}

}  // namespace
