// Shared helpers for the tests: temporary directories, files, and running
// the built program.
#pragma once

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "index/scan_index.h"

namespace test_support {

// AddressSanitizer reserves far more address space than the limits of the
// memory tests leave: under it they cannot run.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_space_limits_work = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool address_space_limits_work = false;
#else
inline constexpr bool address_space_limits_work = true;
#endif
#else
inline constexpr bool address_space_limits_work = true;
#endif

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Works in another directory for the object's lifetime.
class ScopedChdir {
public:
    explicit ScopedChdir(const std::string& path);
    ~ScopedChdir();
    ScopedChdir(const ScopedChdir&) = delete;
    ScopedChdir& operator=(const ScopedChdir&) = delete;

private:
    std::string previous_;
};

// Local time is UTC for the object's lifetime: file dates are local, and
// expected dates must hold everywhere.
class ScopedUtc {
public:
    ScopedUtc();
    ~ScopedUtc();
    ScopedUtc(const ScopedUtc&) = delete;
    ScopedUtc& operator=(const ScopedUtc&) = delete;

private:
    bool had_zone_ = false;
    std::string saved_zone_;
};

// An environment variable set (or, for null, unset) for the object's
// lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    std::string old_;
};

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool exists(const std::string& path);
// Names in the directory, sorted.
std::vector<std::string> list_dir(const std::string& path);
// Every name in the directory (not below it) with the bytes of its file, so
// that a test can compare the whole directory before and after a run.
std::map<std::string, std::string> snapshot(const std::string& path);

// What a shell command writes on standard output.
std::string command_output(const std::string& command);

// A scan listing of 100,000 lines and an input of 2,000,000 names that each
// land on one of them, anywhere in the listing: the main loop lasts about a
// second even in an optimised build, after a short counting and index.
// Other sizes make shorter jobs of the same kind.
void write_long_job(const std::string& scan_path, const std::string& input_path, int scan_lines = 100000,
                    size_t input_lines = 2000000);

struct RunResult {
    int status = -1;  // exit status, or 128 + signal when killed
    std::string out;  // standard output and standard error, as written
    std::string err;  // standard error, when it was kept apart
};

// Where the program's standard output and standard error go.
struct Streams {
    // Standard error into err instead of out.
    bool error_apart = false;
    // Standard output on a pseudo-terminal (what it shows, carriage returns
    // dropped, in out); standard error then goes into err.
    bool output_on_terminal = false;
};

// Runs the program in 'cwd' with the arguments, feeding 'input' on standard
// input (then closing it). Extra environment entries are "NAME=value".
RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& input = "", const std::vector<std::string>& env = {},
                      const Streams& streams = {});

}  // namespace test_support

struct RunState;

namespace test_support {

// A fresh run in-process: run state, screen and spinner reset.
RunState& fresh_run();
// The search over the current run's index, as the merge makes it.
IndexRecord nearest_in_run(const char* key);
void nearest_positions_in_run(const char* const* keys, size_t count, int64_t* positions);
// Runs part of a run as the program would: a fatal error is reported (the
// streams closed, the numbered message printed) and its exit status
// returned, as is the status of an end of the program; -1 when the part
// returned.
int exit_status_of(const std::function<void()>& part);
// Parses "jex" followed by the arguments, as the program would.
void parse_args(const std::vector<std::string>& args);

}  // namespace test_support
