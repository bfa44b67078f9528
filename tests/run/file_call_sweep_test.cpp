// Every call the run makes on files, made to fail at every point: for each
// kind of call, its Nth call fails, for N = 1, 2, 3 ... until a run meets no
// failure; once only (transient) and from then on (persistent). Each run
// ends with the new output, or with a numbered error and its reason and the
// old output byte for byte; the temporary file stays only holding the whole
// result, and no other file is left. In every way the run goes: both
// memories, one thread and many, renamed over and copied in place, plain
// and --smart. make test runs a short form; JEX_LONG_SWEEP=1 runs every
// way.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/tuning.h"
#include "index/build_index.h"
#include "index/file_chunks.h"
#include "index/expanded_store.h"
#include "platform/memory_budget.h"
#include "platform/system_calls.h"
#include "platform/threads.h"
#include "run/driver.h"
#include "run/run_state.h"
#include "screen/screen_fixture.h"
#include "support/test_support.h"

namespace {

using platform::faults::Call;
using test_support::read_file;
using test_support::write_file;

struct Way {
    const char* name;
    bool expanded;  // the records in expanded memory
    unsigned threads;
    bool in_place;  // the output has a second link: copied in place
    bool smart;
    bool long_form_only;
};

const Way ways[] = {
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

void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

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

const std::string old_output = "the old output\r\n";

const char* const kind_names[] = {"open",  "read",  "positioned_read", "write",  "fsync",      "rename",
                                   "close", "copy",  "map",             "unmap",  "advise",     "fstat",
                                   "stat",  "lstat", "fchmod",          "fchown", "unlink",     "link",      "fcntl",
                                   "list_attributes", "realpath", "access", "sync_range", "open_dir", "read_dir",
                                   "close_dir", "readlink", "reserve_space", "truncate", "lock"};
static_assert(std::size(kind_names) == platform::faults::call_kinds);

// The errno a kind of call fails with, as the system would fail it.
int error_of(Call call) {
    switch (call) {
    case Call::write:
    case Call::reserve_space:
    case Call::copy: return ENOSPC;
    case Call::map: return ENOMEM;
    case Call::open:
    case Call::access: return EACCES;
    case Call::fcntl: return EBADF;
    case Call::unlink:
    case Call::fchmod:
    case Call::fchown: return EPERM;
    case Call::advise: return EINVAL;
    case Call::rename: return EXDEV;
    default: return EIO;
    }
}

struct Outcome {
    int status = 0;
    std::string printed;
    std::string reason;
    std::map<std::string, std::string> files;
    uint64_t calls = 0;  // of the kind that was to fail
    bool expanded = false;  // the index was in expanded memory at the end
};

// One whole run in the current directory, laid out afresh, with the Nth
// call of the kind failing (nth 0: none).
Outcome run_once(const Way& way, Call call, uint64_t nth, bool persistent) {
    for (const std::string& name : test_support::list_dir(".")) ::unlink(name.c_str());
    write_file("bbs.lst", scan_file());
    write_file("in.txt", input_file());
    write_file("out.txt", old_output);
    ::chmod("out.txt", 0640);
    if (way.in_place) ::link("out.txt", "second.txt");
    RunState& rs = test_support::fresh_run();
    if (way.expanded) ::setenv(platform::memory_budget::size_variable, "484", 1);  // the references alone
    platform::memory_budget::reset();
    const ScopedTuning tuned(Tuning {.chunk_bytes = way.threads > 1 ? 512u : Tuning {}.chunk_bytes, .threads = way.threads});
    screen_test::ScriptedKeys keys("r");
    std::vector<std::string> args = {"/m", "in.txt", "bbs.lst", "out.txt"};
    if (way.smart) args.insert(args.begin() + 1, "--smart");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    if (nth > 0) platform::faults::make_fail(call, nth, error_of(call), persistent);
    // A run that hangs fails the test instead of holding up the suite.
    ::alarm(120);
    Outcome o;
    o.status = test_support::exit_status_of([&] {
        test_support::parse_args(args);
        open_files();
        rs.index.records_after_sort = records_read_after_sort(rs);
        build_index(index_phase(rs));
        o.expanded = rs.index.ems_in_use;
        search_filenames();
        create_output();
        clean_up();
    });
    ::alarm(0);
    if (o.status < 0) o.status = 0;
    o.calls = platform::faults::calls(call);
    platform::faults::reset();
    if (rs.index.ems_in_use) release_expanded(rs.index);
    o.printed = testing::internal::GetCapturedStdout();
    o.reason = testing::internal::GetCapturedStderr();
    ::unsetenv(platform::memory_budget::size_variable);
    platform::memory_budget::reset();
    for (const std::string& name : test_support::list_dir(".")) o.files[name] = read_file(name);
    return o;
}

bool long_form() {
    const char* v = std::getenv("JEX_LONG_SWEEP");
    return v != nullptr && *v != '\0' && *v != '0';
}

class FileCallSweep : public testing::TestWithParam<Way> {};

TEST_P(FileCallSweep, EveryCallFailingAtEveryPointLosesNothing) {
    const Way& way = GetParam();
    if (way.long_form_only && !long_form()) GTEST_SKIP() << "in the long form only (JEX_LONG_SWEEP=1)";
    test_support::TempDir dir;
    test_support::ScopedChdir here(dir.path());
    const Outcome clean = run_once(way, Call::open, 0, false);
    ASSERT_EQ(clean.status, 0) << clean.printed << clean.reason;
    const std::string complete = clean.files.at("out.txt");
    ASSERT_NE(complete, old_output);
    ASSERT_EQ(clean.expanded, way.expanded) << "the index is not where the way puts it";
    int runs = 0;
    int failed = 0;
    for (int k = 0; k < platform::faults::call_kinds; ++k) {
        const Call call = static_cast<Call>(k);
        for (bool persistent : {false, true}) {
            for (uint64_t nth = 1;; ++nth) {
                SCOPED_TRACE(std::string(kind_names[k]) + (persistent ? ", every call from call " : ", call ") +
                             std::to_string(nth));
                const Outcome o = run_once(way, call, nth, persistent);
                ++runs;
                const bool met = o.calls >= nth;
                const std::string context = o.printed + o.reason;
                if (o.status == 0) {
                    EXPECT_EQ(o.printed.find("JEX Error"), std::string::npos) << context;
                    EXPECT_TRUE(o.files.count("out.txt") && o.files.at("out.txt") == complete)
                        << "a completed run without the new output\n" << context;
                } else {
                    ++failed;
                    const int number = o.status + 1;
                    const std::string shown = "\nJEX Error #" + std::to_string(number) + ": ";
                    EXPECT_TRUE(o.printed.find(shown) != std::string::npos ||
                                (o.status == 1 && o.printed.find("\nJEX Error #1: ") != std::string::npos))
                        << "status " << o.status << " without its numbered message\n" << context;
                    EXPECT_EQ(o.reason.rfind("jex: ", 0), 0u) << "a message without its reason\n" << context;
                    // Once the copy in place has written the output, the old
                    // bytes are gone whatever fails after; the result is kept.
                    const bool writing_began =
                        way.in_place && o.printed.find("\nJEX Error #11: Disk read/write faliure: out.txt\n") !=
                                            std::string::npos;
                    EXPECT_TRUE(o.files.count("out.txt") && (o.files.at("out.txt") == old_output || writing_began))
                        << "the old output is gone\n" << context;
                    // The result was complete when the output was to take it:
                    // it must not be lost.
                    if (o.printed.find("Creating output") != std::string::npos) {
                        EXPECT_TRUE(o.files.count("jextemp.$$$")) << "the result is lost\n" << context;
                    }
                }
                if (o.files.count("jextemp.$$$")) {
                    EXPECT_TRUE(o.files.at("jextemp.$$$") == complete) << "an incomplete temporary file stays\n" << context;
                }
                if (way.in_place && o.files.count("second.txt")) {
                    EXPECT_TRUE(o.files.at("second.txt") == o.files.at("out.txt")) << "the links are two files now";
                }
                for (const auto& [name, bytes] : o.files) {
                    EXPECT_TRUE(clean.files.count(name) || name == "jextemp.$$$") << "left behind: " << name;
                    if (name == "in.txt" || name == "bbs.lst") {
                        EXPECT_TRUE(bytes == clean.files.at(name)) << name << " changed";
                    }
                }
                struct stat st {};
                EXPECT_EQ(::stat("out.txt", &st), 0);
                EXPECT_EQ(st.st_mode & 07777, 0640u) << "the output's mode";
                if (testing::Test::HasFailure() || !met) break;
            }
            if (testing::Test::HasFailure()) return;
        }
    }
    std::printf("[   NOTE   ] %s: %d runs, %d of them ended by a numbered error\n", way.name, runs, failed);
}

INSTANTIATE_TEST_SUITE_P(Ways, FileCallSweep, testing::ValuesIn(ways),
                         [](const testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

}  // namespace
