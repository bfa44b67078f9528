#include "run/driver.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/ascii.h"
#include "core/constants.h"
#include "core/visible_text.h"
#include "index/build_index.h"
#include "index/count_lines.h"
#include "index/lookup.h"
#include "index/smart_neighbours.h"
#include "index/storage.h"
#include "match/merge.h"
#include "match/smart_merge.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "run/command_line.h"
#include "run/fatal.h"
#include "run/run_state.h"
#include "screen/adapter.h"
#include "screen/main_screen.h"
#include "screen/prompt.h"
#include "screen/spinner.h"
#include "screen/terminal_screen.h"
#include "screen/text_screen.h"

namespace {

bool same_ignoring_case(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (ascii_lower(a[i]) != b[i]) return false;
    }
    return true;
}

// Reads one byte of the index for its side effect of bringing its cache line
// near.
void touch(const void* p) { (void)*static_cast<const volatile unsigned char*>(p); }

}  // namespace

void close_all_streams() {
    RunState& rs = run_state();
    rs.input_stream.close();
    rs.scan_stream.close();
    rs.temp_stream.close();
    // Only a complete result is worth keeping; anything less would just
    // block the next run.
    if (!rs.temp_holds_result) rs.temp_stream.remove_created();
}

int report_fatal_error(const FatalError& error) {
    close_all_streams();
    // The message must be readable: the terminal goes back to its normal
    // screen, cursor, colours and input mode first.
    close_screen();
    platform::keyboard::stop();
    write_error_message(error.number, error.detail);
    if (!error.cause.empty()) {
        std::fputs("jex: ", stderr);
        std::fwrite(error.cause.data(), 1, error.cause.size(), stderr);
        std::fputs("\n", stderr);
    }
    // Error 1 would otherwise end with status 0, reporting failure as success.
    return error.number == 1 ? 1 : error.number - 1;
}

void open_files() {
    RunState& rs = run_state();
    Settings& s = rs.settings;
    if (rs.abort_requested) return;
    if (same_ignoring_case(s.output_name, "filelist.txt")) s.output_name = s.input_name;
    if (platform::file_exists(s.output_name)) {
        std::fprintf(question_stream(), "Output file `%s' exits\nWould you like to [R]eplace it or [ESC] Abort? ",
                     visible_text(s.output_name).c_str());
        if (prompt_key() == key::escape) {
            rs.abort_requested = 1;
            return;
        }
        std::fputs("\n", question_stream());
    }
    if (!rs.input_stream.open(s.input_name, true))
        abort_with_error(error::input_access, s.input_name, failed_on(s.input_name, rs.input_stream.error()));
    if (!rs.scan_stream.open(s.scan_name, true)) {
        const std::string given = s.scan_name;
        const int given_error = rs.scan_stream.error();
        s.scan_name += ".lst";
        if (!rs.scan_stream.open(s.scan_name, true))
            abort_with_error(error::scan_access, s.scan_name, failed_on_both(given, given_error, s.scan_name, rs.scan_stream.error()));
    }
    if (!rs.temp_stream.open(rs.temp_name, platform::OutputFile::Mode::exclusive_temp))
        abort_with_error(error::temp_create, "jextemp.$$$", failed_on(rs.temp_name, rs.temp_stream.error()));
    // An output that cannot be written fails now, not after all the work;
    // one that is the temporary file itself would be destroyed by the copy.
    if (rs.temp_stream.is_file(s.output_name)) abort_with_error(error::output_create, s.output_name);
    if (!platform::output_writable(s.output_name)) {
        const int error = errno;
        abort_with_error(error::output_create, s.output_name, failed_on(s.output_name, error));
    }
}

void emit_line() {
    RunState& rs = run_state();
    LineBuffer& lb = rs.line_buffer;
    char* line = lb.text();
    line[lb.length] = '\0';
    rs.temp_stream.write(line, lb.length);
    rs.temp_stream.write("\r\n", 2);
    if (rs.temp_stream.failed()) abort_with_error(error::disk_failure, rs.temp_name, failed_on(rs.temp_name, rs.temp_stream.error()));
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
    size_t n = lb.length < 73 ? lb.length : 73;
    std::memcpy(shown, line, n);
    shown[n] = '\0';
    draw_text(shown, 4, rs.pane_row, colour_roles().attr_normal);
}

