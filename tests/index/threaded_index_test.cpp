// The index phases on several threads against the same phases on one: the
// counts, the records in index order, the sort's report and the search's
// arrays must come out the same, for generated listings cut into many small
// chunks, whatever the number of threads.
#include <optional>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <random>
#include <sched.h>
#include <string>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "core/tuning.h"
#include "index/build_index.h"
#include "index/conventional_store.h"
#include "index/count_lines.h"
#include "index/expanded_store.h"
#include "index/file_chunks.h"
#include "index/sort.h"
#include "index/storage.h"
#include "platform/ems.h"
#include "platform/memory_budget.h"
#include "platform/signals.h"
#include "platform/threads.h"
#include "run/fatal.h"
#include "run/run_state.h"
#include "support/test_support.h"

namespace {

using test_support::TempDir;

// Small chunks and sort tasks, so that little listings take the threaded
// paths through many pieces; everything back to the defaults afterwards.
class Threaded : public testing::Test {
protected:
    void use(unsigned threads) {
        tuned_.reset();
        tuned_.emplace(Tuning {.chunk_bytes = chunk, .sort_task_size = 8, .threads = threads});
    }
    void TearDown() override {
        tuned_.reset();
        conventional_heap(nullptr);
    }
    std::optional<ScopedTuning> tuned_;
    // The heap the index may take (nullptr: the default); the expanded
    // manager starts afresh with it.
    static void conventional_heap(const std::string* bytes) {
        if (bytes != nullptr)
            ::setenv(platform::memory_budget::size_variable, bytes->c_str(), 1);
        else
            ::unsetenv(platform::memory_budget::size_variable);
        platform::memory_budget::reset();
        platform::ems::reset();
    }
    // A heap that takes the references of the listing and nothing more:
    // its records go to expanded memory.
    static std::string refs_only(const std::string& path) {
        const ScopedTuning one_thread(Tuning {.threads = 1});
        test_support::fresh_run();
        platform::InputFile f;
        EXPECT_TRUE(f.open(path, true));
        testing::internal::CaptureStdout();
        const uint64_t counted = count_lines(f, run_state().progress());
        testing::internal::GetCapturedStdout();
        return std::to_string(4 * (counted + 1));
    }
    uint64_t chunk = 301;
};

// A listing of invented lines: filenames with duplicates and shared
// prefixes, mixed case, names longer than eight characters, leading spaces,
// empty lines, tabs, lines longer than a read (and than a reader's buffer),
// CR LF and LF ends, and the end of the file in its several forms.
std::string listing(unsigned seed, int lines, int last_form) {
    std::mt19937 random(seed);
    const char* const names[] = {"ALPHA", "alpha", "alphabet", "BETA.ZIP", "b", "gamma1", "GAMMA10", "zz",
                                 "abcdefghijk", "abcdefghijz", "m", "m.txt", "Q_1"};
    std::string out;
    for (int k = 0; k < lines; ++k) {
        const unsigned kind = random() % 20;
        std::string line;
        if (kind == 0) {
            line = "";
        } else if (kind == 1) {
            line = " " + std::string(names[random() % 13]) + "  leading space";
        } else if (kind == 2) {
            line = "\t" + std::string(names[random() % 13]) + "\tafter a tab";
        } else if (kind == 3) {
            line = std::string(names[random() % 13]) + std::string(240 + random() % 40, 'x');
        } else if (kind == 4 && random() % 8 == 0) {
            line = std::string(names[random() % 13]) + std::string(70000 + random() % 5000, 'y');
        } else {
            line = std::string(names[random() % 13]) + std::to_string(random() % 50);
            line.resize(14 + random() % 10, ' ');
            line += "a comment " + std::to_string(k);
        }
        out += line + (random() % 3 == 0 ? "\n" : "\r\n");
    }
    switch (last_form) {
    case 1: out += "LAST.ZIP no line feed"; break;
    case 2: out += "\x1A"; break;
    case 3: out += "tail.arj then the end mark\n\x1A"; break;
    default: break;
    }
    return out;
}

using Records = std::vector<std::pair<std::string, int>>;  // key and offset

Records records_in_index_order() {
    const RunState& rs = run_state();
    Records out;
    for (uint32_t k = 0; k < rs.counters.scan_records; ++k) {
        IndexRecord r = map_record(run_state().index, rs.index.record_refs[k]);
        out.emplace_back(r.key(), r.line_offset());
    }
    return out;
}

std::string repeated(const std::string& text, size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (size_t k = 0; k < times; ++k) out += text;
    return out;
}

struct Built {
    uint32_t counted = 0;
    Records records;  // in index order
    SortReport report;
    std::vector<uint64_t> search_tree;
    std::vector<uint64_t> sorted_prefixes;
    std::string printed;
};

// fixed_frame: expanded memory's windows show only the page mapped last.
Built build_index_with(const TempDir& dir, const std::vector<std::string>& options, bool fixed_frame = false) {
    test_support::ScopedChdir in_dir(dir.path());
    RunState& rs = test_support::fresh_run();
    // The fresh run starts the manager afresh: the frame is set after it.
    if (fixed_frame) platform::ems::use_fixed_frame();
    std::vector<std::string> args = {"in.txt", "scan.lst"};
    args.insert(args.end(), options.begin(), options.end());
    test_support::parse_args(args);
    EXPECT_TRUE(rs.scan_stream.open("scan.lst", true));
    Built b;
    testing::internal::CaptureStdout();
    b.counted = count_lines(rs.scan_stream, run_state().progress());
    EXPECT_TRUE(rs.scan_stream.eof());
    const int status = test_support::exit_status_of([&] { build_index(index_phase(run_state())); });
    b.printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, -1) << b.printed;
    b.records = records_in_index_order();
    b.report = last_sort_report();
    b.search_tree = rs.index.search_tree;
    b.sorted_prefixes.assign(rs.index.sorted_prefixes.begin(), rs.index.sorted_prefixes.end());
    return b;
}

