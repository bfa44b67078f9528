/*
 * Supports tests in two ways: run_program starts the built program as a child and collects what it
 * writes, while the functions at the end drive parts of a run inside the test process. The scoped
 * objects change settings of the whole process, the working directory and the time zone, and put
 * them back in their destructors, so they must end in reverse order of creation. The in-process
 * functions share the state behind run_state().
 */
#include "support/test_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/jex-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a writable buffer ending in NUL.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Read-only entries must not keep the directory from going.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Links are skipped because chmod would follow them to a target outside the directory. A
        // subdirectory gets its permissions before increment() tries to enter it.
        if (!it->is_symlink()) ::chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ec);
}

ScopedChdir::ScopedChdir(const std::string& path) {
    char buf[4096];
    // The old directory is read before the change. If either call fails, the directory is
    // unchanged and no destructor will run.
    if (::getcwd(buf, sizeof buf) == nullptr || ::chdir(path.c_str()) != 0) throw std::runtime_error("chdir failed");
    previous_ = buf;
}

ScopedChdir::~ScopedChdir() {
    // A destructor must not throw, and going on would run later tests in the wrong directory.
    if (::chdir(previous_.c_str()) != 0) std::abort();
}

ScopedUtc::ScopedUtc() {
    const char* zone = std::getenv("TZ");
    // An unset TZ and an empty one mean different things, so the flag is kept beside the text.
    had_zone_ = zone != nullptr;
    // Copied, since the setenv below may invalidate what getenv returned.
    if (had_zone_) saved_zone_ = zone;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

ScopedUtc::~ScopedUtc() {
    if (had_zone_)
        ::setenv("TZ", saved_zone_.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

void write_long_job(const std::string& scan_path, const std::string& input_path, int scan_lines,
                    size_t input_lines) {
    std::string scan;
    std::string input;
    char line[96];
    for (int k = 0; k < scan_lines; ++k) {
        // Zero-padded numbers keep the names in ascending order, F0000000, F0000001 and so on,
        // while they fit seven digits.
        std::snprintf(line, sizeof line, "F%07d.ZIP                        Description of file %d\r\n", k, k);
        scan += line;
    }
    uint32_t key = 1;
    for (size_t k = 0; k < input_lines; ++k) {
        // A fixed start and unsigned wraparound give the same names each time. The low eight bits,
        // the least random, are dropped: the first key is 1103527590, shifted 4310654, which with
        // 100,000 scan lines gives F0010654. scan_lines must not be zero here.
        key = key * 1103515245u + 12345u;
        std::snprintf(line, sizeof line, "F%07u\r\n", (key >> 8) % static_cast<uint32_t>(scan_lines));
        input += line;
    }
    write_file(scan_path, scan);
    write_file(input_path, input);
}

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return "<missing>";
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link exists.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string& path) {
    std::vector<std::string> names;
    DIR* d = ::opendir(path.c_str());
    // A directory that cannot be opened looks the same as an empty one.
    if (d == nullptr) return names;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    // readdir promises no order.
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> snapshot(const std::string& path) {
    std::map<std::string, std::string> files;
    for (const std::string& name : list_dir(path)) files[name] = read_file(path + "/" + name);
    return files;
}

// Only standard output is captured; the command's exit status is dropped.
std::string command_output(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
    return out;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& input, const std::vector<std::string>& env, const Streams& streams) {
    // With a terminal no output pipe is made, so standard error needs a pipe of its own.
    const bool apart = streams.error_apart || streams.output_on_terminal;
    int in_pipe[2];
    // -1 marks an end that was never opened; the closing loops and poll pass over it.
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};
    int master = -1;
    std::string slave_name;
    if (::pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
    if (streams.output_on_terminal) {
        // The master is not in the child's list of descriptors to close, so O_CLOEXEC keeps it
        // from the program.
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) throw std::runtime_error("no pty");
        slave_name = ::ptsname(master);
    } else if (::pipe(out_pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    if (apart && ::pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::dup2(in_pipe[0], 0);
        if (streams.output_on_terminal) {
            // Only the child opens the slave, so the master's reads can end once the program has
            // gone.
            const int slave = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
            if (slave < 0) ::_exit(125);
            ::dup2(slave, 1);
            ::close(slave);
        } else {
            ::dup2(out_pipe[1], 1);
        }
        ::dup2(apart ? err_pipe[1] : out_pipe[1], 2);
        // If the child kept in_pipe[1], the program would never see the end of its input.
        // Descriptors 0 to 2 are the ones just set up.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            if (fd > 2) ::close(fd);
        // This comes before execv, so a relative program path is resolved from cwd.
        if (::chdir(cwd.c_str()) != 0) ::_exit(126);
        ::unsetenv("TERM");
        ::unsetenv("JEX_DISPLAY");
        ::unsetenv("JEX_CONVENTIONAL");
        ::unsetenv("JEX_EMS");
        ::unsetenv("JEX_THREADS");
        // Applied after the unsets, so a test can set those variables itself. putenv keeps the
        // pointer, and env lasts until execv.
        for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
        ::alarm(120);  // a hung run fails its test instead of blocking the suite
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    // While the parent held a write end, its reads would never reach the end of the output.
    for (int fd : {out_pipe[1], err_pipe[1]})
        if (fd >= 0) ::close(fd);
    ::signal(SIGPIPE, SIG_IGN);
    // Feed the input and collect the output together, so neither side can
    // block the other.
    size_t fed = 0;
    bool in_open = true;
    if (input.empty()) {
        ::close(in_pipe[1]);
        in_open = false;
    }
    RunResult result;
    int out_fd = streams.output_on_terminal ? master : out_pipe[0];
    int err_fd = err_pipe[0];
    char buf[65536];
    // A pseudo-terminal's reads end in an error once the program is gone.
    auto take = [&](int& fd, std::string& into) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            into.append(buf, static_cast<size_t>(n));
            return;
        }
        // An interrupted read leaves the descriptor open for the next round of poll.
        if (n < 0 && errno == EINTR) return;
        ::close(fd);
        fd = -1;
    };
    while (out_fd >= 0 || err_fd >= 0) {
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_open ? in_pipe[1] : -1, POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (in_open && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // With SIGPIPE ignored, writing to a program that has stopped reading returns -1
            // instead of killing the tests.
            ssize_t n = ::write(in_pipe[1], input.data() + fed, input.size() - fed);
            if (n > 0) fed += static_cast<size_t>(n);
            if (n < 0 || fed == input.size()) {
                ::close(in_pipe[1]);
                in_open = false;
            }
        }
        // A hangup may come without POLLIN; it still has to be read, since only take() closes the
        // descriptor and lets the loop end.
        if (out_fd >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) take(out_fd, result.out);
        if (err_fd >= 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) take(err_fd, result.err);
    }
    // Still open when the program closed its outputs before taking all its input. Closing before
    // waitpid lets a program that is still reading come to an end.
    if (in_open) ::close(in_pipe[1]);
    for (int fd : {out_fd, err_fd})
        if (fd >= 0) ::close(fd);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    // Exit status 3 stays 3; a kill by signal 9 gives 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    // The terminal turns each line feed into a carriage return and line feed.
    if (streams.output_on_terminal) result.out.erase(std::remove(result.out.begin(), result.out.end(), '\r'), result.out.end());
    return result;
}

}  // namespace test_support

#include "index/lookup.h"
#include "run/command_line.h"
#include "run/driver.h"
#include "run/run_state.h"
#include "screen/spinner.h"
#include "screen/terminal_screen.h"
#include "screen/text_screen.h"

namespace test_support {

// The reference is to the state that the two searches below read, so a test can fill it in before
// calling them.
RunState& fresh_run() {
    reset_run_state();
    reset_screen_state();
    reset_spinner_state();
    return run_state();
}

IndexRecord nearest_in_run(const char* key) {
    RunState& rs = run_state();
    return find_nearest(rs.index, rs.counters.scan_records, keys_fit_prefix(rs.settings), key);
}

// The view is built on each call, so changes to the run state between calls are seen.
void nearest_positions_in_run(const char* const* keys, size_t count, int64_t* positions) {
    RunState& rs = run_state();
    nearest_positions(search_view(rs.index, rs.counters.scan_records, keys_fit_prefix(rs.settings)), keys, count,
                      positions);
}

// Other exceptions pass through to the test. -1 lies outside the 0 to 255 that a process can exit
// with.
int exit_status_of(const std::function<void()>& part) {
    try {
        part();
    } catch (const FatalError& e) {
        return report_fatal_error(e);
    } catch (const ProgramExit& e) {
        return e.status;
    }
    return -1;
}

void parse_args(const std::vector<std::string>& args) {
    std::vector<std::string> copy;
    copy.push_back("jex");
    copy.insert(copy.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once copy is complete, because growing it would move the strings.
    // For two arguments argc is 3 and argv[3] is null.
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    parse_command_line(static_cast<int>(copy.size()), argv.data());
}

}  // namespace test_support
