// Memory refused at every point of a run: the Nth allocation the run makes
// (operator new, the program's own pages, the expanded pages) is refused,
// for N = 1, 2, 3 ... until a run meets no refusal, on one thread and on
// many, in both memories. Each run ends with the new output, or with error 2
// (error 1 where the references do not fit) and the old output byte for
// byte; no temporary file stays, no run hangs, and the memory reserve's
// handler runs once at the most. make test sweeps five of the ways;
// JEX_LONG_SWEEP=1 sweeps every way.
#include <gtest/gtest.h>

#include <cstdio>
#include <new>
#include <string>

#include "platform/memory_faults.h"
#include "run/fatal.h"
#include "run/whole_run_sweep.h"
#include "support/refused_memory.h"
#include "support/test_support.h"

namespace {

using whole_run_sweep::long_form;
using whole_run_sweep::old_output;
using whole_run_sweep::Outcome;
using whole_run_sweep::Way;

// One run with its Nth allocation refused (nth 0: none), with the reserve
// set aside as the program sets it.
Outcome run_once(const Way& way, uint64_t nth) {
    return whole_run_sweep::run_once(
        way,
        [&] {
            if (!set_aside_memory_for_the_way_out()) throw std::bad_alloc();
            refused_memory::reset();
            if (nth > 0) platform::memory_faults::refuse_nth(nth);
        },
        [] {
            const uint64_t counted = platform::memory_faults::counted();
            platform::memory_faults::reset();
            return counted;
        });
}

class MemorySweep : public testing::TestWithParam<Way> {};

TEST_P(MemorySweep, MemoryRefusedAtEveryPointLosesNothing) {
    const Way& way = GetParam();
    if (way.long_form_only && !long_form()) GTEST_SKIP() << "in the long form only (JEX_LONG_SWEEP=1)";
    test_support::TempDir dir;
    test_support::ScopedChdir here(dir.path());
    const Outcome clean = run_once(way, 0);
    ASSERT_EQ(clean.status, 0) << clean.printed << clean.reason;
    const std::string complete = clean.files.at("out.txt");
    ASSERT_NE(complete, old_output);
    ASSERT_EQ(clean.expanded, way.expanded) << "the index is not where the way puts it";
    int runs = 0;
    int refused = 0;
    for (uint64_t nth = 1;; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        const Outcome o = run_once(way, nth);
        ++runs;
        const bool met = o.calls >= nth;
        const std::string context = o.printed + o.reason;
        EXPECT_LE(refused_memory::handler_runs(), 1u) << "the reserve's handler ran again\n" << context;
        if (o.status == 0) {
            EXPECT_EQ(o.printed.find("JEX Error"), std::string::npos) << context;
            EXPECT_TRUE(o.files.count("out.txt") && o.files.at("out.txt") == complete)
                << "a completed run without the new output\n" << context;
        } else {
            ++refused;
            EXPECT_EQ(o.status, 1) << context;
            EXPECT_TRUE(o.printed.find("\nJEX Error #2: ") != std::string::npos ||
                        o.printed.find("\nJEX Error #1: ") != std::string::npos)
                << "not the memory's error\n" << context;
            EXPECT_TRUE(o.files.count("out.txt") && o.files.at("out.txt") == old_output)
                << "the old output is gone\n" << context;
        }
        EXPECT_EQ(o.files.count("jextemp.$$$"), 0u) << "a temporary file stays\n" << context;
        for (const auto& [name, bytes] : o.files) {
            EXPECT_TRUE(clean.files.count(name)) << "left behind: " << name;
            if (name == "in.txt" || name == "bbs.lst") {
                EXPECT_TRUE(bytes == clean.files.at(name)) << name << " changed";
            }
        }
        if (way.in_place && o.files.count("second.txt")) {
            EXPECT_TRUE(o.files.at("second.txt") == o.files.at("out.txt")) << "the links are two files now";
        }
        if (testing::Test::HasFailure() || !met) break;
    }
    std::printf("[   NOTE   ] %s: %d runs, %d of them ended by the memory's error\n", way.name, runs, refused);
}

INSTANTIATE_TEST_SUITE_P(Ways, MemorySweep, testing::ValuesIn(whole_run_sweep::ways),
                         [](const testing::TestParamInfo<Way>& info) { return std::string(info.param.name); });

}  // namespace
