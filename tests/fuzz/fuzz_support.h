// Shared by the fuzz targets: a private scratch directory that every input
// runs in, and quiet standard streams.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "run/run_state.h"
#include "screen/spinner.h"
#include "screen/terminal_screen.h"
#include "screen/text_screen.h"

namespace fuzz_support {

inline std::string& scratch_path() {
    static std::string path;
    return path;
}

// Removes every entry of the scratch directory; the targets only ever make
// plain files there.
inline void empty_scratch() {
    DIR* dir = ::opendir(scratch_path().c_str());
    if (dir == nullptr) return;
    while (dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        ::unlinkat(::dirfd(dir), e->d_name, 0);
    }
    ::closedir(dir);
}

inline void remove_scratch() {
    empty_scratch();
    ::rmdir(scratch_path().c_str());
}

// Makes the scratch directory, and points standard input at /dev/null (so a
// question is answered as by the end of the input: ESC) and standard output
// there too (libFuzzer reports on standard error).
inline void start() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/jex-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    scratch_path() = pattern;
    std::atexit(remove_scratch);
    int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd < 0) std::abort();
    ::dup2(null_fd, 0);
    ::dup2(null_fd, 1);
    ::close(null_fd);
}

// One input's run: a fresh run state, an empty scratch directory as the
// working directory, and the old working directory back at the end (so that
// libFuzzer's own relative paths keep working).
class Iteration {
public:
    Iteration() {
        previous_ = ::open(".", O_RDONLY | O_DIRECTORY);
        empty_scratch();
        if (previous_ < 0 || ::chdir(scratch_path().c_str()) != 0) std::abort();
        reset_run_state();
        reset_screen_state();
        reset_spinner_state();
    }
    ~Iteration() {
        reset_run_state();
        if (::fchdir(previous_) != 0) std::abort();
        ::close(previous_);
    }
    Iteration(const Iteration&) = delete;
    Iteration& operator=(const Iteration&) = delete;

private:
    int previous_ = -1;
};

inline void write_file(const char* name, const uint8_t* data, size_t size) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) std::abort();
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) std::abort();
        data += n;
        size -= static_cast<size_t>(n);
    }
    ::close(fd);
}

inline std::string read_file(const char* name) {
    std::string out;
    int fd = ::open(name, O_RDONLY);
    if (fd < 0) return out;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

// Stops the run with a report: the fuzzer saves the input.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace fuzz_support
