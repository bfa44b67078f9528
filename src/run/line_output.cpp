/*
 * Sends merged lines to the temporary file, the output pane, the report and the counters, all
 * reached through RunState. A single line takes merge_current_line, which merges it in
 * line_buffer, adds its report row and lets emit_line write and show it. A block takes
 * write_merged_block, or write_merged_text and then count_written_block where writing and counting
 * are split; write_text serves both and puts the tails of long lines back. Blocks must arrive in
 * line order, since file, report rows and pane are only added to. Error codes left by a merge
 * become fatal errors in raise_merge_error.
 */
#include "run/line_output.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/constants.h"
#include "core/fatal_error.h"
#include "core/visible_text.h"
#include "match/merge.h"
#include "match/smart_merge.h"
#include "screen/main_screen.h"
#include "screen/text_screen.h"

namespace {

// The output pane: its last row, and the rows that scroll.
constexpr int last_pane_row = 23;
// count_written_block skips lines by this number: a value below the rows that really scroll would
// leave stale lines standing at the top of the pane.
constexpr size_t pane_rows = 14;
// The room a written block keeps: beyond it, left by a very long line, it
// goes back.
constexpr size_t kept_block_bytes = 1024 * 1024;

}  // namespace

void emit_line() {
    RunState& rs = run_state();
    LineBuffer& lb = rs.line_buffer;
    char* line = lb.text();
    // The zero byte lands at index length, so the buffer needs one byte of room beyond the text;
    // the write below does not include it.
    line[lb.length] = '\0';
    rs.temp_stream.write(line, lb.length);
    // --smart ends a line as the input's line ended; a line feed alone, say.
    if (lb.line_feed_only && rs.settings.smart.any())
        rs.temp_stream.write("\n", 1);
    else
        rs.temp_stream.write("\r\n", 2);
    // Tested after both writes and before the echo, so a line known to have failed is not shown as
    // written.
    if (rs.temp_stream.failed()) abort_with_error(error::disk_failure, rs.temp_name, failed_on(rs.temp_name, rs.temp_stream.error()));
    echo_in_pane(line, lb.length);
}

void echo_in_pane(const char* line, size_t length) {
    RunState& rs = run_state();
    if (rs.settings.display_type == display_minimal) return;
    // pane_row is the row drawn last. From 22 the next line moves to 23 and is drawn without a
    // scroll; from 23 on, every line first scrolls the pane and the row stays 23.
    if (rs.pane_row == last_pane_row) {
        console_goto(1, 2);
        console_delete_line();
        // As wide as the longest text shown, so a short line drawn over the blanks has nothing
        // left standing to its right.
        static const std::string blanks(73, ' ');
        draw_text(blanks.c_str(), 4, last_pane_row, colour_roles().attr_normal);
    } else {
        ++rs.pane_row;
    }
    char shown[74];
    // The screen shows at most 73 bytes, and the closing zero takes the 74th; a line of 200 bytes
    // is cut here but not in the file.
    size_t n = length < 73 ? length : 73;
    std::memcpy(shown, line, n);
    shown[n] = '\0';
    draw_text(shown, 4, rs.pane_row, colour_roles().attr_normal);
}

void merge_current_line(RunState& rs, int64_t landing) {
    ++rs.counters.lines_read;
    ++rs.counters.lines_analyzed;
    LineMerge merge {rs.settings, rs.counters, rs.line_buffer, rs.scan_stream, rs.index, rs.smart.output_column,
                     rs.report.on() ? &rs.facts : nullptr};
    // --smart and its parts take the line their own way.
    if (rs.settings.smart.any())
        smart_merge_comment(merge, landing);
    else
        merge_comment(merge, landing);
    // Must follow the merge, which fills in the facts, and run once per line in input order: the
    // report numbers the row by its own running count.
    if (merge.facts != nullptr) rs.report.add(rs.facts);
    emit_line();
    refresh_statistics(rs.settings.display_type, rs.counters);
    rs.progress().tick(activity::disc);
}

namespace {

void copy_tail(RunState& rs, const LineTail& tail) {
    const platform::InputFile& input = rs.input_stream;
    // The buffer is the tail's size but at most 1 MiB, so a tail of 2.5 MiB passes through in two
    // full pieces and a half one when every read is filled.
    std::vector<char> piece(static_cast<size_t>(std::min<uint64_t>(tail.bytes, 1 << 20)));
    for (uint64_t done = 0; done < tail.bytes;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(piece.size(), tail.bytes - done));
        const int64_t n = input.read_block_at(tail.offset + done, piece.data(), want);
        if (n < 0) abort_with_error(error::disk_failure, input.name(), failed_on(input.name(), errno));
        // No bytes while some are still due means the input has become shorter; without this stop,
        // done would stay put and the loop would never end.
        if (n == 0)
            abort_with_error(error::disk_failure, input.name(), visible_text(input.name()) + ": changed during the run");
        rs.temp_stream.write(piece.data(), static_cast<size_t>(n));
        // Moves on by what was read, not by what was wanted, so a short read is continued where it
        // stopped.
        done += static_cast<uint64_t>(n);
    }
}

