#include "run/driver.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "core/tuning.h"
#include "core/ascii.h"
#include "core/constants.h"
#include "core/visible_text.h"
#include "index/build_index.h"
#include "index/count_lines.h"
#include "index/lookup.h"
#include "index/smart_neighbours.h"
#include "index/expanded_store.h"
#include "match/merge.h"
#include "match/smart_blocks.h"
#include "match/smart_learn.h"
#include "match/smart_merge.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/standard_streams.h"
#include "platform/threads.h"
#include "run/advice.h"
#include "run/block_loop.h"
#include "run/group_loop.h"
#include "run/line_lookahead.h"
#include "run/command_line.h"
#include "run/fatal.h"
#include "run/replace_output.h"
#include "run/run_state.h"
#include "run/text_files.h"
#include "screen/adapter.h"
#include "screen/main_screen.h"
#include "screen/prompt.h"
#include "screen/terminal_screen.h"
#include "screen/text_screen.h"

namespace {

// A smart merge takes several times as long a line as a plain one.
constexpr size_t smart_block_lines = 1024;

bool same_ignoring_case(const std::string& a, const char* b) {
    size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (ascii_lower(a[i]) != b[i]) return false;
    }
    return true;
}

}  // namespace

void close_all_streams() {
    RunState& rs = run_state();
    rs.input_stream.close();
    rs.scan_stream.close();
    rs.temp_stream.close();
    // Only a complete result is worth keeping; anything less would just
    // block the next run.
    if (!rs.temp_holds_result) rs.temp_stream.remove_created();
    if (!rs.completed) rs.report.discard();
}

int report_fatal_error(const FatalError& error) {
    close_all_streams();
    // The message must be readable: the terminal goes back to its normal
    // screen, cursor, colours and input mode first.
    close_screen();
    platform::keyboard::stop();
    report_error(error.number, error.detail, error.cause);
    // Error 1 would otherwise end with status 0, reporting failure as success.
    return error.number == 1 ? 1 : error.number - 1;
}

void open_files() {
    RunState& rs = run_state();
    Settings& s = rs.settings;
    if (rs.abort_requested) return;
    // An empty name names no file: it would pass every check below as the
    // current directory's and fail only after all the work.
    if (s.output_name.empty()) abort_with_error(error::output_create, s.output_name, "the output name is empty");
    if (same_ignoring_case(s.output_name, "filelist.txt")) s.output_name = s.input_name;
    // A report that cannot be written fails before anything is asked.
    if (!s.report_name.empty()) {
        const std::string& r = s.report_name;
        if (r == s.output_name || r == s.input_name || r == s.scan_name || r == rs.temp_name)
            abort_with_error(error::bad_option, "--report=" + r, "the report would take the place of a file of the run");
        if (!output_writable(r)) {
            const int error = errno;
            abort_with_error(error::output_create, r, failed_on(r, error));
        }
    }
    // An archive that an unquoted wildcard made the output is not asked
    // about: it is never replaced.
    if (file_starts_as_binary(s.output_name))
        abort_with_error(error::output_create, s.output_name, not_a_text_file(s.output_name));
    // --dry-run replaces nothing, so there is nothing to ask.
    if (!s.dry_run && platform::file_exists(s.output_name)) {
        std::fprintf(question_stream(), "Output file `%s' exits\nWould you like to [R]eplace it or [ESC] Abort? ",
                     visible_text(s.output_name).c_str());
        const int answer = prompt_key();
        if (answer == key::no_answer) say_unanswered(rs, true);
        if (answers_no(answer)) {
            rs.abort_requested = 1;
            return;
        }
        std::fputs("\n", question_stream());
    }
    if (!rs.input_stream.open(s.input_name, true))
        abort_with_error(error::input_access, s.input_name, failed_on(s.input_name, rs.input_stream.error()));
    if (starts_as_binary(rs.input_stream)) abort_with_error(error::input_access, s.input_name, not_a_text_file(s.input_name));
    if (!rs.scan_stream.open(s.scan_name, true)) {
        const std::string given = s.scan_name;
        const int given_error = rs.scan_stream.error();
        s.scan_name += ".lst";
        if (!rs.scan_stream.open(s.scan_name, true))
            abort_with_error(error::scan_access, s.scan_name, failed_on_both(given, given_error, s.scan_name, rs.scan_stream.error()));
    }
    if (starts_as_binary(rs.scan_stream)) abort_with_error(error::scan_access, s.scan_name, not_a_text_file(s.scan_name));
    if (!rs.temp_stream.open(rs.temp_name, platform::OutputFile::Mode::exclusive_temp))
        abort_with_error(error::temp_create, "jextemp.$$$", failed_on(rs.temp_name, rs.temp_stream.error()));
    // An output that cannot be written fails now, not after all the work;
    // one that is the temporary file itself would be destroyed by the copy.
    if (rs.temp_stream.is_file(s.output_name)) abort_with_error(error::output_create, s.output_name);
    if (!output_writable(s.output_name)) {
        const int error = errno;
        abort_with_error(error::output_create, s.output_name, failed_on(s.output_name, error));
    }
    if (!s.report_name.empty()) rs.report.open(s.report_name);
}

