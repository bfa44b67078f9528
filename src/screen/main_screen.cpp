#include "screen/main_screen.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/ascii.h"
#include "core/constants.h"
#include "screen/adapter.h"
#include "screen/terminal_screen.h"
#include "screen/text_screen.h"

namespace {

constexpr char light_shade = '\xB1';
constexpr char upper_half = '\xDF';
constexpr char lower_half = '\xDC';
constexpr char full_block = '\xDB';

void (*stage_observer)(int) = nullptr;

// One shared work buffer for every figure and run of cells drawn here.
char work[81];

const char* cells_of(char c, int count) {
    std::memset(work, c, static_cast<size_t>(count));
    work[count] = '\0';
    return work;
}

// Digits of value, then the suffix, into out (24 bytes): no formatting call
// in the per-line path. Returns the length. Not into the work buffer: the
// figures may be drawn while a caller's text stands there.
size_t format_unsigned(uint64_t value, const char* suffix, char* out) {
    static const char pairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";
    char digits[24];
    int n = sizeof digits;
    while (value >= 100) {
        const size_t pair = static_cast<size_t>(value % 100) * 2;
        value /= 100;
        digits[--n] = pairs[pair + 1];
        digits[--n] = pairs[pair];
    }
    if (value >= 10) {
        digits[--n] = pairs[value * 2 + 1];
        digits[--n] = pairs[value * 2];
    } else {
        digits[--n] = static_cast<char>('0' + value);
    }
    size_t k = sizeof digits - static_cast<size_t>(n);
    std::memcpy(out, digits + n, k);
    while (*suffix) out[k++] = *suffix++;
    out[k] = '\0';
    return k;
}

// A figure drawn after every line, with its text kept: the counters mostly
// stay or grow by one, so the text is reused or its last digits counted up
// instead of formatted anew.
struct Figure {
    uint64_t value = 0;
    size_t digits = 0;  // 0: no text yet
    size_t length = 0;
    char text[24];
};

void draw_figure(Figure& f, uint64_t value, const char* suffix, int column, int row, uint8_t attribute) {
    if (f.digits == 0 || value != f.value) {
        size_t i = 0;
        if (f.digits != 0 && value == f.value + 1) {
            i = f.digits;
            while (i > 0 && f.text[i - 1] == '9') f.text[--i] = '0';
            if (i > 0) ++f.text[i - 1];
        }
        if (i == 0) {  // no text yet, another value, or a carry into a new digit
            f.length = format_unsigned(value, suffix, f.text);
            f.digits = f.length - std::strlen(suffix);
        }
        f.value = value;
    }
    draw_cells(f.text, f.length, column, row, attribute);
}

Figure completion_figure, success_figure, written_figure, analyzed_figure, exact_figure, fuzzy_figure;
// The loading percentage last drawn, -1 for none.
long load_shown = -1;

}  // namespace

std::string display_file_name(const std::string& path) {
    size_t start = path.find_last_of("/\\");
    start = start == std::string::npos ? 0 : start + 1;
    std::string base = path.substr(start);
    size_t dot = base.rfind('.');
    std::string name = base.substr(0, dot);
    std::string extension = dot == std::string::npos ? std::string() : base.substr(dot);
    if (name.size() > 8) name.resize(8);
    if (extension.size() > 4) extension.resize(4);
    return ascii_lowered(name + extension);
}

void reset_main_screen_state() {
    for (Figure* f : {&completion_figure, &success_figure, &written_figure, &analyzed_figure, &exact_figure,
                      &fuzzy_figure})
        *f = Figure {};
    load_shown = -1;
}

void show_load_progress(uint32_t loaded, uint32_t counted) {
    if (counted == 0) return;
    double percent = static_cast<double>(loaded) / counted * 100.0;
    // Formatting is the costly part; a figure that rounds as the last one
    // did draws the same cells.
    long rounded = std::lrint(percent);
    if (rounded == load_shown && loaded != 0) return;
    load_shown = rounded;
    char text[16];
    std::snprintf(text, sizeof text, "%3.0f%%", percent);
    draw_text(text, 74, 25, 0x78);
}

void announce_phase(int8_t display_type, const char* line, const char* status) {
    if (display_type == display_minimal)
        std::fputs(line, stdout);
    else
        draw_text(status, 60, 25, 0x78);
}

