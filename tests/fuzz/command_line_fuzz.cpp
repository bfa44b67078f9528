// The command-line parser and the configuration-file parser. The input is
// the argument list, one argument per line, then a zero byte and the text of
// a configuration file "fuzz.cfg" that "/c=fuzz" arguments read.
//
// Only the scratch directory may be touched: a '/' anywhere but at the start
// of an argument or of a configuration line becomes '_', and so does a
// leading '/' of a name after "--". A leading '/' elsewhere always makes an
// option or an error, never a name, so no path can leave the directory.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "run/command_line.h"
#include "run/fatal.h"
#include "run/run_state.h"

namespace {

void check_settings(const Settings& s) {
    auto within = [](int value, int low, int high) { return value >= low && value <= high; };
    if (!within(s.input_name_offset, 0, 250) || !within(s.output_comment_offset, 0, 250) ||
        !within(s.scan_name_offset, 0, 250) || !within(s.scan_comment_offset, 0, 250))
        fuzz_support::fail("offset out of range after parsing");
    if (!within(s.input_name_length, 1, 250) || !within(s.scan_name_length, 1, 250) ||
        !within(s.comment_length, 1, 250))
        fuzz_support::fail("length out of range after parsing");
    if (!within(s.tab_width, 1, 127)) fuzz_support::fail("tab width out of range after parsing");
    if (!within(s.fuzzy_threshold, 0, 100)) fuzz_support::fail("threshold out of range after parsing");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz_support::start();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(data, 0, size));
    const size_t args_size = zero != nullptr ? static_cast<size_t>(zero - data) : size;

    std::vector<std::string> args = {"jex"};
    bool names_only = false;
    size_t from = 0;
    while (from <= args_size && args_size > 0) {
        size_t end = from;
        while (end < args_size && data[end] != '\n') ++end;
        std::string a(reinterpret_cast<const char*>(data + from), end - from);
        for (size_t i = 1; i < a.size(); ++i)
            if (a[i] == '/') a[i] = '_';
        if (names_only && !a.empty() && a[0] == '/') a[0] = '_';
        if (!names_only && a == "--") names_only = true;
        args.push_back(a);
        from = end + 1;
    }

    std::string config;
    if (zero != nullptr) config.assign(reinterpret_cast<const char*>(zero + 1), size - args_size - 1);
    for (size_t i = 1; i < config.size(); ++i)
        if (config[i] == '/' && config[i - 1] != '\n') config[i] = '_';

    fuzz_support::Iteration iteration;
    fuzz_support::write_file("fuzz.cfg", reinterpret_cast<const uint8_t*>(config.data()), config.size());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    try {
        parse_command_line(static_cast<int>(args.size()), argv.data());
        check_settings(run_state().settings);
    } catch (const FatalError&) {
        return 0;
    } catch (const ProgramExit&) {
        // Help, version and numbered errors end the run this way.
    }
    return 0;
}