void expect_same(const Built& one, const Built& many, const std::string& what) {
    EXPECT_EQ(many.counted, one.counted) << what;
    EXPECT_EQ(many.printed, one.printed) << what;
    ASSERT_EQ(many.records.size(), one.records.size()) << what;
    for (size_t k = 0; k < one.records.size(); ++k)
        ASSERT_EQ(many.records[k], one.records[k]) << what << ", entry " << k;
    EXPECT_EQ(many.report.comparisons, one.report.comparisons) << what;
    EXPECT_EQ(many.report.restarts, one.report.restarts) << what;
    EXPECT_EQ(many.report.deepest, one.report.deepest) << what;
    EXPECT_EQ(many.report.bounded_fallback, one.report.bounded_fallback) << what;
    EXPECT_TRUE(many.search_tree == one.search_tree) << what;
    EXPECT_TRUE(many.sorted_prefixes == one.sorted_prefixes) << what;
}

TEST_F(Threaded, IndexAgreesWithOneThreadOnGeneratedListings) {
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"/c"}, {"/s"}, {"/fls=12"}, {"/fls=12", "/s", "/c"}, {"/fos=3", "/fls=4"}};
    // Conventional memory, expanded memory, and expanded memory whose
    // windows show only the page mapped last.
    // What one thread builds in conventional memory, by end form and option
    // set: expanded memory holds the same records in the same order.
    std::map<std::pair<int, size_t>, Records> conventional;
    for (int storage = 0; storage < 3; ++storage) {
        for (int last_form = 0; last_form < 4; ++last_form) {
            for (size_t o = 0; o < option_sets.size(); ++o) {
                TempDir dir;
                const std::string scan = listing(11 + last_form * 7 + o, 600, last_form);
                test_support::write_file(dir.file("scan.lst"), scan);
                const std::string heap = refs_only(dir.file("scan.lst"));
                auto build = [&] {
                    conventional_heap(storage == 0 ? nullptr : &heap);
                    Built b = build_index_with(dir, option_sets[o], storage == 2);
                    EXPECT_EQ(run_state().index.ems_in_use, storage != 0);
                    return b;
                };
                use(1);
                const Built one = build();
                ASSERT_GT(one.records.size(), 100u);
                const std::pair<int, size_t> listing_and_options(last_form, o);
                if (storage == 0)
                    conventional[listing_and_options] = one.records;
                else
                    EXPECT_TRUE(one.records == conventional[listing_and_options])
                        << "storage " << storage << ", end form " << last_form << ", options " << o;
                for (unsigned threads : {2u, 3u, 8u}) {
                    for (uint64_t bytes : {301ull, 4096ull, 70001ull}) {
                        // Fewer ways through expanded memory: every mapping
                        // of the fixed frame is a system call.
                        if (storage == 1 && (threads == 2 || bytes == 70001)) continue;
                        if (storage == 2 && (threads != 3 || bytes != 301)) continue;
                        chunk = bytes;
                        use(threads);
                        expect_same(one, build(),
                                    "storage " + std::to_string(storage) + ", end form " + std::to_string(last_form) +
                                        ", options " + std::to_string(o) + ", " + std::to_string(threads) +
                                        " threads, chunks of " + std::to_string(bytes));
                    }
                }
            }
        }
    }
}