void search_filenames() {
    RunState& rs = run_state();
    if (rs.abort_requested) return;
    rs.counters.lines_total = count_lines(rs.input_stream);
    if (rs.abort_requested) return;
    // --fit-column reads the input's entries once before the merge.
    if (!rs.abort_requested) rs.smart.output_column = smart_fit_output_column(rs.settings, rs.input_stream);
    if (rs.abort_requested) return;
    show_completion_stage(5);
    rs.input_stream.rewind();
    rs.scan_stream.rewind();
    rs.scan_stream.map_for_positioned_reads();
    announce_phase("Searching filenames\n", "Searching            ");
    // Lines are searched in batches, the searches of a batch side by side,
    // and a batch is merged two batches later: the memory reads of many
    // lines (the search, the landing record, the scan line) are then under
    // way at once instead of one after another. The lines go out in order
    // and exactly as a line-by-line loop writes them.
    constexpr size_t batch_size = 16;
    struct Batch {
        std::array<LineBuffer, batch_size> lines;
        std::array<int64_t, batch_size> landing;
        size_t count = 0;
    };
    std::array<Batch, 3> ring;
    size_t oldest = 0;  // the batch to merge next
    size_t batches = 0;  // full batches waiting, oldest first
    // In expanded memory the reads ahead go through the windows like every
    // other read of a record: they move window 0, and the merge's own read
    // maps the landing record's page again when needed.
    const bool prefetching = rs.counters.scan_records > 0;
    char keys[batch_size][input_key_size];
    const char* key_list[batch_size];
    size_t key_lines[batch_size];
    int64_t found[batch_size];

    // A line counts as read and analyzed when it is merged: the statistics
    // shown are those of the last line written, never of the lines ahead.
    auto count_line = [&] {
        ++rs.counters.lines_read;
        ++rs.counters.lines_analyzed;
    };
    auto merge_batch = [&](Batch& b) {
        for (size_t k = 0; k < b.count; ++k) {
            count_line();
            std::swap(rs.line_buffer.data, b.lines[k].data);
            std::swap(rs.line_buffer.length, b.lines[k].length);
            rs.prepared_landing = b.landing[k];
            merge_comment();
            refresh_statistics();
            show_activity(2);
        }
        b.count = 0;
    };
    // The offsets are gathered first: the guarded reads of the mapped scan
    // file touch nothing else. --join-continuations also reads where the
    // line ends and what follows.
    const bool prefetch_more = rs.settings.smart.join_continuations;
    auto prefetch_scan_lines = [&](const Batch& b) {
        uint64_t offsets[2 * batch_size];
        size_t n = 0;
        for (size_t k = 0; k < b.count; ++k)
            if (b.landing[k] >= 0) {
                const uint32_t at = static_cast<uint32_t>(
                    map_record(rs.index.record_refs[static_cast<size_t>(b.landing[k])]).line_offset());
                offsets[n++] = at;
                if (prefetch_more) offsets[n++] = static_cast<uint64_t>(at) + 128;
            }
        rs.scan_stream.prefetch_lines(offsets, n);
        if (rs.scan_stream.failed())
            abort_with_error(11, rs.scan_stream.name(), failed_on(rs.scan_stream.name(), rs.scan_stream.error()));
    };
    const bool near_names = rs.settings.smart.near_names;
    auto search_batch = [&](Batch& b) {
        size_t n = 0;
        for (size_t k = 0; k < b.count; ++k) {
            b.landing[k] = -1;
            if (prefetching && take_input_key(b.lines[k].text(), keys[n]) >= 0) {
                key_list[n] = keys[n];
                key_lines[n++] = k;
            }
        }
        nearest_positions(key_list, n, found);
        for (size_t j = 0; j < n; ++j) {
            b.landing[key_lines[j]] = found[j];
            touch(map_record(rs.index.record_refs[static_cast<size_t>(found[j])]).slot);
            if (near_names) smart::touch_neighbours(rs.index, rs.counters.scan_records, found[j]);  // --near-names reads them at the merge
        }
    };
    // A full batch joins the waiting ones; the oldest goes out once two wait
    // behind it.
    auto batch_done = [&] {
        Batch& newest = ring[(oldest + batches) % ring.size()];
        search_batch(newest);
        ++batches;
        if (batches >= 2) prefetch_scan_lines(ring[(oldest + batches - 2) % ring.size()]);
        if (batches == ring.size()) {
            merge_batch(ring[oldest]);
            oldest = (oldest + 1) % ring.size();
            --batches;
        }
    };

    // Every line still waiting goes out, in order.
    auto drain = [&] {
        Batch& partial = ring[(oldest + batches) % ring.size()];
        if (partial.count > 0) {
            search_batch(partial);
            ++batches;
        }
        while (batches > 0) {
            merge_batch(ring[oldest]);
            oldest = (oldest + 1) % ring.size();
            --batches;
        }
    };
    // A very long line is not held back: the batches would each keep a copy
    // of that size.
    constexpr size_t held_line_limit = 64 * 1024;

    platform::LineView line;
    // The read that meets the end of the file counts as a read.
    bool read_found_nothing = false;
    while (!rs.input_stream.eof() && !rs.abort_requested) {
        if (!rs.input_stream.next_line(line)) {
            read_found_nothing = true;
            break;
        }
        if (line.size > held_line_limit) {
            drain();
            rs.line_buffer.assign_line(line.data, line.size, line.has_line_feed);
            count_line();
            if (check_abort_key()) break;
            merge_comment();
            refresh_statistics();
            show_activity(2);
            // Back to an ordinary size, so that no buffer of the batches
            // keeps it once swapped there.
            rs.line_buffer = LineBuffer {};
            continue;
        }
        Batch& b = ring[(oldest + batches) % ring.size()];
        b.lines[b.count].assign_line(line.data, line.size, line.has_line_feed);
        if (check_abort_key()) break;
        if (++b.count == batch_size) batch_done();
    }
    // At the end of the file the lines still waiting go out; after ESC they
    // are dropped with the temporary file.
    if (!check_abort_key_now()) drain();
    if (read_found_nothing) ++rs.counters.lines_read;
    if (rs.input_stream.failed())
        abort_with_error(11, rs.input_stream.name(), failed_on(rs.input_stream.name(), rs.input_stream.error()));
    // A scan file cut short where no read met its new end (within the last
    // page of the mapping, say) would have given comments that are gone.
    if (!rs.abort_requested && rs.scan_stream.cut_short()) abort_with_error(11, rs.scan_stream.name());
    show_completion_stage(6);
}