namespace {

// Whether the main loop runs in groups, and what the groups read; what they
// do not take goes in blocks or line by line: --smart and its parts (their
// near names and continuations read the index and the scan file as each
// line asks), and longer keys in expanded memory (every record read moves a
// window). The
// groups read their comments by positioned reads, not through a mapping of
// the scan file: a mapping's pages count in the process's memory once
// touched, and the comments of a large run touch nearly all of them.
namespace {

// The main loop goes in groups unless --smart or a test wants it line by
// line; with keys that fit their prefixes, the groups read nothing of the
// index but its search arrays.
bool in_groups(const Settings& s) { return !s.smart.any() && !tuning().line_by_line; }
bool only_search_arrays_read(const Settings& s) { return in_groups(s) && keys_fit_prefix(s); }

}  // namespace

bool group_sources(RunState& rs, unsigned workers, BlockSources& sources) {
    const Settings& s = rs.settings;
    if (!in_groups(s)) return false;
    const bool short_keys = only_search_arrays_read(s);
    if (!short_keys && rs.index.ems_in_use) return false;
    const uint32_t records = rs.counters.scan_records;
    sources.settings = &s;
    sources.scan = &rs.scan_stream;
    sources.numbers = rs.report.numbers();
    sources.index = &rs.index;
    sources.search = search_view(rs.index, records, short_keys);
    if (records == 0) sources.search.count = 0;
    if (short_keys && records > 0) {
        if (rs.index.sorted_offsets.size() != records)
            build_sorted_offsets(rs.index, records, workers == 0 ? 1 : workers + 1, rs.progress());
        sources.line_offsets = rs.index.sorted_offsets.data();
        // The groups read neither the references nor the records any more:
        // they go back, and so do the pages in expanded memory.
        if (rs.index.ems_in_use)
            release_expanded(rs.index);
        else
            rs.index.records_block.reset();
        decltype(rs.index.record_refs)().swap(rs.index.record_refs);
    }
    return true;
}

// --smart and its parts in blocks: in conventional storage, where their
// merge only reads the index, and each thread reads the scan lines of its
// block's records itself, in the scan file's order. In expanded memory they
// go line by line, and so they do on one thread, where the lookahead
// through the mapping of the scan file is faster: blocks of 16K lines
// merged by the calling thread, one at a time, kept the peak at 39.9 MiB
// over 1M lines in place of 102, but took 1.3 times as long with repeated
// names and 1.65 times with distinct ones, every block's reads copying most
// of the scan file.
bool smart_block_sources(RunState& rs, unsigned workers, SmartBlockSources& sources) {
    if (!rs.settings.smart.any() || tuning().line_by_line || rs.index.ems_in_use || workers == 0) return false;
    sources.settings = &rs.settings;
    sources.index = &rs.index;
    sources.records = rs.counters.scan_records;
    sources.scan = &rs.scan_stream;
    sources.output_column = rs.smart.output_column;
    if (sources.records > 0) sources.search = search_view(rs.index, sources.records, keys_fit_prefix(rs.settings));
    return true;
}

}  // namespace


void learn_listing_layout(RunState& rs) {
    if (rs.abort_requested || !rs.settings.smart.any()) return;
    learn_listing(rs.settings, rs.scan_stream);
}

bool records_read_after_sort(const RunState& rs) { return !only_search_arrays_read(rs.settings); }