// The counting pass alone, on the ends of files that decide its last reads.
TEST_F(Threaded, CountAgreesOnEveryEndOfFile) {
    // The short body in one read; the long one over many reads of the
    // plain count, lines of every length across their ends.
    for (const std::string& body : {listing(5, 200, 0), listing(9, 6000, 0)}) {
        const std::string ends[] = {"", "x", "\n", "\r\n", "\x1A", "\n\x1A", "x\x1A", std::string(254, 'e'),
                                    std::string(253, 'e') + "\n", std::string(600, 'e')};
        for (const std::string& end : ends) {
            TempDir dir;
            test_support::write_file(dir.file("f"), body + end);
            auto count = [&](unsigned threads) {
                use(threads);
                test_support::fresh_run();
                platform::InputFile f;
                EXPECT_TRUE(f.open(dir.file("f"), true));
                testing::internal::CaptureStdout();
                uint32_t n = count_lines(f, run_state().progress());
                testing::internal::GetCapturedStdout();
                return n;
            };
            const uint32_t one = count(1);
            for (unsigned threads : {2u, 5u})
                EXPECT_EQ(count(threads), one) << body.size() << " bytes, ending " << testing::PrintToString(end);
        }
    }
}

// A block smaller than the count gives room for fewer records: the load
// stops at the same record on every number of threads.
TEST_F(Threaded, FullBlockStopsAtTheSameRecord) {
    TempDir dir;
    test_support::write_file(dir.file("scan.lst"), listing(3, 500, 0));
    for (uint64_t room : {0ull, 1ull, 37ull, 380ull}) {
        auto load = [&](unsigned threads, uint64_t refs, uint64_t block) {
            use(threads);
            test_support::ScopedChdir in_dir(dir.path());
            RunState& rs = test_support::fresh_run();
            test_support::parse_args({"in.txt", "scan.lst"});
            EXPECT_TRUE(rs.scan_stream.open("scan.lst", true));
            testing::internal::CaptureStdout();
            rs.counters.scan_records = count_lines(rs.scan_stream, run_state().progress());
            EXPECT_TRUE(reserve_record_refs(run_state().index, static_cast<uint32_t>(refs)));
            load_conventional(index_phase(run_state()), block);
            testing::internal::GetCapturedStdout();
            return records_in_index_order();
        };
        // Fewer references than records, then fewer slot bytes.
        const auto by_refs = load(1, room, 1 << 20);
        const auto by_bytes = load(1, 1000, room * 10);
        EXPECT_EQ(by_refs.size(), room);
        for (unsigned threads : {2u, 4u}) {
            EXPECT_EQ(load(threads, room, 1 << 20), by_refs) << room;
            EXPECT_EQ(load(threads, 1000, room * 10), by_bytes) << room;
        }
    }
}

// The same in expanded memory: fewer references than records, then fewer
// pages than the records need (an index size that asks for one or two).
TEST_F(Threaded, FullPagesStopAtTheSameRecord) {
    TempDir dir;
    std::string scan;
    for (int k = 0; k < 4000; ++k) scan += "F" + std::to_string(k * 7919 % 4000) + ".ZIP  comment\n";
    test_support::write_file(dir.file("scan.lst"), scan);
    struct Limit {
        uint64_t refs, index_size;
    } const limits[] = {{0, 1 << 20}, {1, 1 << 20}, {2222, 1 << 20}, {4000, 14 * 900}, {4000, 14 * 1900}};
    for (const Limit& limit : limits) {
        auto load = [&](unsigned threads) {
            use(threads);
            test_support::ScopedChdir in_dir(dir.path());
            RunState& rs = test_support::fresh_run();
            conventional_heap(nullptr);
            test_support::parse_args({"in.txt", "scan.lst"});
            EXPECT_TRUE(rs.scan_stream.open("scan.lst", true));
            testing::internal::CaptureStdout();
            rs.counters.scan_records = count_lines(rs.scan_stream, run_state().progress());
            EXPECT_TRUE(reserve_record_refs(run_state().index, static_cast<uint32_t>(limit.refs)));
            load_expanded(index_phase(run_state()), limit.index_size);
            testing::internal::GetCapturedStdout();
            EXPECT_TRUE(rs.index.ems_in_use);
            std::vector<RecordRef> refs(rs.index.record_refs.begin(),
                                        rs.index.record_refs.begin() + rs.counters.scan_records);
            return std::make_pair(records_in_index_order(), refs);
        };
        const auto one = load(1);
        EXPECT_EQ(one.first.empty(), limit.refs == 0);
        EXPECT_LT(one.first.size(), 4000u) << "the limit stops the load";
        for (unsigned threads : {2u, 4u}) {
            const auto many = load(threads);
            EXPECT_EQ(many.first, one.first) << limit.refs << " references, " << limit.index_size << " bytes";
            EXPECT_EQ(many.second, one.second) << limit.refs << " references, " << limit.index_size << " bytes";
        }
    }
}

