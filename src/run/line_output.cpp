#include "run/line_output.h"

#include <cstring>
#include <string>

#include "core/constants.h"
#include "core/fatal_error.h"
#include "match/merge.h"
#include "match/smart_merge.h"
#include "screen/main_screen.h"
#include "screen/text_screen.h"

void emit_line() {
    RunState& rs = run_state();
    LineBuffer& lb = rs.line_buffer;
    char* line = lb.text();
    line[lb.length] = '\0';
    rs.temp_stream.write(line, lb.length);
    // --smart ends a line as the input's line ended; a line feed alone, say.
    if (lb.line_feed_only && rs.settings.smart.any())
        rs.temp_stream.write("\n", 1);
    else
        rs.temp_stream.write("\r\n", 2);
    if (rs.temp_stream.failed()) abort_with_error(error::disk_failure, rs.temp_name, failed_on(rs.temp_name, rs.temp_stream.error()));
    echo_in_pane(line, lb.length);
}

void echo_in_pane(const char* line, size_t length) {
    RunState& rs = run_state();
    if (rs.settings.display_type == display_minimal) return;
    if (rs.pane_row == 23) {
        console_goto(1, 2);
        console_delete_line();
        static const std::string blanks(73, ' ');
        draw_text(blanks.c_str(), 4, 23, colour_roles().attr_normal);
    } else {
        ++rs.pane_row;
    }
    char shown[74];
    size_t n = length < 73 ? length : 73;
    std::memcpy(shown, line, n);
    shown[n] = '\0';
    draw_text(shown, 4, rs.pane_row, colour_roles().attr_normal);
}

void merge_current_line(RunState& rs, int64_t landing) {
    ++rs.counters.lines_read;
    ++rs.counters.lines_analyzed;
    LineMerge merge {rs.settings, rs.counters, rs.line_buffer, rs.scan_stream, rs.index, rs.smart.output_column};
    // --smart and its parts take the line their own way.
    if (rs.settings.smart.any())
        smart_merge_comment(merge, landing);
    else
        merge_comment(merge, landing);
    emit_line();
    refresh_statistics(rs.settings.display_type, rs.counters);
    rs.progress().tick(activity::disc);
}
