// The main loop in groups of lines (and --smart's in blocks), on one thread
// and on several, against
// the loop that merges the lines one by one: the same bytes written, the
// same counts, for generated listings and inputs under many settings, in
// conventional and in expanded memory; a scan file that fails or is cut
// short under the workers is error 11; a stop is acted on within 50 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/ascii.h"
#include "core/tuning.h"
#include "index/build_index.h"
#include "index/file_chunks.h"
#include "platform/files.h"
#include "platform/memory_budget.h"
#include "platform/signals.h"
#include "platform/threads.h"
#include "match/line_groups.h"
#include "run/block_loop.h"
#include "run/group_loop.h"
#include "run/driver.h"
#include "run/fatal.h"
#include "run/run_state.h"
#include "support/merge_cases.h"
#include "support/test_support.h"

namespace {

using test_support::TempDir;

const char* const names[] = {"ALPHA", "alpha", "alphabet", "BETA", "b", "gamma1", "GAMMA10", "zz",
                             "abcdefghijk", "abcdefghijz", "m", "Q_1", "orchart", "orchard"};
constexpr int name_count = sizeof names / sizeof names[0];

std::string scan_listing(unsigned seed, int lines) {
    std::mt19937 random(seed);
    std::string out;
    for (int k = 0; k < lines; ++k) {
        std::string line = std::string(names[random() % name_count]) + (random() % 2 ? ".ZIP" : "");
        if (random() % 9 == 0) line = "\t" + line;
        line.resize(33 + random() % 3, ' ');
        if (random() % 7 != 0) line += "comment " + std::to_string(k) + (random() % 5 == 0 ? "\twith a tab" : "");
        out += line + (random() % 3 == 0 ? "\n" : "\r\n");
    }
    return out;
}

// Input lines that match exactly, fuzzily or not at all, with free and
// occupied comment slots, blank lines, lines longer than a block may hold,
// and a last line without a line feed.
std::string input_listing(unsigned seed, int lines) {
    std::mt19937 random(seed);
    std::string out;
    for (int k = 0; k < lines; ++k) {
        const unsigned kind = random() % 12;
        std::string line;
        if (kind == 0)
            line = "";
        else if (kind == 1)
            line = " leading space";
        else if (kind == 2)
            line = std::string(names[random() % name_count]) + std::string(40, ' ') + "old comment";
        else if (kind == 3 && random() % 10 == 0)
            line = std::string(names[random() % name_count]) + std::string(70000, 'y');
        else
            line = std::string(names[random() % name_count]) + "  ZIP  " + std::to_string(k);
        out += line + (random() % 4 == 0 ? "\n" : "\r\n");
    }
    return out + "orchard without a line feed";
}

// A listing in the formats the smart mode reads, mixed: fixed columns with
// size and date, NAME.EXT and a description at any column, a header line
// with the description on indented lines below it, '|' and '+'
// continuation lines, banners, rules, blank lines and directories; names of
// one base with several extensions and with changed version digits.
const char* const smart_names[] = {"ACCTMN12", "acctmn22", "VBRUN300", "vbrun301", "VIEWICON", "ORCHARD", "orchart",
                                   "TAX", "b", "CMP30", "LT31", "abcdefghijk", "abcdefghijz", "zz9"};
constexpr int smart_name_count = sizeof smart_names / sizeof smart_names[0];
const char* const smart_extensions[] = {".ZIP", ".TXT", ".arj", ""};

std::string smart_scan_listing(unsigned seed, int entries) {
    std::mt19937 random(seed);
    std::string out;
    for (int k = 0; k < entries; ++k) {
        const std::string name = std::string(smart_names[random() % smart_name_count]) + smart_extensions[random() % 4];
        const std::string text = "text " + std::to_string(k);
        std::string entry = name;
        switch (random() % 9) {
        case 0:
            entry.resize(14, ' ');
            entry += std::to_string(random() % 90000) + "  03-15-91  " + text;
            break;
        case 1: entry += std::string(1 + random() % 6, ' ') + text; break;
        case 2: entry += "  12/15/2010 06:34 PM  11258 Bytes\r\n    " + text + "\r\n\t more " + text; break;
        case 3: entry += "   " + text + "\r\n" + std::string(20, ' ') + (random() % 2 ? "| " : "+ ") + "more " + text; break;
        case 4: entry = random() % 2 ? "  --- Section " + text + " ---" : "=========="; break;
        case 5: entry += "  <DIR>  01-01-95"; break;
        case 6: entry = ""; break;
        case 7: entry += "\r\n      " + text + "\r\n  ----------"; break;
        default: entry += "\r\n   " + std::string(300, 'w'); break;
        }
        out += entry + (random() % 3 == 0 ? "\n" : "\r\n");
    }
    return out;
}

// Listings of the layouts --smart learns, one layout each: columns of a
// directory, a size with its unit and a count ('+' and the text at once),
// long names, names in two directories; names padded before the dot after
// an index number; names without an extension and their text after a TAB;
// blocks of labelled lines and a paragraph. Held lines to match: AmigaDOS
// List lines (whose text must not be written over), DIR lines, names.
const char* const long_names[] = {"SuperLongAmigaProgramName_v1", "SuperLongAmigaProgramName_v2", "documentary",
                                  "documentation-v2", "tinyplay", "Cycles", "CHESS", "ZAP", "AD", "tool12", "tool13"};
constexpr int long_name_count = sizeof long_names / sizeof long_names[0];

std::string layout_listing(unsigned seed, int layout, int entries) {
    std::mt19937 random(seed);
    std::string out = layout == 0 ? "| made-up index\n|\n" : "Made-up catalog\r\n\r\n";
    for (int k = 0; k < entries; ++k) {
        const std::string name = long_names[random() % long_name_count];
        const std::string text = "text " + std::to_string(k);
        char line[160];
        switch (layout) {
        case 0:
            std::snprintf(line, sizeof line, "%-18s %-10s %4uK %3u%s%s\n", (name + ".lha").c_str(),
                          random() % 2 ? "util/misc" : "demo/funet", static_cast<unsigned>(random() % 900),
                          static_cast<unsigned>(random() % 300), random() % 5 ? "+" : " ", text.c_str());
            break;
        case 1:
            std::snprintf(line, sizeof line, "%04d  %-8.8s.%-3s  %s\r\n", k, name.c_str(), random() % 2 ? "COM" : "DOC",
                          text.c_str());
            break;
        case 2:
            std::snprintf(line, sizeof line, "%s\t%s\r\n%s", name.c_str(), text.c_str(),
                          random() % 3 ? "" : "\tmore of it\r\n");
            break;
        default:
            std::snprintf(line, sizeof line, "[1,%d]\r\n%.8s.100\r\n  Text, Bytes: %u, Count: 9, 29-Jan-89\r\n\r\n"
                                             "  Title   :%s\r\n  Keywords: KEY\r\n\r\n  Para %s\r\n\r\n",
                          k, name.c_str(), static_cast<unsigned>(random() % 9000), random() % 2 ? "" : " The title",
                          text.c_str());
            break;
        }
        out += line;
    }
    return out;
}

std::string layout_input(unsigned seed, int lines) {
    std::mt19937 random(seed);
    std::string out = "Directory \"Work:Held\"\n";
    for (int k = 0; k < lines; ++k) {
        std::string name = long_names[random() % long_name_count];
        if (random() % 6 == 0) name[name.size() - 1] = static_cast<char>('0' + random() % 10);
        char line[160];
        switch (random() % 4) {
        case 0:
            std::snprintf(line, sizeof line, "%-30s %8u ----rwed 12-Jan-95 10:12:33", (name + ".lha").c_str(),
                          static_cast<unsigned>(random() % 900) * 1024);
            break;
        case 1: std::snprintf(line, sizeof line, "%.8s.%s", name.c_str(), random() % 2 ? "COM" : "100"); break;
        case 2: std::snprintf(line, sizeof line, "%s", name.c_str()); break;
        default: std::snprintf(line, sizeof line, "%-8.8s COM        4,096 01-01-95   8:23p", name.c_str()); break;
        }
        out += std::string(line) + (random() % 3 == 0 ? "\n" : "\r\n");
    }
    return out;
}

// Input lines as a DIR listing has them (header, '.', '..', directories,
// the footer) and as lists of names, with free and occupied comment slots,
// a line longer than a block may hold, and a last line without a line feed.
std::string smart_input_listing(unsigned seed, int lines) {
    std::mt19937 random(seed);
    std::string out = " Volume in drive C is JEX\r\n Directory of C:\\FILES\r\n\r\n.            <DIR>     01-01-95   12:00a\r\n";
    for (int k = 0; k < lines; ++k) {
        std::string base = smart_names[random() % smart_name_count];
        if (random() % 5 == 0) base[base.size() - 1] = static_cast<char>('0' + random() % 10);
        std::string ext = smart_extensions[random() % 4];
        std::string line;
        switch (random() % 8) {
        case 0: line = base + ext; break;
        case 1: line = base + std::string(40, ' ') + "old comment"; break;
        case 2: line = "SUBDIR       <DIR>     01-01-95   12:00a"; break;
        case 3: line = random() % 20 == 0 ? base + std::string(70000, 'y') : ""; break;
        default:
            base.resize(9, ' ');
            line = base + (ext.empty() ? "   " : ext.substr(1)) + "     48213 03-15-91   " + std::to_string(1 + k % 12) +
                   ":34p";
            break;
        }
        out += line + (random() % 4 == 0 ? "\n" : "\r\n");
    }
    return out + "        12 file(s)     123456 bytes\r\norchard.zip without a line feed";
}

struct Outcome {
    int status = 0;
    std::string written;
    std::string report;  // --report's, when asked for
    RunCounters counters;
    std::string printed;
};

struct Way {
    unsigned threads;
    size_t block_lines;  // the lines of a block, and of a group
    bool line_by_line;
    // A group's pieces, and the scan bytes one read may serve (0: the
    // defaults): small ones give many pieces, parts of the index and reads
    // of one comment beside reads of many.
    size_t piece_lines = 0;
    size_t span_bytes = 0;
    // The lines of a group over a small index (0: the default); block_lines
    // 0 then lets a larger index take larger groups, on any number of
    // threads.
    size_t default_group_lines = 0;
    // The bytes of a chunk of the threaded passes (0: the default).
    uint64_t chunk_bytes = 0;
    // The bytes of a read while the report's scan lines are numbered (0:
    // the default).
    size_t report_piece_bytes = 0;
    // On several threads, the calling thread writes the groups (not a
    // writer beside it).
    bool calling_thread_writes = false;
    // The lines of a group for each stretch of the sort of its fetches, at
    // least (0: the default, one stretch for these small groups).
    size_t fetch_stretch_lines = 0;
};

// The index phase and the main loop over in.txt and scan.lst, as the run
// has them; the temporary file's bytes.
Outcome main_loop(const TempDir& dir, const std::vector<std::string>& options, const Way& way, bool expanded,
                  const std::function<void()>& before_loop = {}, const std::function<void()>& after_loop = {}) {
    test_support::ScopedChdir in_dir(dir.path());
    RunState& rs = test_support::fresh_run();
    if (expanded) {
        // Room for the references only (one a read of the count, which
        // takes a line of more than 254 bytes in pieces): the records go to
        // expanded memory.
        const std::string scan = test_support::read_file("scan.lst");
        size_t reads = 1;
        for (size_t begin = 0, end; begin < scan.size(); begin = end + 1) {
            end = scan.find('\n', begin);
            if (end == std::string::npos) end = scan.size();
            reads += std::max<size_t>(1, (end + 1 - begin + 253) / 254);
        }
        ::setenv(platform::memory_budget::size_variable, std::to_string(4 * reads).c_str(), 1);
    }
    platform::memory_budget::reset();
    // A way's 0 is the program's own size.
    const Tuning usual;
    const ScopedTuning tuned(Tuning {.chunk_bytes = way.chunk_bytes != 0 ? way.chunk_bytes : usual.chunk_bytes,
                                     .block_lines = way.block_lines,
                                     .default_group_lines = way.default_group_lines != 0 ? way.default_group_lines
                                                                                         : usual.default_group_lines,
                                     .piece_lines = way.piece_lines,
                                     .fetch_stretch_lines = way.fetch_stretch_lines != 0 ? way.fetch_stretch_lines
                                                                                         : usual.fetch_stretch_lines,
                                     .span_bytes = way.span_bytes != 0 ? way.span_bytes : usual.span_bytes,
                                     .report_piece_bytes = way.report_piece_bytes != 0 ? way.report_piece_bytes
                                                                                       : usual.report_piece_bytes,
                                     .threads = way.threads,
                                     .calling_thread_writes = way.calling_thread_writes,
                                     .line_by_line = way.line_by_line});
    std::vector<std::string> args = {"in.txt", "scan.lst"};
    args.insert(args.end(), options.begin(), options.end());
    test_support::parse_args(args);
    Outcome o;
    testing::internal::CaptureStdout();
    const int status = test_support::exit_status_of([&] {
        EXPECT_TRUE(rs.scan_stream.open("scan.lst", true));
        EXPECT_TRUE(rs.input_stream.open("in.txt", true));
        EXPECT_TRUE(rs.temp_stream.open("temp", platform::OutputFile::Mode::truncate));
        learn_listing_layout(rs);
        // As the run does: where nothing reads the records after the sort,
        // their pages go back during it.
        rs.index.records_after_sort = records_read_after_sort(rs);
        build_index(index_phase(run_state()));
        if (expanded) {
            EXPECT_TRUE(rs.index.ems_in_use);
        }
        if (!rs.settings.report_name.empty()) rs.report.open(rs.settings.report_name);
        if (before_loop) before_loop();
        search_filenames();
        if (after_loop) after_loop();
        EXPECT_TRUE(rs.temp_stream.close());
        if (!rs.settings.report_name.empty()) {
            rs.report.put_in_place();
            o.report = test_support::read_file(dir.file(rs.settings.report_name));
        }
    });
    if (status >= 0) o.status = status;
    o.printed = testing::internal::GetCapturedStdout();
    o.counters = rs.counters;
    o.written = test_support::read_file(dir.file("temp"));
    ::unsetenv(platform::memory_budget::size_variable);
    platform::memory_budget::reset();
    return o;
}

void expect_same(const Outcome& one, const Outcome& other, const std::string& what) {
    EXPECT_EQ(other.status, one.status) << what;
    EXPECT_TRUE(other.written == one.written) << what << ": the lines written differ";
    EXPECT_TRUE(other.report == one.report) << what << ": the reports differ";
    EXPECT_EQ(other.printed, one.printed) << what;
    EXPECT_EQ(other.counters.lines_read, one.counters.lines_read) << what;
    EXPECT_EQ(other.counters.lines_analyzed, one.counters.lines_analyzed) << what;
    EXPECT_EQ(other.counters.exact_matches, one.counters.exact_matches) << what;
    EXPECT_EQ(other.counters.fuzzy_matches, one.counters.fuzzy_matches) << what;
    EXPECT_EQ(other.counters.lines_written, one.counters.lines_written) << what;
}

std::vector<std::string> with_report(std::vector<std::string> options) {
    options.push_back("--report=report.tsv");
    return options;
}

// The run with the report writes what the run without it writes, and its
// report has a row for every line, outcomes of every kind among them as
// the options allow.
void expect_report_of(const Outcome& plain, const Outcome& reported, const std::string& what) {
    EXPECT_EQ(reported.status, plain.status) << what;
    EXPECT_TRUE(reported.written == plain.written) << what << ": the report changed the lines written";
    EXPECT_EQ(reported.printed, plain.printed) << what;
    EXPECT_EQ(std::count(reported.report.begin(), reported.report.end(), '\n'),
              static_cast<std::ptrdiff_t>(plain.counters.lines_analyzed) + 1)
        << what;
    EXPECT_EQ(reported.report.rfind("line\tkey\tfound\tscan_line\tscore\toutcome\n", 0), 0u) << what;
}

TEST(BlockLoop, GroupsOnAnyNumberOfThreadsWriteWhatTheLineByLineLoopWrites) {
    const std::vector<std::vector<std::string>> option_sets = {
        {},          {"/c"},       {"/o", "/if", "/ie"}, {"/s", "/f=0"}, {"/fls=12", "/fli=12"},
        {"/f=100"},  {"/coo=10"},  {"/cos=3", "/cls=250"}, {"/fli=3", "/f=50", "/if"},
        // Input keys longer than the index keys, long keys on both sides,
        // stripped keys, and a threshold that takes far neighbours.
        {"/fli=12"}, {"/fli=12", "/f=34", "/if"}, {"/fli=30", "/fls=30"}, {"/s"}, {"/f=34"}, {"/fli=12", "/c", "/s"}};
    const Way ways[] = {{1, 0, false},       {1, 5, false},        {3, 1, false},         {3, 7, false},
                        {8, 64, false},      {8, 0, false},        {1, 0, false, 16, 0},  {3, 0, false, 5, 1},
                        {8, 100, false, 7, 200}, {1, 50, false, 3, 1}, {4, 0, false, 64, 90},
                        {8, 0, false, 9, 0, 8},  {1, 0, false, 0, 0, 3},
                        // The fetches sorted in a stretch for each thread,
                        // down to stretches of one line.
                        {3, 0, false, 0, 0, 0, 0, 0, false, 1}, {8, 0, false, 7, 200, 0, 0, 0, false, 40},
                        {15, 64, false, 5, 1, 0, 0, 0, false, 3}};
    for (size_t o = 0; o < option_sets.size(); ++o) {
        TempDir dir;
        test_support::write_file(dir.file("scan.lst"), scan_listing(3 + o, 500));
        test_support::write_file(dir.file("in.txt"), input_listing(7 + o, 700));
        for (bool expanded : {false, true}) {
            const Outcome one = main_loop(dir, option_sets[o], {1, 0, true}, expanded);
            ASSERT_EQ(one.status, 0) << one.printed;
            ASSERT_GT(one.counters.lines_analyzed, 690u);
            // The report's rows are the same in every way too, and change
            // nothing of the rest.
            const std::vector<std::string> reported = with_report(option_sets[o]);
            Outcome one_reported = main_loop(dir, reported, {1, 0, true}, expanded);
            expect_report_of(one, one_reported, "options " + std::to_string(o));
            for (const Way& way : ways)
                for (const auto& [options, baseline] : {std::pair {&option_sets[o], &one}, {&reported, &one_reported}})
                expect_same(*baseline, main_loop(dir, *options, way, expanded),
                            "options " + std::to_string(o) + (options == &reported ? ", reported" : "") +
                            (expanded ? ", expanded" : ", conventional") + ", " +
                                std::to_string(way.threads) + " threads, groups of " + std::to_string(way.block_lines) +
                                ", pieces of " + std::to_string(way.piece_lines) + ", reads of " +
                                std::to_string(way.span_bytes) + ", small groups of " +
                                std::to_string(way.default_group_lines) + ", fetch stretches of " +
                                std::to_string(way.fetch_stretch_lines));
        }
    }
}

// Every case of the merge's table through every loop: line by line, in
// groups on one thread and on several (pieces of a few lines, reads of one
// comment and of many), --smart's blocks where the row asks for a part of
// it, and with the records in expanded memory, each against the row's own
// line. The line stands many times, so that several pieces and threads
// take it.
TEST(BlockLoop, EveryMergeCaseIsWrittenAsItSaysInEveryLoop) {
    constexpr int copies = 24;
    const Way ways[] = {{1, 0, true}, {1, 0, false}, {1, 5, false, 3, 1}, {3, 7, false, 2, 0}, {8, 0, false, 5, 200}};
    for (const merge_cases::Case& c : merge_cases::rows()) {
        TempDir dir;
        test_support::write_file(dir.file("scan.lst"), c.scan);
        std::string input;
        std::string expected;
        for (int k = 0; k < copies; ++k) {
            input += c.line;
            expected += c.expected + "\r\n";
        }
        test_support::write_file(dir.file("in.txt"), input);
        std::string expected_report = MatchReport::header();
        for (int k = 0; k < copies; ++k) expected_report += std::to_string(k + 1) + "\t" + c.report + "\n";
        for (bool expanded : {false, true}) {
            if (expanded && !c.indexed) continue;
            for (const Way& way : ways) {
                const std::string what = std::string(c.name) + (expanded ? ", expanded" : ", conventional") + ", " +
                                         std::to_string(way.threads) + " threads" +
                                         (way.line_by_line ? ", line by line" : "") + ", groups of " +
                                         std::to_string(way.block_lines) + ", pieces of " +
                                         std::to_string(way.piece_lines);
                const Outcome o = main_loop(dir, with_report(c.options), way, expanded);
                EXPECT_EQ(o.status, 0) << what << ": " << o.printed;
                EXPECT_EQ(o.written, expected) << what;
                EXPECT_EQ(o.report, expected_report) << what;
                const merge_cases::Counts counts {o.counters.exact_matches, o.counters.fuzzy_matches,
                                                  o.counters.lines_written};
                EXPECT_EQ(counts, (merge_cases::Counts {c.counts.exact * copies, c.counts.fuzzy * copies,
                                                        c.counts.written * copies}))
                    << what;
            }
        }
    }
}

// Each row's scan_line is the line of the scan file that holds the found
// key, however the pass that numbers them reads the file: in one piece, or
// in pieces that end anywhere, inside a line or on its line feed.
TEST(BlockLoop, TheReportNumbersTheScanLineOfEachRecord) {
    TempDir dir;
    const std::string scan = scan_listing(17, 600);
    test_support::write_file(dir.file("scan.lst"), scan);
    test_support::write_file(dir.file("in.txt"), input_listing(19, 800));
    std::vector<std::string> scan_lines;
    for (size_t at = 0; at < scan.size();) {
        const size_t end = scan.find('\n', at);
        scan_lines.push_back(scan.substr(at, end - at));
        at = end == std::string::npos ? scan.size() : end + 1;
    }
    const std::vector<std::string> options = {"--report=report.tsv", "/f=0"};
    const Outcome whole = main_loop(dir, options, {3, 0, false}, false);
    ASSERT_EQ(whole.status, 0) << whole.printed;
    size_t checked = 0;
    std::istringstream rows(whole.report);
    std::string row;
    std::getline(rows, row);
    while (std::getline(rows, row)) {
        std::vector<std::string> fields;
        std::istringstream cells(row);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        ASSERT_GE(fields.size(), 5u) << row;
        if (fields[3].empty()) continue;
        const size_t number = std::stoul(fields[3]);
        ASSERT_GE(number, 1u);
        ASSERT_LE(number, scan_lines.size());
        EXPECT_EQ(ascii_lowered(scan_lines[number - 1]).rfind(fields[2], 0), 0u) << row;
        ++checked;
    }
    EXPECT_GT(checked, 600u);
    for (size_t piece : {1, 7, 64, 4096}) {
        Way way {3, 0, false};
        way.report_piece_bytes = piece;
        EXPECT_TRUE(main_loop(dir, options, way, false).report == whole.report) << "pieces of " << piece;
    }
}

// The smart mode and its parts in blocks, on one thread and on several
// (the input's fitting pass in chunks too), against its line-by-line loop.
TEST(BlockLoop, SmartBlocksWriteWhatTheSmartLineByLineLoopWrites) {
    const std::vector<std::vector<std::string>> option_sets = {
        {"--smart"},
        {"--smart", "/c"},
        {"--find-descriptions"},
        {"--join-continuations", "--near-names"},
        {"--entries-only", "--match-extensions", "/if"},
        {"--fit-column", "--skip-empty", "/ie"},
        {"--smart", "/cos=20", "/cls=30"},
        {"--smart", "/coo=40", "/o"},
        {"--smart", "/fli=12", "/fls=12", "/f=50"},
        {"--near-names", "--match-extensions", "/s", "/f=0"},
        {"--smart", "/fli=12", "/f=34"},
        {"--near-names", "--find-descriptions", "/fli=30", "/fls=30"},
        {"--smart", "/s", "/c"},
        {"--find-descriptions", "/f=34"},
        {"--long-names", "--match-extensions", "--find-descriptions"},
    };
    // The learned layouts: every part that reads them, the key lengths
    // learned or given, overwriting.
    const std::vector<std::vector<std::string>> layout_option_sets = {
        {"--smart"},
        {"--smart", "/c", "/ie", "/if"},
        {"--find-descriptions", "--entries-only", "--join-continuations", "/coo=40"},
        {"--smart", "/fls=8", "/fli=8", "/f=50"},
        {"--smart", "/coo=20", "/o"},
        {"--match-extensions", "--long-names", "--find-descriptions", "--skip-empty"},
    };
    const Way ways[] = {{1, 0, false}, {1, 5, false}, {3, 1, false}, {3, 7, false}, {8, 64, false}};
    // Each way with the report and without it: the report's rows are the
    // same in every way, and asking for them changes nothing else.
    auto every_way = [&](const TempDir& dir, const std::vector<std::string>& options, const std::string& what) {
        const Outcome one = main_loop(dir, options, {1, 0, true}, false);
        ASSERT_EQ(one.status, 0) << one.printed;
        ASSERT_GT(one.counters.exact_matches + one.counters.fuzzy_matches, 100u) << what;
        const std::vector<std::string> reported = with_report(options);
        const Outcome one_reported = main_loop(dir, reported, {1, 0, true}, false);
        expect_report_of(one, one_reported, what);
        for (const auto& [used, baseline] : {std::pair {&options, &one}, {&reported, &one_reported}}) {
            const std::string how = what + (used == &reported ? ", reported" : "");
            for (Way way : ways) {
                way.chunk_bytes = way.threads > 1 ? 1000 : 0;
                expect_same(*baseline, main_loop(dir, *used, way, false),
                            how + ", " + std::to_string(way.threads) + " threads, blocks of " +
                                std::to_string(way.block_lines));
            }
            // In expanded memory the smart mode goes line by line on any
            // number of threads.
            for (unsigned threads : {1u, 4u})
                expect_same(*baseline, main_loop(dir, *used, {threads, 0, false}, true),
                            how + ", expanded, " + std::to_string(threads) + " threads");
        }
    };
    for (size_t o = 0; o < option_sets.size(); ++o) {
        TempDir dir;
        test_support::write_file(dir.file("scan.lst"), smart_scan_listing(11 + o, 400));
        test_support::write_file(dir.file("in.txt"), smart_input_listing(13 + o, 500));
        every_way(dir, option_sets[o], "options " + std::to_string(o));
    }
    for (int layout = 0; layout < 4; ++layout)
        for (size_t o = 0; o < layout_option_sets.size(); ++o) {
            TempDir dir;
            test_support::write_file(dir.file("scan.lst"), layout_listing(17 + layout, layout, 300));
            test_support::write_file(dir.file("in.txt"), layout_input(19 + o, 500));
            every_way(dir, layout_option_sets[o], "layout " + std::to_string(layout) + ", options " + std::to_string(o));
        }
}

// The fitting pass in chunks reads a line longer than the chunk reader's
// buffer whole: a directory mark or a field far out on it decides the
// column.
TEST(BlockLoop, TheFittingPassInChunksReadsLongLinesWhole) {
    const std::string far(300000, ' ');
    const std::string inputs[] = {
        "LONGDIR" + far + "<DIR>  01-01-95\r\nORCHARD\r\n",
        "LONGDIR" + far + "<DIR>  01-01-95\r\n",
        "ORCHARD.ZIP" + std::string(300000, ' ') + "48213 03-15-91\r\nTAX\r\n",
    };
    for (const std::string& input : inputs) {
        TempDir dir;
        test_support::write_file(dir.file("scan.lst"), "ORCHARD.ZIP  Orchard planner\r\nTAX.ZIP  tables\r\n");
        std::string padded_input;
        for (int k = 0; k < 3; ++k) padded_input += input;
        test_support::write_file(dir.file("in.txt"), padded_input);
        const Outcome one = main_loop(dir, {"--fit-column"}, {1, 0, true}, false);
        Way in_chunks {4, 0, false};
        in_chunks.chunk_bytes = 1000;
        expect_same(one, main_loop(dir, {"--fit-column"}, in_chunks, false), input.substr(0, 12));
    }
}

// An empty index and an empty input: nothing looked up, every line out as
// it came.
TEST(BlockLoop, EmptyIndexAndEmptyInput) {
    const std::pair<std::string, std::string> files[] = {{"", "orchard\nreadme\r\n"}, {"orchard.zip x\n", ""}};
    for (const auto& [scan, input] : files) {
        TempDir dir;
        test_support::write_file(dir.file("scan.lst"), scan);
        test_support::write_file(dir.file("in.txt"), input);
        const Outcome one = main_loop(dir, {}, {1, 0, true}, false);
        expect_same(one, main_loop(dir, {}, {4, 1, false}, false), "scan '" + scan + "'");
    }
}

// The scan file fails or is cut short while the workers read comments from
// it: error 11, with the system's reason where there is one.
TEST(BlockLoop, AScanFileThatFailsUnderTheWorkersIsError11) {
    TempDir dir;
    const std::string scan = scan_listing(5, 400);
    test_support::write_file(dir.file("in.txt"), input_listing(9, 600));
    struct Case {
        const char* label;
        std::function<void()> before_loop;
        bool reason;
    } cases[] = {
        {"cut short", [&] { ASSERT_EQ(::truncate("scan.lst", 0), 0); }, false},
        {"a read failing",
         [] {
             // Not mapped: the comments come by positioned reads.
             platform::faults::make_fail(platform::faults::Call::map, 1, ENOMEM);
             platform::faults::make_fail(platform::faults::Call::positioned_read, 5, EIO);
         },
         true},
    };
    // In small groups with reads of one comment, and in one group whose
    // comments come with reads of many; --smart in blocks.
    const Way failing_ways[] = {{4, 3, false}, {1, 0, false, 50, 0}, {4, 0, false, 20, 0}};
    for (const std::vector<std::string>& options : {std::vector<std::string> {}, std::vector<std::string> {"--smart"}})
        for (const Case& c : cases)
            for (const Way& way : failing_ways) {
                const std::string what = std::string(c.label) + (options.empty() ? "" : ", --smart") + ", " +
                                         std::to_string(way.threads) + " threads";
                test_support::write_file(dir.file("scan.lst"), scan);
                testing::internal::CaptureStderr();
                const Outcome o = main_loop(dir, options, way, false, c.before_loop);
                const std::string reason = testing::internal::GetCapturedStderr();
                platform::faults::reset();
                EXPECT_EQ(o.status, 10) << what << ": " << o.printed << reason;
                EXPECT_NE(o.printed.find("JEX Error #11"), std::string::npos) << what << ": " << o.printed;
                if (c.reason) {
                    EXPECT_NE(reason.find(platform::error_text(EIO)), std::string::npos)
                        << what << ": " << reason << o.printed;
                }
            }
}

// Many small rounds through the writer's ring, each counted and reported by
// the calling thread once it is written and before its slot is merged
// again: the counts and the report's rows are the one thread's, whenever
// the writer finishes a round.
TEST(BlockLoop, EveryRoundThroughTheWriterIsCountedAndReportedOnce) {
    TempDir dir;
    test_support::write_file(dir.file("scan.lst"), scan_listing(17, 3000));
    std::string input;
    for (int k = 0; k < 60000; ++k) input += std::string(names[(k * 7) % name_count]) + "  ZIP  " + std::to_string(k) + "\r\n";
    test_support::write_file(dir.file("in.txt"), input);
    const std::vector<std::string> reported = with_report({});
    const Outcome one = main_loop(dir, reported, {1, 0, false}, false);
    ASSERT_EQ(one.status, 0) << one.printed;
    for (int run = 0; run < 6; ++run)
        for (const Way& way : {Way {4, 0, false, 16, 0, 2048}, Way {8, 0, false, 3, 0, 512}, Way {2, 0, false, 40, 0, 4096}})
            expect_same(one, main_loop(dir, reported, way, false),
                        std::to_string(way.threads) + " threads, pieces of " + std::to_string(way.piece_lines));
}

// A write of the temporary file that fails in the main loop ends the groups
// as it ends where the calling thread writes them itself (on several
// threads a writer beside it writes their text, and the calling thread
// counts each piece once its text is written): error 11 on the temporary
// file, the same text written before it, the same counts. The long lines'
// tails go out between the pieces' writes.
TEST(BlockLoop, AFailedWriteOfTheTemporaryFileEndsTheGroupsAsWhereTheCallingThreadWrites) {
    TempDir dir;
    test_support::write_file(dir.file("scan.lst"), scan_listing(11, 500));
    test_support::write_file(dir.file("in.txt"), input_listing(13, 3000));
    // Small groups, each a round; groups of several rounds; one group.
    const Way ways[] = {{3, 0, false}, {8, 64, false}, {4, 0, false, 9, 0, 8}, {4, 0, false, 20, 0}, {2, 0, false}};
    for (const uint64_t nth : {1u, 2u, 5u}) {
        const auto failing = [&] { platform::faults::make_fail(platform::faults::Call::write, nth, ENOSPC); };
        for (Way way : ways) {
            const std::string what = "write " + std::to_string(nth) + ", " + std::to_string(way.threads) +
                                     " threads, groups of " + std::to_string(way.block_lines) + ", pieces of " +
                                     std::to_string(way.piece_lines);
            way.calling_thread_writes = true;
            testing::internal::CaptureStderr();
            const Outcome written_here = main_loop(dir, {}, way, false, failing);
            platform::faults::reset();
            const std::string reason = testing::internal::GetCapturedStderr();
            ASSERT_EQ(written_here.status, 10) << what << ": " << written_here.printed;
            EXPECT_NE(written_here.printed.find("JEX Error #11"), std::string::npos) << what;
            EXPECT_NE(reason.find(platform::error_text(ENOSPC)), std::string::npos) << what << ": " << reason;
            way.calling_thread_writes = false;
            testing::internal::CaptureStderr();
            const Outcome by_writer = main_loop(dir, {}, way, false, failing);
            platform::faults::reset();
            EXPECT_EQ(testing::internal::GetCapturedStderr(), reason) << what;
            expect_same(written_here, by_writer, what);
        }
    }
}

// A stopping signal while the blocks are merged ends the loop within 50 ms;
// nothing after the stop is written.
TEST(BlockLoop, AStopIsActedOnWithin50Ms) {
    TempDir dir;
    test_support::write_file(dir.file("scan.lst"), scan_listing(5, 2000));
    std::string input;
    for (int k = 0; k < 3000000; ++k) input += names[k % name_count] + std::string("\n");
    test_support::write_file(dir.file("in.txt"), input);
    using clock = std::chrono::steady_clock;
    std::atomic<int64_t> sent_at {0};
    int64_t returned_at = 0;
    std::thread stopper;
    auto before_loop = [&] {
        platform::signals::reset();
        platform::signals::install();
        stopper = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            sent_at = clock::now().time_since_epoch().count();
            ::kill(::getpid(), SIGTERM);
        });
    };
    for (const std::vector<std::string>& options : {std::vector<std::string> {}, std::vector<std::string> {"--smart"}})
    for (unsigned threads : {4u, 1u}) {
        const Outcome o = main_loop(dir, options, {threads, 0, false}, false, before_loop,
                                    [&] { returned_at = clock::now().time_since_epoch().count(); });
        stopper.join();
        platform::signals::reset();
        const std::string what = (options.empty() ? "plain, " : "--smart, ") + std::to_string(threads) + " threads";
        EXPECT_EQ(run_state().abort_requested, 1) << what;
        EXPECT_LT(o.counters.lines_analyzed, 3000000u) << what << ": the loop ended before the stop: make the input longer";
        const auto late = std::chrono::duration_cast<std::chrono::milliseconds>(clock::duration(returned_at - sent_at));
        EXPECT_LT(late.count(), 50) << what;
    }
}

}  // namespace