// Records over many pages of a fixed frame, whose window shows only the page
// mapped last: loaded on one thread or in chunks on several, expanded memory
// holds what the heap holds, the slots at the ends of the pages included,
// and every record lies where the load from the start puts it (keys of
// several lengths, so that the pages end on every kind of slot).
TEST_F(Threaded, PagesHoldWhatTheHeapHolds) {
    TempDir dir;
    std::string scan;
    for (int k = 0; k < 40000; ++k)
        scan += "N" + std::to_string(k * 7919 % 40000 * (k % 3 == 0 ? 1 : 97)) + "X.ZIP  comment " + std::to_string(k) + "\n";
    test_support::write_file(dir.file("scan.lst"), scan);
    use(1);
    const Built heap = build_index_with(dir, {"/fls=10"});
    ASSERT_FALSE(run_state().index.ems_in_use);
    const std::string refs = refs_only(dir.file("scan.lst"));
    std::vector<RecordRef> placed_by_one;
    for (unsigned threads : {1u, 4u}) {
        use(threads);
        conventional_heap(&refs);
        const Built pages = build_index_with(dir, {"/fls=10"}, true);
        EXPECT_TRUE(run_state().index.ems_in_use);
        EXPECT_GT(platform::ems::allocated_pages(), 20u);
        EXPECT_TRUE(pages.records == heap.records) << threads << " threads";
        const std::vector<RecordRef> placed(run_state().index.record_refs.begin(), run_state().index.record_refs.end());
        if (threads == 1)
            placed_by_one = placed;
        else
            EXPECT_TRUE(placed == placed_by_one) << threads << " threads";
    }
}

// With nothing to read the records after the sort, it gives their pages
// back as it takes its items, and the block after (in expanded memory the
// pages before it takes them from the load's notes), and makes no
// references: the search arrays are those made with the records kept, in
// both memories, on one thread and on several.
TEST_F(Threaded, RecordsGoBackDuringTheSortWhenNothingReadsThem) {
    TempDir dir;
    std::string scan;
    for (int k = 0; k < 20000; ++k) scan += "R" + std::to_string(k * 7919 % 20000) + ".ZIP  comment " + std::to_string(k) + "\n";
    test_support::write_file(dir.file("scan.lst"), scan);
    const std::string refs = refs_only(dir.file("scan.lst"));
    std::optional<std::tuple<std::vector<uint64_t>, std::vector<uint32_t>, std::vector<uint64_t>>> kept;
    for (const bool expanded : {false, true}) {
        for (unsigned threads : {1u, 4u}) {
            use(threads);
            auto build = [&](bool records_after_sort) {
                conventional_heap(expanded ? &refs : nullptr);
                test_support::ScopedChdir in_dir(dir.path());
                RunState& rs = test_support::fresh_run();
                test_support::parse_args({"in.txt", "scan.lst"});
                rs.index.records_after_sort = records_after_sort;
                EXPECT_TRUE(rs.scan_stream.open("scan.lst", true));
                testing::internal::CaptureStdout();
                rs.counters.scan_records = count_lines(rs.scan_stream, run_state().progress());
                build_index(index_phase(run_state()));
                testing::internal::GetCapturedStdout();
                const std::string where = std::to_string(threads) + " threads, expanded " + std::to_string(expanded);
                EXPECT_EQ(rs.index.ems_in_use, expanded) << where;
                EXPECT_EQ(rs.index.records_block == nullptr, expanded || !records_after_sort) << where;
                EXPECT_EQ(rs.index.ems_handle_held, expanded && records_after_sort) << where;
                if (expanded) {
                    EXPECT_TRUE(rs.index.loaded_prefixes.empty() && rs.index.loaded_offsets.empty()) << where;
                }
                // No references are made to records that went back.
                EXPECT_EQ(rs.index.record_refs.empty(), !records_after_sort) << where;
                if (rs.index.ems_in_use) release_expanded(rs.index);
                return std::make_tuple(std::vector<uint64_t>(rs.index.sorted_prefixes.begin(), rs.index.sorted_prefixes.end()),
                                       std::vector<uint32_t>(rs.index.sorted_offsets.begin(), rs.index.sorted_offsets.end()),
                                       rs.index.search_tree);
            };
            if (!kept) kept = build(true);
            EXPECT_EQ(std::get<0>(*kept).size(), 20000u);
            EXPECT_TRUE(build(true) == *kept) << threads << " threads, expanded " << expanded;
            EXPECT_TRUE(build(false) == *kept) << threads << " threads, expanded " << expanded;
        }
    }
}