void search_filenames() {
    RunState& rs = run_state();
    if (rs.abort_requested) return;
    rs.counters.lines_total = count_lines(rs.input_stream, rs.progress());
    if (rs.abort_requested) return;
    // --fit-column reads the input's entries once before the merge.
    if (!rs.abort_requested) rs.smart.output_column = smart_fit_output_column(rs.settings, rs.input_stream, rs.progress());
    if (rs.abort_requested) return;
    rs.progress().stage(5);
    rs.input_stream.rewind();
    rs.scan_stream.rewind();
    rs.progress().phase("Searching filenames\n", "Searching            ");
    // The calling thread reads and writes; the others merge.
    const unsigned threads = platform::threads::available();
    const unsigned workers = threads > 1 ? threads - 1 : 0;
    rs.report.begin(rs.scan_stream, threads);
    BlockSources sources;
    SmartBlockSources smart_sources;
    bool read_found_nothing;
    if (smart_block_sources(rs, workers, smart_sources))
        read_found_nothing = merge_input_in_blocks(
            rs, [&] { return std::make_unique<SmartBlockMerger>(smart_sources); }, workers, smart_block_lines);
    else if (group_sources(rs, workers, sources))
        // A large group of lines at a time, whose searches go through the
        // index and whose comment reads go through the scan file in order
        // (measured against blocks of 2048 lines, each merged by a thread of
        // its own and its comments read one by one: twice as fast on one to
        // four threads, 0.18 against 0.24 s on eight, as fast or faster on
        // fifteen, and 1.33 against 1.67 s there with 10M lines).
        read_found_nothing = merge_input_in_groups(rs, sources, threads);
    else
        read_found_nothing = merge_input_with_lookahead(rs);
    // An ESC or a stopping signal after the last poll: the lines still
    // waiting are dropped with the temporary file.
    rs.progress().stop_requested_now();
    // The read that meets the end of the file counts as a read.
    if (read_found_nothing) ++rs.counters.lines_read;
    if (rs.input_stream.failed())
        abort_with_error(error::disk_failure, rs.input_stream.name(), failed_on(rs.input_stream.name(), rs.input_stream.error()));
    // A scan file cut short where no read met its new end (within the last
    // page of the mapping, say) would have given comments that are gone.
    if (!rs.abort_requested && rs.scan_stream.cut_short()) abort_with_error(error::disk_failure, rs.scan_stream.name());
    // Nor is a result made from a file that another program wrote while the
    // run read it (with other bytes of the same size, say).
    for (const platform::InputFile* file : {&rs.input_stream, &rs.scan_stream})
        if (!rs.abort_requested && file->changed_since_open())
            abort_with_error(error::disk_failure, file->name(), visible_text(file->name()) + ": changed during the run");
    if (!rs.abort_requested) rs.report.finish();
    rs.progress().stage(6);
}

void create_output() {
    RunState& rs = run_state();
    // An ESC or a stopping signal that came after the last poll still stops
    // the run here, before the output file is touched.
    if (rs.progress().stop_requested_now()) return;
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
    if (rs.settings.dry_run) {
        // The whole run but the replace: the result goes with the
        // temporary file, and the report takes its place.
        rs.temp_holds_result = false;
        rs.temp_stream.close();
        rs.temp_stream.remove_created();
        rs.report.put_in_place();
        rs.completed = true;
        show_completion_box(rs.settings.display_type);
        return;
    }
    // The check of the start again: the output may have changed meanwhile.
    if (rs.temp_stream.is_file(output)) abort_with_error(error::output_create, output);
    int error = 0;
    const std::string backup = rs.settings.backup ? output + rs.settings.backup_suffix : std::string();
    const ReplaceCalls calls {[] { run_state().progress().tick(activity::outline); },
                              [] { return platform::signals::received() != 0; },
                              [] {
                                  // Another run's copy in place: ESC and the signals still stop this one.
                                  run_state().progress().tick(activity::outline);
                                  return run_state().progress().stop_requested_now();
                              }};
    ReplaceResult replaced = ReplaceResult::replaced;
    try {
        replaced = replace_output(rs.temp_stream, output, calls, error, backup);
    } catch (const std::bad_alloc&) {
        // Refused before the output changed (the replace takes its memory
        // first): the output as it was, and no temporary file to block the
        // next run.
        rs.temp_holds_result = false;
        throw;
    }
    switch (replaced) {
    case ReplaceResult::replaced: break;
    case ReplaceResult::backup_failed:
        abort_with_error(error::output_create, output,
                         result_kept("the backup " + visible_text(backup) + " could not be made (" +
                                     platform::error_text(error) + "), so " + visible_text(output) + " was left as it was"));
    case ReplaceResult::stopped_before_writing:
        // The output untouched: as ESC before the copy.
        rs.temp_holds_result = false;
        rs.abort_requested = 1;
        return;
    case ReplaceResult::stopped_while_writing:
        // A fifo's reader stopped reading: the result stays, as for error 6.
        rs.abort_requested = 1;
        return;
    // From here on the temporary file holds the whole result, and stays.
    case ReplaceResult::output_not_opened:
        abort_with_error(error::output_create, output, result_kept(failed_on(output, error)));
    case ReplaceResult::temp_failed:
        abort_with_error(error::disk_failure, rs.temp_name, result_kept(failed_on(rs.temp_name, error)));
    case ReplaceResult::output_failed:
        abort_with_error(error::disk_failure, output, result_kept(failed_on(output, error)));
    }
    rs.temp_stream.close();
    rs.report.put_in_place();
    rs.completed = true;
    show_completion_box(rs.settings.display_type);
}

