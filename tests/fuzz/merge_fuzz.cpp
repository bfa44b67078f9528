// Key extraction and the merge of input lines against a small index. The
// input is a 12-byte header of settings, a scan file of the length the header
// gives, and input lines (split after each line feed) for the rest.
//
// Header: seven bytes for /foi= /fli= /coo= /fos= /fls= /cos= /cls= (each
// byte b gives 2b - 10, so values below and beyond the ranges occur), a flag
// byte (/c /o /if /ie /s, whether the scan file is read through its
// mapping, and whether the main loop's index is built on threads), the tab
// width, the /f= threshold, and the scan length (two
// bytes, low first).
//
// Checked: no sanitizer report, every input line gives exactly one output
// line, and the main loop (which merges the lines in groups, their keys
// searched in order) writes exactly what merging the lines one by one
// writes, also when its index is built again on three or eight threads
// (the scan file cut into chunks of a few bytes, the sort's ranges handed
// out from eight entries) and its groups of a few lines are merged there.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/tuning.h"
#include "fuzz_support.h"
#include "index/build_index.h"
#include "index/file_chunks.h"
#include "index/sort.h"
#include "match/line_groups.h"
#include "match/merge.h"
#include "platform/threads.h"
#include "run/block_loop.h"
#include "run/command_line.h"
#include "run/driver.h"
#include "run/fatal.h"
#include "run/run_state.h"

namespace {

constexpr size_t header_size = 12;

void parse(std::vector<std::string> args) {
    args.insert(args.begin(), "jex");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    parse_command_line(static_cast<int>(args.size()), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < header_size) return 0;
    static const char* const numeric_keys[7] = {"/foi=", "/fli=", "/coo=", "/fos=", "/fls=", "/cos=", "/cls="};
    std::vector<std::string> args = {"in.txt", "scan.lst", "out.txt"};
    for (int k = 0; k < 7; ++k) args.push_back(numeric_keys[k] + std::to_string(2 * data[k] - 10));
    const uint8_t flags = data[7];
    static const char* const flag_options[5] = {"/c", "/o", "/if", "/ie", "/s"};
    for (int k = 0; k < 5; ++k)
        if (flags & (1u << k)) args.push_back(flag_options[k]);
    const bool mapped = (flags & 0x20) != 0;
    const bool threaded = (flags & 0x40) != 0;
    const int tab_width = 1 + data[8] % 127;
    args.push_back("/f=" + std::to_string(data[9]));
    size_t scan_size = static_cast<size_t>(data[10]) | static_cast<size_t>(data[11]) << 8;
    const uint8_t* rest = data + header_size;
    size_t rest_size = size - header_size;
    if (scan_size > rest_size) scan_size = rest_size;

    fuzz_support::Iteration iteration;
    fuzz_support::write_file("scan.lst", rest, scan_size);
    RunState& rs = run_state();
    size_t lines = 0;
    try {
        parse(args);
        // Tab width comes only from configuration files; the value is
        // forced into this range there.
        rs.settings.tab_width = static_cast<int8_t>(tab_width);
        if (!rs.scan_stream.open("scan.lst", true)) fuzz_support::fail("scan file not opened");
        if (!rs.temp_stream.open("temp", platform::OutputFile::Mode::truncate)) fuzz_support::fail("temp not opened");
        std::optional<ScopedTuning> tuned;
        tuned.emplace(Tuning {.threads = 1});
        build_index(index_phase(run_state()));
        rs.scan_stream.rewind();
        if (mapped) rs.scan_stream.map_for_positioned_reads();
        const uint8_t* p = rest + scan_size;
        const uint8_t* end = rest + rest_size;
        // The file reader drops an end-of-file mark as the very last byte.
        if (end > p && end[-1] == 0x1A) --end;
        while (p < end) {
            const uint8_t* lf = static_cast<const uint8_t*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            const size_t n = lf != nullptr ? static_cast<size_t>(lf - p) + 1 : static_cast<size_t>(end - p);
            rs.line_buffer.assign_line(reinterpret_cast<const char*>(p), n, lf != nullptr);
            merge_current_line(rs, -1);
            ++lines;
            p += n;
        }
        if (!rs.temp_stream.close()) fuzz_support::fail("temp not written");
        // The same lines through the main loop, over the index built again
        // on several threads when the flag asks for it.
        // Three or eight threads take the main loop in groups (of 5 or 3
        // lines, in pieces of 2 with reads of a few bytes).
        if (threaded) {
            const bool eight = (flags & 0x80) != 0;
            tuned.reset();
            tuned.emplace(Tuning {.chunk_bytes = 1 + scan_size / 7,
                                  .sort_task_size = 4,
                                  .block_lines = eight ? 3u : 5u,
                                  .piece_lines = 2,
                                  .span_bytes = 1u + data[8] % 300,
                                  .threads = eight ? 8u : 3u});
            build_index(index_phase(run_state()));
        }
        fuzz_support::write_file("in.txt", rest + scan_size, rest_size - scan_size);
        if (!rs.input_stream.open("in.txt", true)) fuzz_support::fail("input not opened");
        if (!rs.temp_stream.open("temp2", platform::OutputFile::Mode::truncate)) fuzz_support::fail("temp2 not opened");
        search_filenames();
        if (!rs.temp_stream.close()) fuzz_support::fail("temp2 not written");
    } catch (const FatalError&) {
        return 0;
    } catch (const ProgramExit&) {
        return 0;
    }
    const std::string out = fuzz_support::read_file("temp");
    size_t out_lines = 0;
    for (char c : out) out_lines += c == '\n';
    if (out_lines != lines) fuzz_support::fail("an input line was lost or split");
    if (fuzz_support::read_file("temp2") != out) fuzz_support::fail("the main loop wrote other lines");
    return 0;
}