// A listing that shrank or grew after it was opened: the threaded passes
// notice that the file is no longer the size they cut into chunks and leave
// the answer to the plain reader, which reads what the file holds now, to
// its end. Counts and records agree with one thread's.
TEST_F(Threaded, ListingChangedAfterOpenGivesWhatOneThreadGives) {
    TempDir dir;
    const std::string scan = listing(9, 400, 1);
    const std::string more = listing(22, 300, 3);
    const std::string changed[] = {scan.substr(0, scan.size() / 2), scan + more};
    for (int storage = 0; storage < 2; ++storage)
    for (const std::string& now : changed) {
        test_support::write_file(dir.file("scan.lst"), now);
        const std::string heap = refs_only(dir.file("scan.lst"));
        auto build_changed = [&](unsigned threads, uint32_t& counted) {
            use(threads);
            conventional_heap(storage == 0 ? nullptr : &heap);
            test_support::write_file(dir.file("scan.lst"), scan);
            test_support::ScopedChdir in_dir(dir.path());
            RunState& rs = test_support::fresh_run();
            test_support::parse_args({"in.txt", "scan.lst"});
            EXPECT_TRUE(rs.scan_stream.open("scan.lst", true));
            EXPECT_EQ(::truncate("scan.lst", 0), 0);
            test_support::write_file("scan.lst", now);
            testing::internal::CaptureStdout();
            build_index(index_phase(run_state()));
            rs.scan_stream.rewind();
            counted = count_lines(rs.scan_stream, run_state().progress());
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(rs.index.ems_in_use, storage == 1);
            return records_in_index_order();
        };
        uint32_t one_count = 0;
        const auto one = build_changed(1, one_count);
        ASSERT_FALSE(one.empty());
        int furthest = 0;
        for (const auto& r : one) furthest = std::max(furthest, r.second);
        if (now.size() > scan.size()) {
            ASSERT_GE(furthest, static_cast<int>(scan.size())) << "the lines added are indexed";
        }
        uint32_t many_count = 0;
        EXPECT_EQ(build_changed(4, many_count), one) << "storage " << storage << ", " << now.size();
        EXPECT_EQ(many_count, one_count) << "storage " << storage << ", " << now.size();
    }
}

// A listing that grew past the size limit after it was opened: error 1 on
// any number of threads.
TEST_F(Threaded, ListingGrownPastTheLimitIsError1) {
    TempDir dir;
    const std::string scan = listing(21, 400, 0);
    const std::string more = listing(22, 300, 3);
    for (unsigned threads : {1u, 4u}) {
        use(threads);
        test_support::write_file(dir.file("f"), scan);
        test_support::fresh_run();
        platform::InputFile f;
        ASSERT_TRUE(f.open(dir.file("f"), true));
        test_support::write_file(dir.file("f"), scan + more);
        testing::internal::CaptureStdout();
        int status = -1;
        status = test_support::exit_status_of([&] {
            count_lines(f, run_state().progress(), scan.size() + 10);
        });
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 1) << threads << " threads";
        EXPECT_NE(printed.find("JEX Error #1"), std::string::npos) << printed;
    }
}

