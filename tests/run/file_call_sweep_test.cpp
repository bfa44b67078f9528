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

#include "platform/system_calls.h"
#include "run/whole_run_sweep.h"
#include "support/test_support.h"

namespace {

using platform::faults::Call;
using whole_run_sweep::long_form;
using whole_run_sweep::old_output;
using whole_run_sweep::Outcome;
using whole_run_sweep::Way;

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

// One run with the Nth call of the kind failing (nth 0: none).
Outcome run_once(const Way& way, Call call, uint64_t nth, bool persistent) {
    return whole_run_sweep::run_once(
        way, [&] { if (nth > 0) platform::faults::make_fail(call, nth, error_of(call), persistent); },
        [&] {
            const uint64_t calls = platform::faults::calls(call);
            platform::faults::reset();
            return calls;
        });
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

INSTANTIATE_TEST_SUITE_P(Ways, FileCallSweep, testing::ValuesIn(whole_run_sweep::ways),
                         [](const testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

}  // namespace
