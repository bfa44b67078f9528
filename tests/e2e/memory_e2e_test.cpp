// Whole runs of the program with its index in the conventional heap or in
// expanded memory: the same output byte for byte, and the memory errors.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "support/test_support.h"

namespace {

using test_support::TempDir;

// Runs the program in dir with empty standard input; the memory variables
// are the ones given, never the test's own.
test_support::RunResult run_jex(const TempDir& dir, const std::vector<std::string>& args,
                                const std::map<std::string, std::string>& memory_env) {
    std::vector<std::string> env;
    for (const auto& [name, value] : memory_env) env.push_back(name + "=" + value);
    return test_support::run_program(JEX_BINARY, args, dir.path(), "", env);
}

// ---------------------------------------------------------------- scenarios

struct Scenario {
    std::string label;
    std::vector<std::string> options;
    std::string scan;
    std::string input;
    uint32_t scan_lines;
};

std::string random_name(std::mt19937& random, size_t length) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-";
    std::string name;
    for (size_t i = 0; i < length; ++i) name += alphabet[random() % (sizeof alphabet - 1)];
    return name;
}

std::string padded(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// An input line of the listing format, the name in columns 1..8.
std::string input_line(const std::string& base, size_t k) {
    return padded(base, 9) + "ZIP  " + std::to_string(1000 + k) + " 01-02-93\r\n";
}

// More scan lines than 16-bit counting could hold, over few distinct keys:
// every key stands many times with different comments.
Scenario duplicate_keys() {
    Scenario s {"duplicate keys", {}, "", "", 70000};
    std::mt19937 random(11);
    std::vector<std::string> names;
    for (int k = 0; k < 900; ++k) names.push_back(random_name(random, 8));
    for (uint32_t k = 0; k < s.scan_lines; ++k)
        s.scan += padded(names[random() % names.size()] + ".ZIP", 33) + "copy " + std::to_string(k) + "\r\n";
    for (size_t k = 0; k < 1500; ++k) {
        std::string name = names[random() % names.size()];
        if (k % 3 == 1) name[random() % name.size()] = '#';       // near miss
        if (k % 3 == 2) name = random_name(random, 1 + k % 8);    // mostly absent
        s.input += input_line(name, k);
    }
    return s;
}

// Keys of every length from 1 to 8, so that slots of different sizes meet
// at the page ends.
Scenario mixed_key_lengths() {
    Scenario s {"mixed key lengths", {"/ie", "/if"}, "", "", 30000};
    std::mt19937 random(23);
    std::vector<std::string> names;
    for (uint32_t k = 0; k < s.scan_lines; ++k) {
        names.push_back(random_name(random, 1 + random() % 8));
        s.scan += padded(names.back() + ".ARJ", 33) + "item " + std::to_string(k) + " of the mixed list\r\n";
    }
    for (size_t k = 0; k < 3000; ++k) {
        std::string name = names[random() % names.size()];
        if (k % 4 == 3) name += "X";
        s.input += input_line(name, k);
    }
    return s;
}

// Long names with spaces in a 40-column field, taken with the spaces
// removed: slots of 46 bytes whatever the name. The listing is larger than
// one chunk, so the threaded passes take it.
Scenario strip_spaces_long_fields() {
    Scenario s {"strip spaces with long fields",
                {"/s", "/fls=40", "/fli=40", "/cos=42", "/coo=45"},
                "",
                "",
                18000};
    std::mt19937 random(37);
    std::vector<std::string> names;
    for (uint32_t k = 0; k < s.scan_lines; ++k) {
        std::string name;
        while (name.size() < 28) name += random_name(random, 2 + random() % 6) + " ";
        name += "V" + std::to_string(k % 97);
        names.push_back(name);
        s.scan += padded(name, 41) + "long-named entry " + std::to_string(k) + "\r\n";
    }
    for (size_t k = 0; k < 2000; ++k) {
        std::string name = names[random() % names.size()];
        std::string joined;
        for (char c : name)
            if (c != ' ') joined += c;
        if (k % 5 == 4) joined[3] = '~';
        s.input += padded(joined, 44) + "\r\n";
    }
    return s;
}

struct ScenarioMaker {
    const char* name;
    Scenario (*make)();
};

void PrintTo(const ScenarioMaker& m, std::ostream* os) { *os << m.name; }

class StoreEquivalence : public ::testing::TestWithParam<ScenarioMaker> {};

std::vector<std::string> run_args(const std::vector<std::string>& options) {
    std::vector<std::string> args = {"/m"};
    args.insert(args.end(), options.begin(), options.end());
    for (const char* name : {"in.txt", "scan.lst", "out.txt"}) args.push_back(name);
    return args;
}

TEST_P(StoreEquivalence, ExpandedMemoryGivesTheConventionalOutput) {
    const Scenario s = GetParam().make();
    const std::vector<std::string> args = run_args(s.options);
    // Every scan line ends with a line feed: the count is one more.
    const std::string refs_only = std::to_string(4 * (uint64_t {s.scan_lines} + 1));

    TempDir conventional_dir;
    test_support::write_file(conventional_dir.file("in.txt"), s.input);
    test_support::write_file(conventional_dir.file("scan.lst"), s.scan);
    auto conventional = run_jex(conventional_dir, args, {});
    ASSERT_EQ(conventional.status, 0) << conventional.out;

    TempDir expanded_dir;
    test_support::write_file(expanded_dir.file("in.txt"), s.input);
    test_support::write_file(expanded_dir.file("scan.lst"), s.scan);
    auto expanded = run_jex(expanded_dir, args, {{"JEX_CONVENTIONAL", refs_only}});
    ASSERT_EQ(expanded.status, 0) << expanded.out;

    const std::string out = test_support::read_file(conventional_dir.file("out.txt"));
    ASSERT_FALSE(out.empty());
    EXPECT_TRUE(out == test_support::read_file(expanded_dir.file("out.txt"))) << s.label << ": the output files differ";
    EXPECT_EQ(conventional.out, expanded.out);
    EXPECT_NE(out, s.input) << "the scenario merges no comment at all";

    // The same heap without expanded memory cannot take the records: the
    // run above did hold them in expanded memory.
    auto without = run_jex(expanded_dir, {"/m", "in.txt", "scan.lst", "out2.txt"},
                           {{"JEX_CONVENTIONAL", refs_only}, {"JEX_EMS", "0"}});
    EXPECT_EQ(without.status, 1);
    EXPECT_NE(without.out.find("2: Insufficient core/expanded memory"), std::string::npos) << without.out;
}

// The index phases split into chunks and sorted ranges on every core give
// the output of one thread, byte for byte; the listings of these scenarios
// are larger than one chunk.
TEST_P(StoreEquivalence, EveryCoreGivesTheOutputOfOneThread) {
    const Scenario s = GetParam().make();
    ASSERT_GT(s.scan.size(), 1u << 20) << "a listing of one chunk takes no threaded pass: make it larger";
    const std::vector<std::string> args = run_args(s.options);
    std::string outputs[2];
    std::string printed[2];
    const char* const settings[] = {"1", "7"};
    for (int k = 0; k < 2; ++k) {
        TempDir dir;
        test_support::write_file(dir.file("in.txt"), s.input);
        test_support::write_file(dir.file("scan.lst"), s.scan);
        auto run = run_jex(dir, args, {{"JEX_THREADS", settings[k]}});
        ASSERT_EQ(run.status, 0) << run.out;
        outputs[k] = test_support::read_file(dir.file("out.txt"));
        printed[k] = run.out;
    }
    EXPECT_TRUE(outputs[0] == outputs[1]) << s.label << ": the output files differ";
    EXPECT_EQ(printed[0], printed[1]);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, StoreEquivalence,
                         ::testing::Values(ScenarioMaker {"DuplicateKeys", &duplicate_keys},
                                           ScenarioMaker {"MixedKeyLengths", &mixed_key_lengths},
                                           ScenarioMaker {"StripSpacesLongFields", &strip_spaces_long_fields}),
                         [](const auto& info) { return std::string(info.param.name); });

// With strip spaces every carriage return and line feed of the field goes,
// wherever it stands, whichever memory holds the index.
TEST(StripSpacesKey, NoLineBreakStaysInTheKeyInEitherMemory) {
    struct Case {
        const char* label;
        std::string scan;
        std::vector<std::string> options;
        std::string input;
        std::string output;
    } cases[] = {
        {"two carriage returns before the line feed", "AB\r\r\n", {"/s"}, "AB\n", "AB" + std::string(33, ' ') + "\r\n"},
        // The comment ends at the line's first carriage return: the match
        // shows as the padding to the empty comment.
        {"a carriage return inside the name", "E\rDITOR\r\n", {"/s"}, "EDITOR\n", padded("EDITOR", 35) + "\r\n"},
        {"field at column 4 after three spaces and a carriage return", "   \rAB\n", {"/s", "/fos=4"}, "AB\n",
         "AB" + std::string(33, ' ') + "\r\n"},
    };
    for (const Case& c : cases) {
        // One scan line: a count of 2, references of 8 bytes.
        for (const auto& memory : {std::map<std::string, std::string> {},
                                   std::map<std::string, std::string> {{"JEX_CONVENTIONAL", "8"}}}) {
            const std::string where = memory.empty() ? " (conventional)" : " (expanded)";
            TempDir dir;
            test_support::write_file(dir.file("scan.lst"), c.scan);
            test_support::write_file(dir.file("in.txt"), c.input);
            auto r = run_jex(dir, run_args(c.options), memory);
            ASSERT_EQ(r.status, 0) << c.label << where << r.out;
            EXPECT_EQ(test_support::read_file(dir.file("out.txt")), c.output) << c.label << where;
        }
    }
}

// ---------------------------------------------------------------- errors

struct MemoryCase {
    const char* label;
    std::map<std::string, std::string> env;
    std::vector<std::string> options;
    int status;
    const char* message;  // nullptr: the run completes
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.label; }

class MemoryLimits : public ::testing::TestWithParam<MemoryCase> {};

// 3000 scan lines with 8-character names: count 3001, references 12004
// bytes, records 42014 bytes, 3 pages of expanded memory (1169 a page).
TEST_P(MemoryLimits, RunEndsAsTheMemoryAllows) {
    const MemoryCase& c = GetParam();
    TempDir dir;
    std::string scan;
    std::string input;
    for (int k = 0; k < 3000; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "F%07d", k);
        scan += padded(std::string(name) + ".ZIP", 33) + "entry " + std::to_string(k) + "\r\n";
        if (k % 10 == 0) input += input_line(name, static_cast<size_t>(k));
    }
    test_support::write_file(dir.file("scan.lst"), scan);
    test_support::write_file(dir.file("in.txt"), input);
    auto r = run_jex(dir, run_args(c.options), c.env);
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.message == nullptr) {
        EXPECT_NE(test_support::read_file(dir.file("out.txt")).find("entry 2990"), std::string::npos);
    } else {
        const std::string expected = std::string("\nJEX Error #") + c.message + "\n\nSee ERROR MESSAGES in JEX.DOC";
        EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
        EXPECT_FALSE(test_support::exists(dir.file("out.txt")));
    }
}