// A read that fails on any worker is error 11 with the system's reason,
// through the same file layer (and its fault hook) as the plain reader.
TEST_F(Threaded, FailedReadOnAWorkerIsError11WithItsReason) {
    TempDir dir;
    test_support::write_file(dir.file("f"), listing(31, 500, 0));
    for (uint64_t nth : {1ull, 7ull, 40ull}) {
        use(4);
        test_support::fresh_run();
        platform::InputFile f;
        ASSERT_TRUE(f.open(dir.file("f"), true));
        platform::faults::reset();
        platform::faults::make_fail(platform::faults::Call::positioned_read, nth, EIO);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        int status = -1;
        status = test_support::exit_status_of([&] {
            count_lines(f, run_state().progress());
        });
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string reason = testing::internal::GetCapturedStderr();
        platform::faults::reset();
        EXPECT_EQ(status, 10) << "read " << nth << ": " << printed;
        EXPECT_NE(printed.find("JEX Error #11"), std::string::npos) << printed;
        EXPECT_NE(reason.find(platform::error_text(EIO)), std::string::npos) << reason;
    }
}

// A stopping signal during a threaded pass ends it within 50 ms: the
// calling thread polls while the workers count.
TEST_F(Threaded, StopDuringThreadedPassesIsActedOnWithin50Ms) {
    TempDir dir;
    // Long enough for the stop to land inside each pass on any machine: for
    // the count many empty lines, for the load fewer lines that each give a
    // record (so that the index taken before the load stays small).
    const std::string scans[] = {std::string(64 << 20, '\n'), repeated("a              \n", 4 << 20)};
    // The count, the load into the heap, the load into expanded memory.
    const int scan_of_pass[] = {0, 1, 1};
    // Chunks that take longer than 50 ms each: the stop must reach into them.
    chunk = 16 << 20;
    for (int pass = 0; pass < 3; ++pass) {
        test_support::write_file(dir.file("scan.lst"), scans[scan_of_pass[pass]]);
        use(2);
        test_support::ScopedChdir in_dir(dir.path());
        RunState& rs = test_support::fresh_run();
        test_support::parse_args({"in.txt", "scan.lst", "/s"});
        ASSERT_TRUE(rs.scan_stream.open("scan.lst", true));
        platform::signals::reset();
        platform::signals::install();
        testing::internal::CaptureStdout();
        // Pages for an index of the whole count.
        ::setenv(platform::ems::size_variable, "128M", 1);
        platform::ems::reset();
        if (pass != 0) {
            rs.counters.scan_records = count_lines(rs.scan_stream, run_state().progress());
            ASSERT_TRUE(reserve_record_refs(run_state().index, rs.counters.scan_records));
        }
        using clock = std::chrono::steady_clock;
        std::atomic<int64_t> sent_at {0};
        std::thread stopper([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            sent_at = clock::now().time_since_epoch().count();
            ::kill(::getpid(), SIGTERM);
        });
        uint32_t counted = 1;
        if (pass == 0)
            counted = count_lines(rs.scan_stream, run_state().progress());
        else if (pass == 1)
            load_conventional(index_phase(run_state()), static_cast<uint64_t>(rs.counters.scan_records) * 14);
        else
            load_expanded(index_phase(run_state()), static_cast<uint64_t>(rs.counters.scan_records) * 14);
        const int64_t returned_at = clock::now().time_since_epoch().count();
        stopper.join();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(rs.abort_requested, 1) << "pass " << pass;
        if (pass == 0) {
            EXPECT_EQ(counted, 0u);
        }
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(clock::duration(returned_at - sent_at));
        EXPECT_GE(late.count(), 0) << "pass " << pass << " ended before the stop: make the file longer";
        EXPECT_LT(late.count(), 50) << "pass " << pass;
        platform::signals::reset();
        release_expanded(rs.index);
        ::unsetenv(platform::ems::size_variable);
        platform::ems::reset();
    }
}

TEST(ThreadCount, ComesFromTheEnvironmentOrTheCores) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
    const unsigned cores = static_cast<unsigned>(CPU_COUNT(&set));
    struct Case {
        const char* value;  // nullptr: unset
        unsigned expected;
    } cases[] = {{nullptr, cores}, {"1", 1}, {"4", 4}, {"16", 16}, {"0", cores}, {"", cores}, {"-2", cores},
                 {"3x", cores}, {" 3", cores}, {"999999999999", platform::threads::max_threads}};
    for (const Case& c : cases) {
        if (c.value == nullptr)
            ::unsetenv(platform::threads::count_variable);
        else
            ::setenv(platform::threads::count_variable, c.value, 1);
        platform::threads::set_available(0);
        EXPECT_EQ(platform::threads::available(), c.expected) << (c.value ? c.value : "unset");
    }
    ::unsetenv(platform::threads::count_variable);
    platform::threads::set_available(0);
}

}  // namespace
