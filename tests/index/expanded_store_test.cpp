// The index held in expanded-memory pages: the page layout of the load, the
// two windows, the release, the manager's failures and the choice between
// the conventional heap and expanded memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "index/build_index.h"
#include "index/count_lines.h"
#include "index/lookup.h"
#include "index/conventional_store.h"
#include "index/expanded_store.h"
#include "index/storage.h"
#include "platform/ems.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/memory_budget.h"
#include "platform/signals.h"
#include "run/driver.h"
#include "run/fatal.h"
#include "run/run_state.h"
#include "screen/spinner.h"
#include "support/test_support.h"

namespace {

namespace ems = platform::ems;

constexpr uint32_t page_size = 16384;

uint32_t page_of(RecordRef ref) { return ref >> 16; }
uint32_t offset_of(RecordRef ref) { return ref & 0xFFFF; }

// Eight-character names that sort in the order they are made.
std::string name8(int k) {
    char text[16];
    std::snprintf(text, sizeof text, "K%07d", k);
    return text;
}

// The key that the load makes of it.
std::string key8(int k) {
    std::string key = name8(k);
    key[0] = 'k';
    return key;
}

class ExpandedStore : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        ::unsetenv(platform::memory_budget::size_variable);
        ::unsetenv(ems::size_variable);
        fresh_run();
    }

    void TearDown() override {
        reset_run_state();
        ::unsetenv(platform::memory_budget::size_variable);
        ::unsetenv(ems::size_variable);
    }

    // A fresh run state with the settings as the command line leaves them
    // (offsets 0-based), minimal display, and the temporary file in the
    // test's own directory.
    void fresh_run() {
        RunState& rs = test_support::fresh_run();
        platform::keyboard::reset();
        platform::signals::reset();
        rs.settings.display_type = 0;
        rs.settings.scan_name_offset = 0;
        rs.temp_name = dir_.file("jextemp.$$$");
    }

    void set_environment(const char* name, const std::string& value) {
        ::setenv(name, value.c_str(), 1);
        platform::memory_budget::reset();
        ems::reset();
    }

    void open_scan(const std::string& text) {
        test_support::write_file(dir_.file("scan.lst"), text);
        ASSERT_TRUE(run_state().scan_stream.open(dir_.file("scan.lst"), true));
    }

    uint64_t index_size() const {
        const RunState& rs = run_state();
        return static_cast<uint64_t>(rs.counters.scan_records) * (rs.settings.scan_name_length + 6);
    }

    // Runs a phase with its standard output captured; a fatal error's exit
    // status lands in status (-1 when the phase returned).
    std::string captured(const std::function<void()>& phase, int& status) {
        status = -1;
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        status = test_support::exit_status_of([&] {
            phase();
        });
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    // The first steps of the index phase, then the load into expanded
    // memory, so that the references stay in load order.
    void load_into_expanded() {
        int status = 0;
        captured(
            [&] {
                RunState& rs = run_state();
                rs.counters.scan_records = count_lines(rs.scan_stream, run_state().progress());
                ASSERT_TRUE(reserve_record_refs(run_state().index, rs.counters.scan_records));
                load_expanded(index_phase(run_state()), index_size());
            },
            status);
        ASSERT_EQ(status, -1);
        ASSERT_TRUE(run_state().index.ems_in_use);
    }

    // The whole index phase; returns the exit status of a fatal error, -1
    // when the phase completed.
    int build(std::string* output = nullptr) {
        int status = 0;
        std::string text = captured([] { build_index(index_phase(run_state())); }, status);
        if (output != nullptr) *output = text;
        return status;
    }

    // JEX_CONVENTIONAL just large enough for the references of a scan file
    // of this many lines, each ending with a line feed.
    void heap_for_refs_only(uint32_t lines) {
        set_environment(platform::memory_budget::size_variable, std::to_string(4 * (uint64_t {lines} + 1)));
    }

    test_support::TempDir dir_;
};

// ---------------------------------------------------------------- layout

struct LayoutCase {
    const char* label;
    int16_t name_length;
    bool strip_spaces;
    uint32_t slot_size;
    uint32_t slots_in_page_0;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.label; }

class PageLayout : public ExpandedStore, public ::testing::WithParamInterface<LayoutCase> {};

