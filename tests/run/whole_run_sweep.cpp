/*
 * Lays out the current directory, drives one whole run in it with a fault armed, and gathers what
 * the run left behind: exit status, printed text, fault count and remaining files. The phases are
 * called directly, in order from argument parsing to clean-up, between arm() and disarm(). The
 * environment variable, tuning, alarm and output captures belong to the whole process, so runs
 * must follow one another and never overlap.
 */
#include "run/whole_run_sweep.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "core/tuning.h"
#include "index/build_index.h"
#include "index/expanded_store.h"
#include "platform/memory_budget.h"
#include "run/driver.h"
#include "run/run_state.h"
#include "screen/screen_fixture.h"
#include "support/test_support.h"

namespace whole_run_sweep {

using test_support::read_file;
using test_support::write_file;

// After the name come expanded, threads, in_place, smart and long_form_only. The first five rows,
// the short form, already cover both memories, both thread counts, both ways of writing the
// output, and --smart.
const std::vector<Way> ways = {
    {"ConventionalOneThreadRenamed", false, 1, false, false, false},
    {"ConventionalManyThreadsInPlace", false, 4, true, false, false},
    {"ExpandedOneThreadInPlace", true, 1, true, false, false},
    {"ExpandedManyThreadsRenamed", true, 4, false, false, false},
    {"SmartManyThreadsInPlace", false, 4, true, true, false},
    {"ConventionalOneThreadInPlace", false, 1, true, false, true},
    {"ConventionalManyThreadsRenamed", false, 4, false, false, true},
    {"ExpandedOneThreadRenamed", true, 1, false, false, true},
    {"ExpandedManyThreadsInPlace", true, 4, true, false, true},
    {"SmartOneThreadRenamed", false, 1, false, true, true},
    {"SmartExpandedManyThreadsRenamed", true, 4, false, true, true},
};

const std::string old_output = "the old output\r\n";

namespace {

// Scan lines and input lines enough for the passes to go in several chunks
// (of the small size set below) and the main loop in several groups.
std::string scan_file() {
    std::string scan;
    for (int k = 0; k < 120; ++k) {
        char line[96];
        std::snprintf(line, sizeof line, "F%07d ZIP     %5d 03-15-91  Description of entry %d\n", k * 7, k, k);
        scan += line;
    }
    return scan;
}

std::string input_file() {
    std::string input;
    for (int k = 0; k < 200; ++k) {
        char line[64];
        std::snprintf(line, sizeof line, "F%07d ZIP     %5d 03-15-91\n", k * 5, k);
        input += line;
    }
    return input;
}

}  // namespace

Outcome run_once(const Way& way, const std::function<void()>& arm, const std::function<uint64_t()>& disarm) {
    for (const std::string& name : test_support::list_dir(".")) ::unlink(name.c_str());
    write_file("bbs.lst", scan_file());
    write_file("in.txt", input_file());
    write_file("out.txt", old_output);
    ::chmod("out.txt", 0640);
    if (way.in_place) ::link("out.txt", "second.txt");
    RunState& rs = test_support::fresh_run();
    if (way.expanded) ::setenv(platform::memory_budget::size_variable, "484", 1);  // the references alone
    platform::memory_budget::reset();
    // Input lines are 32 bytes, so 200 of them make 6400 bytes, more than twelve chunks of 512.
    // One thread keeps the default chunk size.
    const ScopedTuning tuned(Tuning {.chunk_bytes = way.threads > 1 ? 512u : Tuning {}.chunk_bytes, .threads = way.threads});
    screen_test::ScriptedKeys keys("r");
    std::vector<std::string> args = {"/m", "in.txt", "bbs.lst", "out.txt"};
    if (way.smart) args.insert(args.begin() + 1, "--smart");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A run that hangs fails the test instead of holding up the suite.
    ::alarm(120);
    Outcome o;
    o.status = test_support::exit_status_of([&] {
        memory_refused_as_fatal_error([&] {
            // Armed here, the harness's own allocations are none of the run's.
            arm();
            test_support::parse_args(args);
            open_files();
            rs.index.records_after_sort = records_read_after_sort(rs);
            build_index(index_phase(rs));
            // Noted before the later phases can let go of the index; a fault during the build
            // leaves it false.
            o.expanded = rs.index.ems_in_use;
            search_filenames();
            create_output();
            clean_up();
        });
    });
    ::alarm(0);
    if (o.status < 0) o.status = 0;
    // Counted before the release and the file reading below, so that the harness's own calls stay
    // out of the figure.
    o.calls = disarm();
    if (rs.index.ems_in_use) release_expanded(rs.index);
    o.printed = testing::internal::GetCapturedStdout();
    o.reason = testing::internal::GetCapturedStderr();
    ::unsetenv(platform::memory_budget::size_variable);
    platform::memory_budget::reset();
    for (const std::string& name : test_support::list_dir(".")) o.files[name] = read_file(name);
    return o;
}

// Unset, empty, or starting with 0 means the short form, so "01" is off too; other text turns the
// long form on.
bool long_form() {
    const char* v = std::getenv("JEX_LONG_SWEEP");
    return v != nullptr && *v != '\0' && *v != '0';
}

}  // namespace whole_run_sweep