void draw_main_screen(const Settings& s, uint8_t abort_requested) {
    if (abort_requested) return;
    console_set_attribute(0x07);
    if (s.display_type == display_minimal) return;
    const ColourRoles& roles = colour_roles();

    open_screen(true);
    console_clear();
    set_blinking(s.display_type, 0);
    console_set_cursor(CursorShape::hidden);
    load_glyphs(s.display_type);

    for (int row = 1; row <= 24; ++row) draw_text(cells_of(light_shade, 80), 1, row, 0x78);

    draw_text("          Information           ", 3, 3, 0x1F);
    draw_text("    Input File:                 ", 3, 4, 0x78);
    draw_text("     Scan File:                 ", 3, 5, 0x78);
    draw_text("   Output File:                 ", 3, 6, 0x78);
    draw_text("      Complete:                 ", 3, 7, 0x78);
    draw_text(cells_of(light_shade, 32), 5, 8, 0x07);
    for (int row = 4; row <= 7; ++row) draw_text(cells_of(light_shade, 2), 35, row, 0x07);

    draw_text("             Statistics               ", 39, 3, 0x1F);
    draw_text("   Exact Matches:                     ", 39, 4, 0x78);
    draw_text("   Fuzzy Matches:                     ", 39, 5, 0x78);
    draw_text("   Lines Written:                     ", 39, 6, 0x78);
    draw_text("  Lines Analyzed:       Success:      ", 39, 7, 0x78);
    draw_text(cells_of(light_shade, 38), 41, 8, 0x07);
    for (int row = 4; row <= 7; ++row) draw_text(cells_of(light_shade, 2), 77, row, 0x07);

    std::string status = " JEX: Brindlemar v1.0";
    status.resize(54, ' ');
    status += '\xB3';
    status += "    Initializing...";
    status.resize(80, ' ');
    draw_text(status.c_str(), 1, 25, 0x70);

    // Names are shown, not changed: the settings' names open the files.
    draw_text(display_file_name(s.input_name).c_str(), 19, 4, 0x70);
    draw_text(display_file_name(s.scan_name).c_str(), 19, 5, 0x70);
    draw_text(display_file_name(s.output_name).c_str(), 19, 6, 0x70);

    console_set_window(3, 9, 76, 23);
    console_set_attribute(roles.attr_normal);
    console_clear();

    draw_text(cells_of(upper_half, 80), 1, 1, 0x70);
    draw_text(cells_of(upper_half, 74), 3, 9, roles.attr_pane_top);
    draw_text(cells_of(light_shade, 74), 5, 24, 0x07);
    draw_text("Generating Output...", 5, 10, roles.attr_normal);
    for (int row = 10; row <= 23; ++row) draw_text(cells_of(light_shade, 2), 77, row, 0x07);

    present_screen();
}

namespace {

// The counters the figures are drawn from, handed in by the last refresh.
const RunCounters* statistics_counters = nullptr;

void draw_statistics() {
    const RunCounters& k = *statistics_counters;
    // 64-bit arithmetic: the products overflow 32 bits from 21 million
    // lines on.
    if (k.lines_total > 0) {
        uint64_t percent = (static_cast<uint64_t>(k.lines_read) + 1) * 100 / k.lines_total;
        // A last line without a line feed is read once more than counted.
        if (percent > 100) percent = 100;
        draw_figure(completion_figure, percent, "%", 70, 25, 0x78);
    }
    if (k.lines_analyzed > 0) {
        uint64_t matches = static_cast<uint64_t>(k.exact_matches) + k.fuzzy_matches;
        // Drawn after every line, a falling rate loses at most one digit a
        // line and its trailing blank covers the cell left behind; drawn
        // less often it may lose more at once, and blanks cover those too.
        const size_t before = success_figure.length;
        draw_figure(success_figure, matches * 100 / k.lines_analyzed, "% ", 72, 7, 0x70);
        if (success_figure.length < before)
            draw_cells("     ", before - success_figure.length, 72 + static_cast<int>(success_figure.length), 7, 0x70);
    }
    draw_figure(written_figure, k.lines_written, "", 57, 6, 0x70);
    draw_figure(analyzed_figure, k.lines_analyzed, "", 57, 7, 0x70);
    draw_figure(exact_figure, k.exact_matches, "", 57, 4, 0x70);
    draw_figure(fuzzy_figure, k.fuzzy_matches, "", 57, 5, 0x70);
}

}  // namespace

void refresh_statistics(int8_t display_type, const RunCounters& counters) {
    if (display_type == display_minimal) return;
    statistics_counters = &counters;
    // The figures are seen only when the grid is sent, at most once a
    // tick: they are drawn then, from the counters as they are.
    defer_drawing(draw_statistics);
}

void set_stage_observer(void (*observer)(int stage)) { stage_observer = observer; }

void show_completion_stage(int8_t type, int stage) {
    if (stage_observer != nullptr) stage_observer(stage);
    static const int cells[] = {1, 2, 6, 9, 11, 14};
    if (type == display_minimal || stage < 1 || stage > 6) return;
    const char block = type >= display_ega ? '\xA0' : '\xFE';
    draw_text(cells_of(block, cells[stage - 1]), 19, 7, 0x70);
}

void show_completion_box(int8_t display_type) {
    if (display_type == display_minimal) return;
    const ColourRoles& roles = colour_roles();
    draw_text(cells_of(' ', 19), 60, 25, 0x78);
    draw_text(cells_of(lower_half, 30), 24, 10, roles.attr_normal);
    for (int row = 11; row <= 15; ++row) {
        if (row == 12)
            draw_text("   File Processing Complete   ", 24, row, 0x70);
        else
            draw_text(cells_of(' ', 30), 24, row, 0x70);
        draw_text(cells_of(full_block, 1), 54, row, 0x70);
    }
    cells_of(lower_half, 29);
    work[29] = full_block;
    work[30] = '\0';
    draw_text(work, 25, 16, 0x70);
    draw_text(cells_of(upper_half, 1), 24, 16, roles.attr_normal);
    draw_text("    DONE    ", 33, 14, 0x20);
    draw_text(cells_of(upper_half, 12), 34, 15, 0x78);
    draw_text(cells_of(lower_half, 1), 45, 14, 0x78);
    // Any key closes the box, and so does the end of the input.
    wait_for_screen_key();
}