const char* const too_large = "1: Scan file too large";
const char* const no_memory = "2: Insufficient core/expanded memory";

INSTANTIATE_TEST_SUITE_P(
    Cases, MemoryLimits,
    ::testing::Values(
        MemoryCase {"heap short of the references", {{"JEX_CONVENTIONAL", "12003"}}, {}, 1, too_large},
        MemoryCase {"references only: expanded memory", {{"JEX_CONVENTIONAL", "12004"}}, {}, 0, nullptr},
        MemoryCase {"no manager", {{"JEX_CONVENTIONAL", "12004"}, {"JEX_EMS", "0"}}, {}, 1, no_memory},
        MemoryCase {"manager of two pages", {{"JEX_CONVENTIONAL", "12004"}, {"JEX_EMS", "32K"}}, {}, 1, no_memory},
        MemoryCase {"manager of three pages", {{"JEX_CONVENTIONAL", "12004"}, {"JEX_EMS", "48K"}}, {}, 0, nullptr},
        MemoryCase {"ems=0", {{"JEX_CONVENTIONAL", "12004"}}, {"/ems=0"}, 1, no_memory},
        MemoryCase {"ems below three pages", {{"JEX_CONVENTIONAL", "12004"}}, {"/ems=47"}, 1, no_memory},
        MemoryCase {"ems of three pages", {{"JEX_CONVENTIONAL", "12004"}}, {"/ems=48"}, 0, nullptr},
        MemoryCase {"ems=0 with the records in the heap", {{"JEX_CONVENTIONAL", "64K"}}, {"/ems=0"}, 0, nullptr},
        MemoryCase {"heap size not a size", {{"JEX_CONVENTIONAL", "12k"}, {"JEX_EMS", "0"}}, {}, 0, nullptr}),
    [](const auto& info) {
        std::string name;
        for (const char* p = info.param.label; *p != '\0'; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

// ---------------------------------------------------------------- address space

// Runs the program in dir with at most kib KiB of address space, the
// answer to a question on standard input.
test_support::RunResult run_limited(const TempDir& dir, uint64_t kib, const std::vector<std::string>& args,
                                    const std::string& answer = "", const std::vector<std::string>& env = {}) {
    std::vector<std::string> shell = {"-c", "ulimit -v " + std::to_string(kib) + " && exec \"$0\" \"$@\"", JEX_BINARY};
    shell.insert(shell.end(), args.begin(), args.end());
    return test_support::run_program("/bin/sh", shell, dir.path(), answer, env);
}

// A file of the given size that holds text at its start and zero bytes
// (a hole, taking no disk space) after it; the line after the text begins
// with blanks up to 64 KiB, where a file with a zero byte is no text.
void write_sparse(const std::string& path, const std::string& text, uint64_t size) {
    test_support::write_file(path, text + std::string(64 * 1024 - text.size(), ' '));
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

const std::string orchard_scan = padded("ORCHARD.ZIP", 33) + "Orchard planner\n";
const std::string orchard_input = "ORCHARD  ZIP     48213 03-15-91\n";
const std::string orchard_output = "ORCHARD  ZIP     48213 03-15-91  Orchard planner\r\n";

struct LongLineCase {
    const char* label;
    bool in_scan;  // else in the input
    uint64_t line_bytes;
    int status;
    const char* message;  // nullptr: the run completes
};

void PrintTo(const LongLineCase& c, std::ostream* os) { *os << c.label; }

class BoundedMemory : public ::testing::TestWithParam<LongLineCase> {};

// 48 MiB of address space: a scan file too large for the index is refused
// at once, a long scan line is passed over by the count and the load that
// use only its head, and so is a long input line by the main loop, which
// merges its head and copies the rest; never a crash.
TEST_P(BoundedMemory, LongLinesAndLargeFilesUnderATightLimit) {
    if (!test_support::address_space_limits_work) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    const LongLineCase& c = GetParam();
    TempDir dir;
    if (c.in_scan) {
        write_sparse(dir.file("scan.lst"), orchard_scan, orchard_scan.size() + c.line_bytes);
        test_support::write_file(dir.file("in.txt"), orchard_input);
    } else {
        test_support::write_file(dir.file("scan.lst"), orchard_scan);
        write_sparse(dir.file("in.txt"), orchard_input, orchard_input.size() + c.line_bytes);
    }
    auto r = run_limited(dir, 48 * 1024, {"/m", "in.txt", "scan.lst", "out.txt"});
    EXPECT_EQ(r.status, c.status) << r.out;
    if (c.message != nullptr) {
        EXPECT_NE(r.out.find(std::string("\nJEX Error #") + c.message + "\n"), std::string::npos) << r.out;
        EXPECT_FALSE(test_support::exists(dir.file("out.txt")));
        return;
    }
    const std::string out = test_support::read_file(dir.file("out.txt"));
    ASSERT_EQ(out.compare(0, orchard_output.size(), orchard_output), 0) << out.substr(0, 200);
    // The zero bytes after the text make one more line, written whole.
    if (!c.in_scan) {
        EXPECT_EQ(out.size(), orchard_output.size() + c.line_bytes + 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoundedMemory,
    ::testing::Values(LongLineCase {"ScanOfThreeGiB", true, 3ull << 30, 1, too_large},
                      LongLineCase {"ScanOneByteOverTheLimit", true, (1ull << 31) - orchard_scan.size(), 1, too_large},
                      LongLineCase {"ScanLineOf128MiB", true, 128u << 20, 0, nullptr},
                      LongLineCase {"InputLineOf4MiB", false, 4u << 20, 0, nullptr},
                      LongLineCase {"InputLineOf64MiB", false, 64u << 20, 0, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// A long input line is held at most once, in every way the main loop
// goes: under an address-space limit of what the run takes with a short
// line, plus the long line's length and a little, it completes (the line
// held two or three times over, it would not). The limit that lets the run
// with a short line complete is found first, by halving.
TEST(BoundedMemory, ALongInputLineIsHeldAtMostOnce) {
    if (!test_support::address_space_limits_work) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    constexpr uint64_t line_bytes = 128u << 20;
    constexpr uint64_t slack_kib = 24 * 1024;
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* threads;
    } cases[] = {
        {"in groups on several threads", {}, "JEX_THREADS=4"},
        {"in groups on one thread", {}, "JEX_THREADS=1"},
        {"--smart in blocks on several threads", {"--smart"}, "JEX_THREADS=4"},
        {"--smart line by line on one thread", {"--smart"}, "JEX_THREADS=1"},
        {"line by line with the index in expanded memory", {"/fli=12", "/fls=12"}, "JEX_THREADS=4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        test_support::write_file(dir.file("scan.lst"), orchard_scan);
        // Threads take no arenas of their own: the address space a run takes
        // grows with the limit no more than its allocations do.
        std::vector<std::string> env = {c.threads, "MALLOC_ARENA_MAX=1"};
        if (c.options.size() == 2) env.push_back("JEX_CONVENTIONAL=64");
        std::vector<std::string> args = {"/m"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"in.txt", "scan.lst", "out.txt"});
        // The first line as the mode merges it, then the blanks and zero
        // bytes of the long one whole.
        std::string first_line;
        auto completes = [&](uint64_t kib, uint64_t last_line) {
            ::unlink(dir.file("out.txt").c_str());
            write_sparse(dir.file("in.txt"), orchard_input, orchard_input.size() + last_line);
            const auto r = run_limited(dir, kib, args, "", env);
            if (r.status != 0) return false;
            const std::string out = test_support::read_file(dir.file("out.txt"));
            if (first_line.empty()) first_line = out.substr(0, out.find('\n') + 1);
            // A line end as the mode writes it: CR LF, or the input's LF.
            const size_t line_end = out.size() > 1 && out[out.size() - 2] == '\r' ? 2 : 1;
            EXPECT_EQ(out.back(), '\n');
            EXPECT_EQ(out.size(), first_line.size() + last_line + line_end);
            EXPECT_EQ(out.compare(0, first_line.size(), first_line), 0) << out.substr(0, 200);
            EXPECT_EQ(out.find_first_not_of(std::string(" \0", 2), first_line.size()), out.size() - line_end);
            return true;
        };
        uint64_t low = 8 * 1024;
        uint64_t high = 1024 * 1024;
        ASSERT_TRUE(completes(high, 1));
        EXPECT_EQ(first_line.compare(0, 31, orchard_output, 0, 31), 0) << first_line;
        while (high - low > 512) {
            const uint64_t middle = (low + high) / 2;
            (completes(middle, 1) ? high : low) = middle;
        }
        EXPECT_TRUE(completes(high + line_bytes / 1024 + slack_kib, line_bytes))
            << "a line of " << (line_bytes >> 20) << " MiB takes more than its length beyond the "
            << (high >> 10) << " MiB a short one needs";
    }
}

// The bundled examples under every address-space limit from what the
// program needs to load up to what its run needs, in small steps, so that
// every allocation of the run meets a failure somewhere: each run completes
// with the full result or ends with a numbered message, never a crash. The
// scan file stays as it was; the input too, unless it is the output, which
// then holds its old content or the result, or else 'jextemp.$$$' holds the
// result: nothing is lost.
TEST(BoundedMemory, TheExamplesUnderEveryLimitEndWithTheResultOrANumberedError) {
    if (!test_support::address_space_limits_work) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    const std::string examples = JEX_EXAMPLES;
    const std::string input = test_support::read_file(examples + "/myfiles.txt");
    const std::string scan = test_support::read_file(examples + "/bbs.lst");
    TempDir reference;
    test_support::write_file(reference.file("myfiles.txt"), input);
    test_support::write_file(reference.file("bbs.lst"), scan);
    ASSERT_EQ(test_support::run_program(JEX_BINARY, {"/m", "/ie", "/if", "myfiles.txt", "bbs.lst", "final.txt"},
                                        reference.path())
                  .status,
              0);
    const std::string expected = test_support::read_file(reference.file("final.txt"));

    for (const std::string output : {"final.txt", "myfiles.txt"}) {
        const bool replaced = output == "myfiles.txt";
        int numbered = 0;
        bool completed = false;
        for (uint64_t kib = 1024; kib < 64 * 1024 && !completed; kib += 16) {
            SCOPED_TRACE("ulimit -v " + std::to_string(kib) + ", output " + output);
            TempDir dir;
            test_support::write_file(dir.file("myfiles.txt"), input);
            test_support::write_file(dir.file("bbs.lst"), scan);
            auto r = run_limited(dir, kib, {"/m", "/ie", "/if", "myfiles.txt", "bbs.lst", output}, replaced ? "r" : "");
            // Too little for the loader to map the program and its libraries
            // or set up its first thread: it never ran (and 127 is no status
            // of its own).
            if (r.status == 127 && r.out.find("JEX") == std::string::npos) continue;
            EXPECT_EQ(test_support::read_file(dir.file("bbs.lst")), scan);
            const std::string now = test_support::read_file(dir.file(output));
            if (r.status == 0) {
                EXPECT_EQ(now, expected);
                completed = true;
                continue;
            }
            ++numbered;
            ASSERT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(r.out.find(std::string("\nJEX Error #") + no_memory + "\n") != std::string::npos ||
                        r.out.find(std::string("\nJEX Error #") + too_large + "\n") != std::string::npos)
                << r.out;
            if (!replaced) {
                EXPECT_EQ(test_support::read_file(dir.file("myfiles.txt")), input);
            } else if (now != input && now != expected) {
                EXPECT_EQ(test_support::read_file(dir.file("jextemp.$$$")), expected)
                    << "the input, replaced in part, and no complete result kept";
            }
        }
        EXPECT_TRUE(completed) << "no limit below 64 MiB let the run complete";
        EXPECT_GT(numbered, 0) << "no limit made an allocation fail";
    }
}

}  // namespace

namespace {

// Under every address-space limit from where the program starts to where the
// run completes, with the records in expanded memory, on one thread and on
// four: each run ends with the result or the memory's numbered error, in a
// few seconds, and leaves no temporary file. Pages the machine refused were
// called corrupt expanded memory (error 12), and a worker refused memory
// during the load left the others waiting for their turn for ever.
TEST(BoundedMemory, ExpandedMemoryUnderEveryLimitEndsWithTheResultOrTheMemoryError) {
    if (!test_support::address_space_limits_work) GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
    std::string scan;
    std::string input;
    for (int k = 0; k < 200000; ++k) {
        char line[96];
        std::snprintf(line, sizeof line, "F%07d ZIP     %5d 03-15-91  Description of entry %d\n", k * 7, k % 99999, k);
        scan += line;
        if (k % 100 == 0) input.append(line, 31).append("\n");
    }
    for (const char* threads : {"1", "4"}) {
        bool completed = false;
        int refused = 0;
        for (uint64_t kib = 8000; kib <= 64000 && !completed; kib += 1000) {
            SCOPED_TRACE(std::string("JEX_THREADS=") + threads + ", ulimit -v " + std::to_string(kib));
            TempDir dir;
            test_support::write_file(dir.file("bbs.lst"), scan);
            test_support::write_file(dir.file("in.txt"), input);
            // A hang is killed, and fails the test, instead of holding up the suite.
            const std::vector<std::string> shell = {
                "-c", "ulimit -v " + std::to_string(kib) + " && exec timeout -s KILL 30 \"$0\" \"$@\"", JEX_BINARY,
                "/m", "in.txt", "bbs.lst", "out.txt"};
            auto r = test_support::run_program("/bin/sh", shell, dir.path(), "",
                                               {"JEX_CONVENTIONAL=1M", std::string("JEX_THREADS=") + threads});
            if (r.status == 127 && r.out.find("JEX") == std::string::npos) continue;  // never ran
            EXPECT_FALSE(test_support::exists(dir.file("jextemp.$$$"))) << r.out;
            if (r.status == 0) {
                completed = true;
                continue;
            }
            ++refused;
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(r.out.find(std::string("\nJEX Error #") + no_memory + "\n") != std::string::npos ||
                        r.out.find(std::string("\nJEX Error #") + too_large + "\n") != std::string::npos)
                << r.out;
            EXPECT_FALSE(test_support::exists(dir.file("out.txt")));
        }
        EXPECT_TRUE(completed) << "no limit below 64 MB let the run complete";
        EXPECT_GT(refused, 0) << "no limit refused memory";
    }
}

}  // namespace