void clean_up() {
    RunState& rs = run_state();
    close_all_streams();
    if (rs.index.ems_in_use) release_expanded(rs.index);
    if (rs.settings.display_type == display_minimal) return;
    console_set_cursor(CursorShape::normal);
    set_blinking(rs.settings.display_type, 1);
    console_set_window(1, 1, 80, 25);
    console_clear();
    restore_text_mode(rs.settings.display_type);
    close_screen();
}

namespace {

// The help, the banner of --version and the phase lines are the output of a
// run that succeeded: one that did not reach its reader fails, as with the
// standard tools (status 1). A fatal message has failed already.
int finish_standard_output(int status) {
    const bool flushed = std::fflush(stdout) == 0;
    const int flush_error = errno;
    if (status != 0 || !std::ferror(stdout)) return status;
    if (flushed)
        std::fputs("jex: write error on standard output\n", stderr);
    else
        std::fprintf(stderr, "jex: write error on standard output: %s\n", std::strerror(flush_error));
    return 1;
}

}  // namespace

void memory_refused_as_fatal_error(const std::function<void()>& phases) {
    try {
        phases();
    } catch (const std::bad_alloc&) {
        abort_with_error(error::out_of_memory, "");
    } catch (const std::exception& e) {
        // What the library refuses beyond memory (a thread the system
        // will not start, a size it cannot hold) is a resource that ran
        // out too: the same numbered end, with the library's reason,
        // never an abort that leaves the terminal raw.
        abort_with_error(error::out_of_memory, "", e.what());
    }
}

int jex_main(int argc, char** argv) {
    platform::standard_streams::open_closed_ones();
    // With no memory at all even the exception would fail: the message goes
    // out at once, before anything else was touched.
    if (!set_aside_memory_for_the_way_out()) {
        report_error(error::out_of_memory, "", "");
        return 1;
    }
    int status = 0;
    try {
        memory_refused_as_fatal_error([&] {
            platform::signals::install();
            platform::keyboard::start();
            run_state().settings.display_type = static_cast<int8_t>(detect_display());
            parse_command_line(argc, argv);
            open_files();
            learn_listing_layout(run_state());
            draw_main_screen(run_state().settings, run_state().abort_requested);
            run_state().index.records_after_sort = records_read_after_sort(run_state());
            build_index(index_phase(run_state()));
            search_filenames();
            create_output();
            clean_up();
        });
    } catch (const FatalError& e) {
        status = report_fatal_error(e);
    } catch (const ProgramExit& e) {
        // The help and --version: nothing of the run is open yet, but a
        // stream that were would be closed as at every end.
        close_all_streams();
        status = e.status;
    } catch (const std::bad_alloc&) {
        // The way out itself found no memory: its message at least.
        report_error(error::out_of_memory, "", "");
        status = 1;
    }
    RunState& rs = run_state();
    if (rs.index.ems_in_use) release_expanded(rs.index);
    platform::keyboard::stop();
    status = finish_standard_output(status);
    if (status == 0 && platform::signals::received() != 0) status = 128 + platform::signals::received();
    // Last, after the screen is given back and everything else is out.
    if (status == 0 && rs.completed && rs.settings.dry_run)
        std::fprintf(stderr, "jex: --dry-run: nothing was replaced; %s is as it was\n",
                     visible_text(rs.settings.output_name).c_str());
    if (status == 0 && rs.completed) give_hints(rs);
    return status;
}