void create_output() {
    RunState& rs = run_state();
    // An ESC or a stopping signal that came after the last poll still stops
    // the run here, before the output file is touched.
    if (check_abort_key_now()) return;
    rs.input_stream.close();
    rs.scan_stream.close();
    if (!rs.temp_stream.flush()) abort_with_error(error::disk_failure, rs.temp_name, failed_on(rs.temp_name, rs.temp_stream.error()));
    rs.temp_holds_result = true;
    if (rs.settings.display_type != display_minimal) {
        draw_text("Creating Output    ", 60, 25, 0x78);
        draw_text("  ", 57, 25, 0x78);
    } else {
        std::printf("Creating output\nTotal Entries Written: %u\n", rs.counters.lines_written);
    }
    const std::string& output = rs.settings.output_name;
    // The check of the start again: the output may have changed meanwhile.
    if (rs.temp_stream.is_file(output)) abort_with_error(error::output_create, output);
    int error = 0;
    switch (platform::replace_output(
        rs.temp_stream, output, [] { show_activity(activity::outline); }, [] { return platform::signals::received() != 0; },
        error)) {
    case platform::ReplaceResult::replaced: break;
    case platform::ReplaceResult::stopped_before_writing:
        // The output untouched: as ESC before the copy.
        rs.temp_holds_result = false;
        rs.abort_requested = 1;
        return;
    case platform::ReplaceResult::stopped_while_writing:
        // A fifo's reader stopped reading: the result stays, as for error 6.
        rs.abort_requested = 1;
        return;
    // From here on the temporary file holds the whole result, and stays.
    case platform::ReplaceResult::output_not_opened:
        abort_with_error(error::output_create, output, result_kept(failed_on(output, error)));
    case platform::ReplaceResult::temp_failed:
        abort_with_error(error::disk_failure, rs.temp_name, result_kept(failed_on(rs.temp_name, error)));
    case platform::ReplaceResult::output_failed:
        abort_with_error(error::disk_failure, output, result_kept(failed_on(output, error)));
    }
    rs.temp_stream.close();
    show_completion_box();
}

void clean_up() {
    RunState& rs = run_state();
    close_all_streams();
    if (rs.index.ems_in_use) release_expanded();
    if (rs.settings.display_type == display_minimal) return;
    console_set_cursor(CursorShape::normal);
    set_blinking(1);
    console_set_window(1, 1, 80, 25);
    console_clear();
    restore_text_mode();
    close_screen();
}

int jex_main(int argc, char** argv) {
    // With no memory at all even the exception would fail: the message goes
    // out at once, before anything else was touched.
    if (!set_aside_memory_for_the_way_out()) {
        write_error_message(2, "");
        return 1;
    }
    int status = 0;
    try {
        // Memory that runs out anywhere ends the run as every other fatal
        // error does, with the one memory error there is.
        try {
            platform::signals::install();
            platform::keyboard::start();
            run_state().settings.display_type = static_cast<int8_t>(detect_display());
            parse_command_line(argc, argv);
            open_files();
            draw_main_screen();
            build_index();
            search_filenames();
            create_output();
            clean_up();
        } catch (const std::bad_alloc&) {
            abort_with_error(error::out_of_memory, "");
        }
    } catch (const FatalError& e) {
        status = report_fatal_error(e);
    } catch (const ProgramExit& e) {
        // The help and --version: nothing of the run is open yet, but a
        // stream that were would be closed as at every end.
        close_all_streams();
        status = e.status;
    } catch (const std::bad_alloc&) {
        // The way out itself found no memory: its message at least.
        write_error_message(2, "");
        status = 1;
    }
    RunState& rs = run_state();
    if (rs.index.ems_in_use) release_expanded();
    platform::keyboard::stop();
    // The help, the banner of --version and the phase lines are the output
    // of a run that succeeded: one that did not reach its reader fails, as
    // with the standard tools. (A fatal message has failed already.)
    const bool flushed = std::fflush(stdout) == 0;
    const int flush_error = errno;
    if (status == 0 && std::ferror(stdout)) {
        if (flushed)
            std::fputs("jex: write error on standard output\n", stderr);
        else
            std::fprintf(stderr, "jex: write error on standard output: %s\n", std::strerror(flush_error));
        status = 1;
    }
    if (status == 0 && platform::signals::received() != 0) status = 128 + platform::signals::received();
    return status;
}