void write_text(RunState& rs, const LineBlock& block, const std::vector<LineTail>* tails, size_t first) {
    size_t from = 0;
    if (tails != nullptr) {
        const size_t lines = block.merged_ends.size();
        auto tail = std::lower_bound(tails->begin(), tails->end(), first,
                                     [](const LineTail& t, size_t line) { return t.line < line; });
        for (; tail != tails->end() && tail->line < first + lines; ++tail) {
            // The end offset includes CR LF, so 2 less is where the head stops. The tail goes in
            // there, and from then points at the CR LF, which the next write puts out after the
            // tail.
            const size_t end = block.merged_ends[tail->line - first] - 2;
            rs.temp_stream.write(block.merged.data() + from, end - from);
            copy_tail(rs, *tail);
            from = end;
        }
    }
    rs.temp_stream.write(block.merged.data() + from, block.merged.size() - from);
}

}  // namespace

void write_merged_block(RunState& rs, const LineBlock& block, const std::vector<LineTail>* tails, size_t first_line) {
    // The rows are added here, hence the false passed below: adding them again would double the
    // rows and shift the numbers of all later ones.
    if (block.numbers != nullptr) rs.report.add(block.rows, block.merged_ends.size());
    write_text(rs, block, tails, first_line);
    count_written_block(rs, block, false);
}

void write_merged_text(RunState& rs, const LineBlock& block, const std::vector<LineTail>* tails, size_t first_line) {
    write_text(rs, block, tails, first_line);
}

void count_written_block(RunState& rs, const LineBlock& block, bool with_rows) {
    RunCounters& c = rs.counters;
    if (with_rows && block.numbers != nullptr) rs.report.add(block.rows, block.merged_ends.size());
    // Without counts kept per line there is nothing to show line by line, so the block's totals
    // are added in one step.
    if (!block.keep_counts) {
        c.lines_read += static_cast<uint32_t>(block.merged_ends.size());
        c.lines_analyzed += static_cast<uint32_t>(block.merged_ends.size());
        c.exact_matches += block.total.exact;
        c.fuzzy_matches += block.total.fuzzy;
        c.lines_written += block.total.written;
        return;
    }
    // On the screen every line shows with the statistics after it. A line
    // that scrolls out of the pane before the block's last line is drawn is
    // never on the screen (the grid is sent only from show_activity): with
    // 14 scrolls or more to come, the last 14 lines alone are drawn, each
    // after a scroll, which leaves the pane as drawing every line does.
    const RunCounters before = c;
    const size_t lines = block.merged_ends.size();
    size_t first = 0;
    const size_t unscrolled = static_cast<size_t>(last_pane_row - rs.pane_row);
    if (lines >= unscrolled + pane_rows) {
        first = lines - pane_rows;
        rs.pane_row = last_pane_row;
    }
    for (size_t k = first; k < lines; ++k) {
        const size_t begin = k == 0 ? 0 : block.merged_ends[k - 1];
        echo_in_pane(block.merged.data() + begin, block.merged_ends[k] - begin - 2);
        // Set from the counts before the block, not added up: after[k] holds the sums up to line
        // k, so the skipped lines are counted too.
        c.lines_read = before.lines_read + static_cast<uint32_t>(k + 1);
        c.lines_analyzed = before.lines_analyzed + static_cast<uint32_t>(k + 1);
        c.exact_matches = before.exact_matches + block.after[k].exact;
        c.fuzzy_matches = before.fuzzy_matches + block.after[k].fuzzy;
        c.lines_written = before.lines_written + block.after[k].written;
        refresh_statistics(rs.settings.display_type, rs.counters);
        rs.progress().tick(activity::disc);
    }
}

void give_back_big_room(LineBlock& block) {
    // Swapping with an empty vector frees the memory; clear() would keep the capacity.
    if (block.text.capacity() > kept_block_bytes) std::vector<char>().swap(block.text);
    if (block.merged.capacity() > kept_block_bytes) std::vector<char>().swap(block.merged);
}

void raise_merge_error(const RunState& rs, int code) {
    if (code == 0) return;
    const platform::InputFile& scan = rs.scan_stream;
    if (code == LineBlock::no_memory_error) abort_with_error(error::out_of_memory, "");
    if (code == LineBlock::cut_short_error) abort_with_error(error::disk_failure, scan.name());
    if (code == temp_write_error)
        abort_with_error(error::disk_failure, rs.temp_name, failed_on(rs.temp_name, rs.temp_stream.error()));
    // What remains is a system error number from reading the scan file; the special codes must be
    // sorted out above, as they are none.
    abort_with_error(error::disk_failure, scan.name(), failed_on(scan.name(), code));
}