// With slots of one size the first page holds exactly as many slots as the
// packing rule lets it; the next slot opens page 1 at offset 0.
TEST_P(PageLayout, FillsThePageAndOpensTheNextAtOffsetZero) {
    const LayoutCase& c = GetParam();
    RunState& rs = run_state();
    rs.settings.scan_name_length = c.name_length;
    rs.settings.strip_spaces = c.strip_spaces;
    const int lines = static_cast<int>(c.slots_in_page_0) + 5;
    std::string scan;
    std::vector<uint64_t> line_offsets;
    for (int k = 0; k < lines; ++k) {
        line_offsets.push_back(scan.size());
        scan += name8(k) + ".ZIP  comment " + std::to_string(k) + "\r\n";
    }
    open_scan(scan);
    load_into_expanded();
    ASSERT_EQ(rs.counters.scan_records, static_cast<uint32_t>(lines));
    const auto& refs = rs.index.record_refs;
    const uint32_t last = c.slots_in_page_0 - 1;
    EXPECT_EQ(refs[last], (c.slots_in_page_0 - 1) * c.slot_size) << c.label;
    EXPECT_EQ(refs[last + 1], 0x00010000u) << c.label;
    for (uint32_t k = 0; k <= last; ++k) ASSERT_EQ(refs[k], k * c.slot_size) << "record " << k;
    // The records read back through the window.
    for (uint32_t k : {0u, last, last + 1, static_cast<uint32_t>(lines - 1)}) {
        IndexRecord r = map_record(run_state().index, refs[k]);
        EXPECT_EQ(r.line_offset(), static_cast<int32_t>(line_offsets[k])) << "record " << k;
        std::string key = key8(static_cast<int>(k));
        if (c.strip_spaces) key += ".zipcomment" + std::to_string(k);
        EXPECT_EQ(std::string(r.key()), key) << "record " << k;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Slots, PageLayout,
    ::testing::Values(
        // 8-character keys: the 1170th record at 16366 of page 0, the 1171st
        // at 0x00010000.
        LayoutCase {"14-byte slots", 8, false, 14, 1170},
        // Slots of 256 bytes: 63 a page, the room for a 64th stays empty.
        LayoutCase {"256-byte slots", 250, true, 256, 63}),
    [](const auto& info) { return info.param.slot_size == 14 ? std::string("Bytes14") : std::string("Bytes256"); });

// A slot longer than the one before it that would reach past the page's
// end starts the next page; no slot ever leaves its page.
TEST_F(ExpandedStore, LongerSlotThatWouldCrossThePageEndStartsTheNextPage) {
    // One-character keys (slots of 7): after 2339 of them the offset is
    // 16373, where the rule for slots of 7 keeps the page open; a slot of 14
    // there would end at 16387.
    std::string scan;
    for (int k = 0; k < 2339; ++k) scan += "A\n";
    scan += "LONGNAME.ZIP\n";
    scan += "B\n";
    open_scan(scan);
    load_into_expanded();
    const auto& refs = run_state().index.record_refs;
    ASSERT_EQ(run_state().counters.scan_records, 2341u);
    EXPECT_EQ(refs[2338], 2338u * 7);
    EXPECT_EQ(refs[2339], 0x00010000u);
    EXPECT_STREQ(map_record(run_state().index, refs[2339]).key(), "longname");
    EXPECT_EQ(refs[2340], 0x00010000u + 14);
}

// Mixed key lengths over many pages: every record loads, lies wholly in one
// allocated page, and reads back as written.
TEST_F(ExpandedStore, MixedSlotsStayInsideTheAllocatedPages) {
    std::mt19937 random(7);
    std::string scan;
    std::vector<std::string> keys;
    std::vector<uint64_t> offsets;
    for (int k = 0; k < 20000; ++k) {
        // Runs of short names broken by long ones: the worst case for the
        // packing rule that predicts a slot from the size of the last one.
        size_t length = (k % 50 < 45) ? 1 + random() % 2 : 8;
        std::string name;
        for (size_t i = 0; i < length; ++i) name += static_cast<char>('a' + random() % 26);
        offsets.push_back(scan.size());
        keys.push_back(name);
        scan += name + ".txt x\n";
    }
    open_scan(scan);
    load_into_expanded();
    const RunState& rs = run_state();
    ASSERT_EQ(rs.counters.scan_records, keys.size());
    const uint32_t pages = ems::allocated_pages();
    EXPECT_EQ(pages, expanded_pages_requested(run_state().settings, index_size()));
    for (size_t k = 0; k < keys.size(); ++k) {
        RecordRef ref = rs.index.record_refs[k];
        ASSERT_LT(page_of(ref), pages) << "record " << k;
        ASSERT_LE(offset_of(ref) + keys[k].size() + 6, page_size) << "record " << k;
        IndexRecord r = map_record(run_state().index, ref);
        ASSERT_STREQ(r.key(), keys[k].c_str()) << "record " << k;
        ASSERT_EQ(r.line_offset(), static_cast<int32_t>(offsets[k])) << "record " << k;
    }
}

// Slots of 256 bytes leave 256 bytes of every page empty, so 700 records
// need 12 pages although their full size is just under 11 pages: the
// request counts whole pages of slots.
TEST_F(ExpandedStore, RequestCoversTheRoomLeftAtTheEndOfEachPage) {
    RunState& rs = run_state();
    rs.settings.scan_name_length = 250;
    rs.settings.strip_spaces = 1;
    std::string scan;
    for (int k = 0; k < 700; ++k) scan += "F" + std::to_string(k) + "\n";
    open_scan(scan);
    load_into_expanded();
    EXPECT_EQ(ems::allocated_pages(), 12u);
    EXPECT_EQ(rs.counters.scan_records, 700u);
    EXPECT_EQ(rs.index.record_refs[699], (11u << 16) + (699 - 11 * 63) * 256);
    EXPECT_STREQ(map_record(run_state().index, rs.index.record_refs[699]).key(), "f699");
}

// ---------------------------------------------------------------- windows

class Windows : public ExpandedStore {
protected:
    // Three pages of 8-character keys, loaded in order.
    void SetUp() override {
        ExpandedStore::SetUp();
        std::string scan;
        for (int k = 0; k < 3000; ++k) scan += name8(k) + ".ZIP\n";
        open_scan(scan);
        load_into_expanded();
    }
    RecordRef ref(size_t k) const { return run_state().index.record_refs[k]; }
    uint64_t maps() const { return ems::calls().map_handle_page; }
};

TEST_F(Windows, FirstAccessAfterTheLoadAlwaysMaps) {
    // The load ended in page 2 with that page in window 0, but did not note
    // it: the first access maps even that page.
    ASSERT_EQ(page_of(ref(2999)), 2u);
    EXPECT_EQ(run_state().index.window_page[0], -1);
    EXPECT_EQ(run_state().index.window_page[1], -1);
    const uint64_t before = maps();
    EXPECT_STREQ(map_record(run_state().index, ref(2999)).key(), "k0002999");
    EXPECT_EQ(maps(), before + 1);
}

TEST_F(Windows, TwoRecordsInOnePageCostAtMostOneMapping) {
    const uint64_t before = maps();
    EXPECT_STREQ(map_record(run_state().index, ref(1200)).key(), "k0001200");
    EXPECT_STREQ(map_record(run_state().index, ref(1300)).key(), "k0001300");
    EXPECT_EQ(maps(), before + 1);
    EXPECT_STREQ(map_record(run_state().index, ref(5)).key(), "k0000005");  // another page
    EXPECT_EQ(maps(), before + 2);
}

TEST_F(Windows, BothWindowsCanShowOnePage) {
    const uint64_t before = maps();
    IndexRecord record = map_record(run_state().index, ref(10));
    IndexRecord pivot = map_pivot(run_state().index, ref(20));
    EXPECT_EQ(maps(), before + 2);  // window 1 gets the page as well
    EXPECT_STREQ(record.key(), "k0000010");
    EXPECT_STREQ(pivot.key(), "k0000020");
    // Both windows show the same page's bytes, not copies.
    const ems::PageFrame* frame = run_state().index.page_frame;
    EXPECT_EQ(frame->window[0], frame->window[1]);
}

TEST_F(Windows, PivotStaysValidWhileWindowZeroMoves) {
    IndexRecord pivot = map_pivot(run_state().index, ref(100));
    for (int k : {1500, 2500, 10, 2999}) EXPECT_STREQ(map_record(run_state().index, ref(static_cast<size_t>(k))).key(), key8(k).c_str());
    EXPECT_STREQ(pivot.key(), "k0000100");
    const uint64_t before = maps();
    map_pivot(run_state().index, ref(200));  // still page 0 in window 1
    EXPECT_EQ(maps(), before);
}

// The sort and the lookups over records in expanded memory.
TEST_F(ExpandedStore, SortAndLookupWorkThroughTheWindows) {
    std::string scan;
    for (int k = 2999; k >= 0; --k) scan += name8(k * 7 % 3000) + ".ZIP\n";
    open_scan(scan);
    heap_for_refs_only(3000);
    ASSERT_EQ(build(), -1);
    ASSERT_TRUE(run_state().index.ems_in_use);
    for (int k : {0, 1, 1169, 1170, 2999}) EXPECT_STREQ(test_support::nearest_in_run(key8(k).c_str()).key(), key8(k).c_str());
}

// Keys that share their first eight bytes make the sort and the search read
// the records themselves; with the fixed frame a record read after its
// window moved would show another page, so the order and the lookups hold
// only when every reader keeps to the windows' rules.
TEST_F(ExpandedStore, SortAndLookupKeepToTheWindowsOfAFixedFrame) {
    RunState& rs = run_state();
    rs.settings.scan_name_length = 16;
    std::mt19937 random(3);
    std::vector<std::string> keys;
    std::string scan;
    for (int k = 0; k < 3000; ++k) {
        std::string key = "commonpr";
        const size_t extra = random() % 9;
        for (size_t i = 0; i < extra; ++i) key += static_cast<char>('a' + random() % 4);
        keys.push_back(key);
        scan += key + ".zip\n";
    }
    open_scan(scan);
    heap_for_refs_only(3000);
    ems::use_fixed_frame();
    ASSERT_EQ(build(), -1);
    ASSERT_TRUE(rs.index.ems_in_use);
    ASSERT_EQ(rs.counters.scan_records, keys.size());
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    for (size_t k = 0; k < sorted.size(); ++k)
        ASSERT_EQ(map_record(run_state().index, rs.index.record_refs[k]).key(), sorted[k]) << "entry " << k;
    for (const std::string& key : keys) ASSERT_STREQ(test_support::nearest_in_run(key.c_str()).key(), key.c_str());
}

// ---------------------------------------------------------------- no manager

TEST_F(ExpandedStore, ConventionalIndexCallsNoManagerFunction) {
    std::string scan;
    for (int k = 0; k < 3000; ++k) scan += name8(k) + ".ZIP\n";
    open_scan(scan);
    ASSERT_EQ(build(), -1);
    const ScanIndex& index = run_state().index;
    ASSERT_FALSE(index.ems_in_use);
    RecordRef r = index.record_refs[1500];
    EXPECT_EQ(map_record(run_state().index, r).slot, index.records_block.get() + r);
    EXPECT_EQ(map_pivot(run_state().index, r).slot, index.records_block.get() + r);
    EXPECT_STREQ(test_support::nearest_in_run("k0002000").key(), "k0002000");
    release_expanded(run_state().index);
    EXPECT_EQ(ems::calls().all, 0u);
}

// ---------------------------------------------------------------- release

TEST_F(ExpandedStore, EscDuringTheLoadStillGivesThePagesBack) {
    std::string scan;
    for (int k = 0; k < 3000; ++k) scan += name8(k) + ".ZIP\n";
    open_scan(scan);
    heap_for_refs_only(3000);
    // The keyboard: a pipe on standard input.
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const int saved_stdin = ::dup(0);
    ASSERT_GE(saved_stdin, 0);
    ::dup2(pipe_fds[0], 0);
    ::close(pipe_fds[0]);
    int status = 0;
    captured(
        [&] {
            RunState& rs = run_state();
            rs.counters.scan_records = count_lines(rs.scan_stream, run_state().progress());
            ASSERT_FALSE(rs.abort_requested);
            ASSERT_TRUE(reserve_record_refs(run_state().index, rs.counters.scan_records));
            ASSERT_FALSE(conventional_fits(index_size()));
            ASSERT_TRUE(expanded_fits(run_state().settings, index_size()));
            // ESC arrives once the load has begun.
            ASSERT_EQ(::write(pipe_fds[1], "\x1b", 1), 1);
            run_state().stop.restart();
            load_expanded(index_phase(run_state()), index_size());
        },
        status);
    ::dup2(saved_stdin, 0);
    ::close(saved_stdin);
    ::close(pipe_fds[1]);
    platform::keyboard::reset();
    ASSERT_EQ(status, -1);
    RunState& rs = run_state();
    ASSERT_TRUE(rs.abort_requested);
    EXPECT_EQ(rs.counters.scan_records, 0u);
    EXPECT_TRUE(rs.index.ems_in_use);
    EXPECT_EQ(ems::allocated_pages(), 3u);  // held until the clean-up
    clean_up();
    EXPECT_EQ(ems::allocated_pages(), 0u);
    EXPECT_EQ(ems::calls().deallocate_pages, 1u);
    // The driver releases again after every path; the pages go back once.
    release_expanded(run_state().index);
    EXPECT_EQ(ems::calls().deallocate_pages, 1u);
}

// The driver gives the pages back once, whichever way the run ends after
// the load: through the clean-up, or through a fatal error, which does not
// pass the clean-up.
struct RunEnd {
    const char* label;
    const char* output_name;
    int status;
};

void PrintTo(const RunEnd& c, std::ostream* os) { *os << c.label; }

class DriverRelease : public ExpandedStore, public ::testing::WithParamInterface<RunEnd> {};

TEST_P(DriverRelease, GivesThePagesBackOnce) {
    const RunEnd& c = GetParam();
    std::string scan;
    std::string input;
    for (int k = 0; k < 3000; ++k) scan += name8(k) + ".ZIP\n";
    for (int k = 0; k < 3000; k += 7) input += name8(k) + " ZIP\n";
    test_support::write_file(dir_.file("scan.lst"), scan);
    test_support::write_file(dir_.file("in.txt"), input);
    heap_for_refs_only(3000);
    reset_run_state();
    test_support::ScopedChdir here(dir_.path());
    // The fatal error comes after the load: the temporary file cannot be
    // flushed to disk before the replace.
    if (c.status != 0) platform::faults::make_fail(platform::faults::Call::fsync, 1, EIO);
    std::vector<std::string> args = {"jex", "/m", "in.txt", "scan.lst", c.output_name};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    const int status = jex_main(static_cast<int>(args.size()), argv.data());
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, c.status) << output;
    EXPECT_TRUE(run_state().index.ems_in_use) << output;
    EXPECT_EQ(ems::calls().allocate_pages, 1u);
    EXPECT_EQ(ems::calls().deallocate_pages, 1u);
    EXPECT_EQ(ems::allocated_pages(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Ends, DriverRelease,
                         ::testing::Values(RunEnd {"completed run", "out.txt", 0},
                                           // Error 11 at the replace.
                                           RunEnd {"fatal error after the load", "out.txt", 10}),
                         [](const auto& info) { return std::string(info.param.status == 0 ? "Completed" : "FatalError"); });

// ---------------------------------------------------------------- failures

struct FailureCase {
    const char* label;
    ems::Function function;
    uint64_t allocations_tried;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class ManagerFailure : public ExpandedStore, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ManagerFailure, StopsTheRunWithError12HoldingNoPages) {
    const FailureCase& c = GetParam();
    std::string scan;
    for (int k = 0; k < 100; ++k) scan += name8(k) + ".ZIP\n";
    open_scan(scan);
    heap_for_refs_only(100);
    ems::make_fail(c.function);
    std::string output;
    EXPECT_EQ(build(&output), 11) << c.label;
    EXPECT_NE(output.find("JEX Error #12: Expanded memory corrupt\n\n"), std::string::npos) << output;
    EXPECT_EQ(ems::calls().allocate_pages, c.allocations_tried);
    EXPECT_EQ(ems::allocated_pages(), 0u);
    EXPECT_FALSE(run_state().index.ems_handle_held);
    EXPECT_FALSE(run_state().index.ems_in_use);
}

INSTANTIATE_TEST_SUITE_P(
    Functions, ManagerFailure,
    ::testing::Values(FailureCase {"get status", ems::Function::get_status, 0},
                      FailureCase {"page frame", ems::Function::get_page_frame_address, 0},
                      FailureCase {"allocate", ems::Function::allocate_pages, 1}),
    [](const auto& info) {
        switch (info.param.function) {
        case ems::Function::get_status: return std::string("GetStatus");
        case ems::Function::get_page_frame_address: return std::string("GetPageFrameAddress");
        default: return std::string("AllocatePages");
        }
    });

// ---------------------------------------------------------------- choice

enum class Outcome { conventional, expanded, error1, error2 };

struct ChoiceCase {
    const char* label;
    // 100 lines of 8-character keys: count 101, references 404 bytes,
    // records 1414 bytes, one page.
    const char* conventional;  // JEX_CONVENTIONAL, nullptr: unset
    const char* expanded;      // JEX_EMS, nullptr: unset
    int16_t ems_limit;
    Outcome outcome;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.label; }

class MemoryChoice : public ExpandedStore, public ::testing::WithParamInterface<ChoiceCase> {};

TEST_P(MemoryChoice, TakesTheFirstMemoryThatFits) {
    const ChoiceCase& c = GetParam();
    std::string scan;
    for (int k = 0; k < 100; ++k) scan += name8(k) + ".ZIP\n";
    open_scan(scan);
    if (c.conventional != nullptr) ::setenv(platform::memory_budget::size_variable, c.conventional, 1);
    if (c.expanded != nullptr) ::setenv(ems::size_variable, c.expanded, 1);
    platform::memory_budget::reset();
    ems::reset();
    run_state().settings.ems_limit = c.ems_limit;
    std::string output;
    const int status = build(&output);
    const ScanIndex& index = run_state().index;
    switch (c.outcome) {
    case Outcome::conventional:
        ASSERT_EQ(status, -1) << output;
        EXPECT_FALSE(index.ems_in_use);
        EXPECT_EQ(run_state().counters.scan_records, 100u);
        break;
    case Outcome::expanded:
        ASSERT_EQ(status, -1) << output;
        EXPECT_TRUE(index.ems_in_use);
        EXPECT_EQ(ems::allocated_pages(), 1u);
        EXPECT_EQ(run_state().counters.scan_records, 100u);
        break;
    case Outcome::error1:
        EXPECT_EQ(status, 1);
        EXPECT_NE(output.find("JEX Error #1: Scan file too large\n"), std::string::npos) << output;
        EXPECT_EQ(ems::calls().all, 0u);
        break;
    case Outcome::error2:
        EXPECT_EQ(status, 1);
        EXPECT_NE(output.find("JEX Error #2: Insufficient core/expanded memory\n"), std::string::npos) << output;
        EXPECT_EQ(ems::calls().allocate_pages, 0u);
        break;
    }
    // No manager, or expanded memory forbidden: not a single call.
    if ((c.expanded != nullptr && std::strcmp(c.expanded, "0") == 0) || c.ems_limit == 0) {
        EXPECT_EQ(ems::calls().all, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, MemoryChoice,
    ::testing::Values(
        ChoiceCase {"unset heap", nullptr, nullptr, -1, Outcome::conventional},
        ChoiceCase {"heap one short of the references", "403", nullptr, -1, Outcome::error1},
        ChoiceCase {"heap just the references", "404", nullptr, -1, Outcome::expanded},
        // The free figure must exceed the records' size.
        ChoiceCase {"free figure equal to the records", "1818", nullptr, -1, Outcome::expanded},
        ChoiceCase {"free figure one above the records", "1819", nullptr, -1, Outcome::conventional},
        ChoiceCase {"heap in K", "1K", nullptr, -1, Outcome::expanded},
        ChoiceCase {"heap not a size counts as unset", "1k", nullptr, -1, Outcome::conventional},
        ChoiceCase {"no manager", "404", "0", -1, Outcome::error2},
        ChoiceCase {"manager with exactly one page", "404", "16K", -1, Outcome::expanded},
        ChoiceCase {"manager one byte short of a page", "404", "16383", -1, Outcome::error2},
        ChoiceCase {"manager size not a size: default", "404", "lots", -1, Outcome::expanded},
        ChoiceCase {"ems=0 never uses expanded memory", "404", nullptr, 0, Outcome::error2},
        ChoiceCase {"ems limit of one page", "404", nullptr, 16, Outcome::expanded},
        ChoiceCase {"ems limit below one page", "404", nullptr, 15, Outcome::error2},
        ChoiceCase {"negative ems means no limit", "404", nullptr, -5, Outcome::expanded}),
    [](const auto& info) {
        std::string name;
        for (const char* p = info.param.label; *p != '\0'; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

// The page request grows with the count, and /ems=N bounds it in K.
TEST_F(ExpandedStore, EmsLimitCountsSixteenKForEveryPageRequested) {
    std::string scan;
    for (int k = 0; k < 2400; ++k) scan += name8(k) + ".ZIP\n";  // count 2401: 3 pages of 1169
    open_scan(scan);
    heap_for_refs_only(2400);
    run_state().settings.ems_limit = 47;
    EXPECT_EQ(build(), 1);
    fresh_run();
    open_scan(scan);
    heap_for_refs_only(2400);
    run_state().settings.ems_limit = 48;
    EXPECT_EQ(build(), -1);
    EXPECT_EQ(ems::allocated_pages(), 3u);
}

}  // namespace
