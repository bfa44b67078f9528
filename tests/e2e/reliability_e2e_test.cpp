// Nothing lost, nothing crashes: write failures, aborts in every phase,
// hostile input, concurrent runs and the ownership of a replaced output.
// Every run happens in a fresh temporary directory; the big fixtures are
// generated there.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <thread>
#include <grp.h>
#include <memory>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <random>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <tuple>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/test_support.h"

namespace {

using test_support::exists;
using test_support::list_dir;
using test_support::read_file;
using test_support::RunResult;
using test_support::TempDir;
using test_support::write_file;

constexpr uid_t nobody = 65534;

// The line 'times' times over, by doubling: big fixtures cost little even
// in an unoptimised build.
std::string repeated(const std::string& line, size_t times) {
    const size_t size = line.size() * times;
    std::string out;
    out.reserve(size);
    out = times > 0 ? line : "";
    while (out.size() * 2 <= size) out += out;
    out.append(out, 0, size - out.size());
    return out;
}

// Bytes with a zero byte among them, behind lines of text that fill the
// first 64 KiB (a file with one there is no text, and is refused).
std::string after_text_start(const std::string& bytes) {
    if (bytes.find('\0') >= 64 * 1024) return bytes;
    return repeated("text before the bytes\n", 64 * 1024 / 22 + 1) + bytes;
}

std::string strip_cr(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '\r') out += c;
    return out;
}

// One run of the program on a pseudo-terminal, so that its phase lines
// arrive as they are printed (standard output is line-buffered there) and
// the terminal mode it sets can be checked after it ends. Keys are typed
// and signals sent while it runs.
struct RunOptions {
    uid_t uid = 0;  // non-zero: the child drops to this user and group
    std::vector<rlimit> file_size_limit;  // at most one entry
    bool full_screen = false;  // an 80 x 25 colour terminal instead of none
    std::string standard_output;  // a file for standard output instead of the terminal
    std::vector<std::string> env;  // "NAME=value" entries set in the child
    std::string program = JEX_BINARY;
};

class TerminalRun {
public:
    using Options = RunOptions;

    TerminalRun(const std::vector<std::string>& args, const std::string& cwd, const Options& options = {}) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) throw std::runtime_error("no pty");
        const std::string slave_name = ::ptsname(master_);
        // Kept open here so the mode can be read after the child is gone.
        slave_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave_ < 0 || ::tcgetattr(slave_, &before_) != 0) throw std::runtime_error("no pty slave");
        if (options.full_screen) {
            winsize size {};
            size.ws_row = 25;
            size.ws_col = 80;
            ::ioctl(master_, TIOCSWINSZ, &size);
        }
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::setsid();
            int fd = ::open(slave_name.c_str(), O_RDWR);
            if (fd < 0) ::_exit(125);
            ::ioctl(fd, TIOCSCTTY, 0);
            ::dup2(fd, 0);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            if (fd > 2) ::close(fd);
            if (!options.standard_output.empty()) {
                int out = ::open(options.standard_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                if (out < 0) ::_exit(123);
                ::dup2(out, 1);
                ::close(out);
            }
            if (::chdir(cwd.c_str()) != 0) ::_exit(126);
            if (!options.file_size_limit.empty()) {
                ::signal(SIGXFSZ, SIG_DFL);
                ::setrlimit(RLIMIT_FSIZE, &options.file_size_limit[0]);
            }
            if (options.uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(options.uid) != 0 ||
                                     ::setuid(options.uid) != 0))
                ::_exit(124);
            ::unsetenv("TERM");
            ::unsetenv("JEX_DISPLAY");
            if (options.full_screen) {
                ::setenv("TERM", "xterm-256color", 1);
                ::setenv("LC_ALL", "C.UTF-8", 1);  // the display's characters as UTF-8
                ::setenv("JEX_DISPLAY", "vga", 1);
            }
            for (const std::string& e : options.env) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(options.program.c_str()));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(options.program.c_str(), argv.data());
            ::_exit(127);
        }
    }

    ~TerminalRun() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) ::close(master_);
        if (slave_ >= 0) ::close(slave_);
    }

    // Reads until the output (carriage returns dropped) holds the text.
    bool wait_for(const std::string& text, int timeout_ms = 20000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (output().find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end || !read_some(50)) {
                if (status_ >= 0 || std::chrono::steady_clock::now() > end) return output().find(text) != std::string::npos;
            }
        }
        return true;
    }

    void type(const std::string& keys) {
        if (::write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
            throw std::runtime_error("cannot type");
    }
    void send(int signal_number) { ::kill(pid_, signal_number); }

    // Waits for the end; the exit status, or 128 + signal when killed.
    int finish(int timeout_ms = 60000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (status_ < 0 && std::chrono::steady_clock::now() < end) read_some(50);
        if (status_ < 0) return -1;
        while (read_some(0)) {
        }
        return status_;
    }

    std::string output() const { return strip_cr(raw_); }

    // The terminal mode as the run found it and as it left it.
    bool mode_restored() {
        termios after {};
        if (::tcgetattr(slave_, &after) != 0) return false;
        return after.c_iflag == before_.c_iflag && after.c_oflag == before_.c_oflag &&
               after.c_lflag == before_.c_lflag && after.c_cc[VMIN] == before_.c_cc[VMIN] &&
               after.c_cc[VTIME] == before_.c_cc[VTIME];
    }

    // Stops the run with SIGSTOP, puts the terminal's mode from before the
    // run back as a shell does while it has the terminal, and continues the
    // run. True when the run's keyboard mode is in force again afterwards.
    bool stop_and_continue() {
        termios during {};
        if (::tcgetattr(slave_, &during) != 0) return false;
        send(SIGSTOP);
        for (int wait = 0; wait < 200 && !stopped(); ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!stopped() || ::tcsetattr(slave_, TCSANOW, &before_) != 0) return false;
        send(SIGCONT);
        for (int wait = 0; wait < 200; ++wait) {
            termios now {};
            if (::tcgetattr(slave_, &now) != 0) return false;
            if (now.c_lflag == during.c_lflag && now.c_cc[VMIN] == during.c_cc[VMIN]) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

private:
    bool stopped() const {
        std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
    }

    // False when nothing came within the wait.
    bool read_some(int wait_ms) {
        pollfd p {master_, POLLIN, 0};
        bool got = false;
        if (::poll(&p, 1, wait_ms) > 0 && (p.revents & POLLIN)) {
            char buf[4096];
            ssize_t n = ::read(master_, buf, sizeof buf);
            if (n > 0) {
                raw_.append(buf, static_cast<size_t>(n));
                got = true;
            }
        }
        if (status_ < 0) {
            int ws = 0;
            if (::waitpid(pid_, &ws, WNOHANG) == pid_) status_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
        }
        return got;
    }

    int master_ = -1;
    int slave_ = -1;
    pid_t pid_ = -1;
    int status_ = -1;
    termios before_ {};
    std::string raw_;
};

[[maybe_unused]] RunResult jex(const TempDir& dir, const std::vector<std::string>& args, const std::string& input = "") {
    return test_support::run_program(JEX_BINARY, args, dir.path(), input);
}

struct FileState {
    std::string bytes;
    struct stat st {};
};

// Every entry of a directory with its content and metadata.
std::vector<std::pair<std::string, FileState>> snapshot(const std::string& dir) {
    std::vector<std::pair<std::string, FileState>> all;
    for (const std::string& name : list_dir(dir)) {
        FileState f;
        ::lstat((dir + "/" + name).c_str(), &f.st);
        if (S_ISREG(f.st.st_mode) && f.st.st_size < (64 << 20)) f.bytes = read_file(dir + "/" + name);
        all.push_back({name, f});
    }
    return all;
}

// Names and bytes, modes and inodes equal.
void expect_same_files(const std::vector<std::pair<std::string, FileState>>& a,
                       const std::vector<std::pair<std::string, FileState>>& b, const std::string& context) {
    ASSERT_EQ(a.size(), b.size()) << context;
    for (size_t k = 0; k < a.size(); ++k) {
        EXPECT_EQ(a[k].first, b[k].first) << context;
        EXPECT_TRUE(a[k].second.bytes == b[k].second.bytes) << context << ": " << a[k].first << " changed";
        EXPECT_EQ(a[k].second.st.st_mode, b[k].second.st.st_mode) << context << ": " << a[k].first;
        EXPECT_EQ(a[k].second.st.st_ino, b[k].second.st.st_ino) << context << ": " << a[k].first;
    }
}

const std::string small_scan =
    "ORCHARD  ZIP     48213 03-15-91  Orchard planner: tree spacing and yields\n"
    "README            1200 07-04-03  Read this first\n";
const std::string small_input = "ORCHARD  ZIP     48213 03-15-91\nREADME            1200 07-04-03\n";
const std::string small_output =
    "ORCHARD  ZIP     48213 03-15-91  Orchard planner: tree spacing and yields\r\n"
    "README            1200 07-04-03  Read this first\r\n";

// ---------------------------------------------------------------------------
// Disk full and write errors

// A small tmpfs mounted inside the test's directory, unmounted and removed
// whatever happens.
class SmallTmpfs {
public:
    SmallTmpfs(const TempDir& dir, const std::string& size) : path_(dir.file("mnt")) {
        ::mkdir(path_.c_str(), 0755);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, ("size=" + size).c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~SmallTmpfs() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
        ::rmdir(path_.c_str());
    }
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Fills the free space, leaving about 'leave' bytes.
    void fill_leaving(size_t leave) {
        int fd = ::open(file("filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string block(4096, 'f');
        for (;;) {
            ssize_t n = ::write(fd, block.data(), block.size());
            if (n <= 0) break;
        }
        // Give back what the run may use.
        off_t size = ::lseek(fd, 0, SEEK_END);
        if (size > static_cast<off_t>(leave)) (void)::ftruncate(fd, size - static_cast<off_t>(leave));
        ::close(fd);
    }

private:
    std::string path_;
    bool mounted_ = false;
    std::string error_;
};

// The merged input of many lines: each line gains a comment of 45
// characters, so the result is far bigger than the input.
struct GrowingJob {
    std::string scan = "ORCHARD  ZIP     48213 03-15-91  " + std::string(45, 'c') + "\n";
    std::string input;
    std::string expected;
    explicit GrowingJob(int lines) {
        for (int k = 0; k < lines; ++k) {
            input += "ORCHARD  ZIP     48213 03-15-91\n";
            expected += "ORCHARD  ZIP     48213 03-15-91  " + std::string(45, 'c') + "\r\n";
        }
    }
};

TEST(DiskFull, TemporaryFileThatCannotBeWrittenLeavesTheOutputUntouched) {
    TempDir dir;
    SmallTmpfs fs(dir, "256k");
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << fs.error() << "); needs root";
    GrowingJob job(2000);  // 64 KB of input, 160 KB of result
    write_file(fs.file("in.txt"), job.input);
    write_file(fs.file("bbs.lst"), job.scan);
    write_file(fs.file("out.txt"), "the old output\r\n");
    fs.fill_leaving(32 * 1024);
    auto before = snapshot(dir.file("mnt"));
    TerminalRun run({"/m", "in.txt", "bbs.lst", "out.txt"}, dir.file("mnt"));
    ASSERT_TRUE(run.wait_for("Abort? "));
    run.type("r");
    EXPECT_EQ(run.finish(), 10);
    EXPECT_NE(run.output().find("JEX Error #11: Disk read/write faliure: jextemp.$$$\n"), std::string::npos)
        << run.output();
    EXPECT_NE(run.output().find("information\njex: jextemp.$$$: No space left on device\n"), std::string::npos)
        << run.output();
    EXPECT_EQ(run.output().find("Creating output"), std::string::npos);
    // The incomplete temporary file is removed, so that it cannot block the
    // next run; everything else is as it was.
    expect_same_files(before, snapshot(dir.file("mnt")), "disk full on the temporary file");
    EXPECT_TRUE(run.mode_restored());
}

// The copy to the output fails part way: the temporary file keeps the
// complete result, so nothing is lost.
TEST(DiskFull, OutputCopyThatFailsLeavesTheCompleteResultInTheTemporaryFile) {
    GrowingJob job(2000);
    struct Case {
        const char* name;
        bool needs_mount;
    } cases[] = {{"output on a full tmpfs", true}, {"output linked to /dev/full", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("in.txt"), job.input);
        write_file(dir.file("bbs.lst"), job.scan);
        std::string output;
        std::unique_ptr<SmallTmpfs> fs;
        if (c.needs_mount) {
            fs = std::make_unique<SmallTmpfs>(dir, "256k");
            if (!fs->mounted()) {
                std::printf("[  SKIPPED ] %s: cannot mount a tmpfs here (%s); needs root\n", c.name, fs->error().c_str());
                continue;
            }
            output = fs->file("out.txt");
            write_file(output, "the old output\r\n");
            fs->fill_leaving(32 * 1024);
        } else {
            if (!exists("/dev/full")) {
                std::printf("[  SKIPPED ] %s: no /dev/full\n", c.name);
                continue;
            }
            output = dir.file("out.txt");
            ASSERT_EQ(::symlink("/dev/full", output.c_str()), 0);
        }
        auto before_inputs = snapshot(dir.path());
        TerminalRun run({"/m", "--", "in.txt", "bbs.lst", output}, dir.path());
        ASSERT_TRUE(run.wait_for("Abort? "));
        run.type("r");
        EXPECT_EQ(run.finish(), 10);
        EXPECT_NE(run.output().find("JEX Error #11: Disk read/write faliure: " + output + "\n"), std::string::npos)
            << run.output();
        EXPECT_NE(run.output().find("information\njex: " + output +
                                    ": No space left on device; the result is in jextemp.$$$\n"),
                  std::string::npos)
            << run.output();
        ASSERT_TRUE(exists(dir.file("jextemp.$$$")));
        EXPECT_TRUE(read_file(dir.file("jextemp.$$$")) == job.expected) << "the temporary file holds the result";
        EXPECT_EQ(read_file(dir.file("in.txt")), job.input);
        EXPECT_EQ(read_file(dir.file("bbs.lst")), job.scan);
        if (!c.needs_mount) {
            struct stat st {};
            ASSERT_EQ(::lstat(output.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
        }
        EXPECT_EQ(list_dir(dir.path()).size(), before_inputs.size() + 1) << "only the temporary file is new";
    }
}

// A file size limit (ulimit -f) makes writes fail instead of the run being
// killed half way through the copy.
TEST(DiskFull, FileSizeLimitGivesError11NotAKill) {
    GrowingJob job(2000);
    const rlim_t limit = 64 * 1024;  // the result needs 160 KB
    {
        TempDir dir;
        write_file(dir.file("in.txt"), job.input);
        write_file(dir.file("bbs.lst"), job.scan);
        write_file(dir.file("out.txt"), "the old output\r\n");
        TerminalRun::Options options;
        options.file_size_limit.push_back(rlimit {limit, limit});
        TerminalRun run({"/m", "in.txt", "bbs.lst", "out.txt"}, dir.path(), options);
        ASSERT_TRUE(run.wait_for("Abort? "));
        run.type("r");
        EXPECT_EQ(run.finish(), 10) << run.output();
        EXPECT_NE(run.output().find("JEX Error #11: Disk read/write faliure: jextemp.$$$\n"), std::string::npos)
            << run.output();
        EXPECT_NE(run.output().find("information\njex: jextemp.$$$: File too large\n"), std::string::npos)
            << run.output();
        EXPECT_EQ(read_file(dir.file("out.txt")), "the old output\r\n");
    }
}

// ---------------------------------------------------------------------------
// Abort at every phase

enum class Phase { scan_count, load, input_count, main_loop };

struct PhaseCase {
    const char* name;
    Phase phase;
    std::string shown;  // the phase line after which the stop is sent
    std::string next;   // the line the stopped run must never print
};

const PhaseCase phase_cases[] = {
    {"ScanCount", Phase::scan_count, "Abort? r\nAnalyzing file\n", "Building index"},
    {"Load", Phase::load, "Building index\n", "Sorting index"},
    {"InputCount", Phase::input_count, "Sorting index\nAnalyzing file\n", "Searching filenames"},
    {"MainLoop", Phase::main_loop, "Searching filenames\n", "Creating output"},
};

struct Stop {
    const char* name;
    int signal_number;  // 0: the ESC key
};

const Stop stops[] = {{"Esc", 0},          {"Sigint", SIGINT},   {"Sigterm", SIGTERM},
                      {"Sighup", SIGHUP}, {"Sigquit", SIGQUIT}, {"Sigxcpu", SIGXCPU}};

// Phases long enough (tenths of a second at full speed) for a key typed on
// seeing the phase line to land inside them. The scan lines are empty with
// a one-character key, so the index stays small.
constexpr size_t long_file_lines = 16 * 1000 * 1000;

struct Threads {
    const char* name;
    const char* setting;  // JEX_THREADS, or nullptr for the default
};

const Threads thread_settings[] = {{"OneThread", "JEX_THREADS=1"}, {"AllCores", nullptr}};

class AbortAtEveryPhase : public testing::TestWithParam<std::tuple<PhaseCase, Stop, Threads>> {};

// Every phase with every stop on one thread; on every core the phases long
// enough for a stop typed on seeing their line. The threaded counting passes
// over these files end within a few milliseconds, too soon for one: the
// index tests stop those passes in-process instead.
std::vector<std::tuple<PhaseCase, Stop, Threads>> abort_rows() {
    std::vector<std::tuple<PhaseCase, Stop, Threads>> rows;
    for (const PhaseCase& phase : phase_cases)
        for (const Stop& stop : stops)
            for (const Threads& threads : thread_settings) {
                const bool counting = phase.phase == Phase::scan_count || phase.phase == Phase::input_count;
                if (threads.setting == nullptr && counting) continue;
                rows.emplace_back(phase, stop, threads);
            }
    return rows;
}

TEST_P(AbortAtEveryPhase, LeavesTheOutputAsItWasAndNoTemporaryFile) {
    const PhaseCase& phase = std::get<0>(GetParam());
    const Stop& stop = std::get<1>(GetParam());
    const Threads& threads = std::get<2>(GetParam());
    TempDir dir;
    const bool long_scan = phase.phase == Phase::scan_count || phase.phase == Phase::load;
    write_file(dir.file("bbs.lst"), long_scan ? std::string(long_file_lines, '\n') : small_scan);
    const std::string input = long_scan ? small_input : repeated("a\n", long_file_lines);
    write_file(dir.file("in.txt"), input);
    const std::string old_output = "the old output\r\nkept byte for byte\x1a";
    write_file(dir.file("out.txt"), old_output);
    auto before = snapshot(dir.path());

    // A phase lasts some tens of milliseconds: on a loaded machine the stop
    // may land in the next one. That run must leave the files as they were
    // too; only the phase it stopped in is tried again.
    constexpr int attempts = 5;
    for (int attempt = 1;; ++attempt) {
        TerminalRun::Options options;
        if (threads.setting != nullptr) options.env.push_back(threads.setting);
        TerminalRun run({"/m", "/fls=1", "in.txt", "bbs.lst", "out.txt"}, dir.path(), options);
        ASSERT_TRUE(run.wait_for("Abort? "));
        run.type("r");
        ASSERT_TRUE(run.wait_for(phase.shown)) << run.output();
        if (stop.signal_number == 0)
            run.type("\x1b");
        else
            run.send(stop.signal_number);
        const int status = run.finish();
        EXPECT_EQ(status, stop.signal_number == 0 ? 0 : 128 + stop.signal_number);
        const std::string out = run.output();
        EXPECT_TRUE(read_file(dir.file("out.txt")) == old_output);
        EXPECT_FALSE(exists(dir.file("jextemp.$$$")));
        expect_same_files(before, snapshot(dir.path()), "after the abort");
        EXPECT_TRUE(run.mode_restored()) << "terminal mode not restored";
        const bool too_late = out.find(phase.next) != std::string::npos;
        if (too_late && attempt < attempts) continue;
        EXPECT_FALSE(too_late) << "the stop came too late for the phase in " << attempts << " runs:\n" << out;
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), phase.shown.size())), phase.shown) << out;
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Phases, AbortAtEveryPhase,
                         testing::ValuesIn(abort_rows()),
                         [](const testing::TestParamInfo<std::tuple<PhaseCase, Stop, Threads>>& info) {
                             return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name +
                                    std::get<2>(info.param).name;
                         });

// Files that make a run ask both questions: the output and the file list
// exist.
void write_prompt_files(const TempDir& dir) {
    write_file(dir.file("bbs.lst"), small_scan);
    write_file(dir.file("in.txt"), small_input);
    write_file(dir.file("a.zip"), "zip");
    write_file(dir.file("filelist.txt"), "an old file list\r\n");
    write_file(dir.file("out.txt"), "the old output\r\n");
}

// The overwrite question and the file-list question: ESC or a signal there
// ends the run before any file is touched, a "jextemp.$$$" left by an
// earlier run included (it may hold a result kept after a failed copy).
TEST(AbortAtThePrompts, OverwriteAndFileListQuestions) {
    struct Prompt {
        const char* name;
        std::vector<std::string> args;
    } prompts[] = {
        {"overwrite question", {"/m", "in.txt", "bbs.lst", "out.txt"}},
        {"file-list question", {"/m", "*.zip", "bbs.lst", "out.txt"}},
    };
    for (const Prompt& p : prompts) {
        for (const Stop& stop : stops) {
            SCOPED_TRACE(std::string(p.name) + " " + stop.name);
            TempDir dir;
            write_prompt_files(dir);
            write_file(dir.file("jextemp.$$$"), "left by an earlier run");
            auto before = snapshot(dir.path());
            TerminalRun run(p.args, dir.path());
            ASSERT_TRUE(run.wait_for("[ESC] Abort? ")) << run.output();
            if (stop.signal_number == 0)
                run.type("\x1b");
            else
                run.send(stop.signal_number);
            EXPECT_EQ(run.finish(), stop.signal_number == 0 ? 0 : 128 + stop.signal_number) << run.output();
            EXPECT_EQ(run.output().find("Analyzing"), std::string::npos) << run.output();
            expect_same_files(before, snapshot(dir.path()), "after the question");
            EXPECT_TRUE(run.mode_restored()) << "terminal mode not restored";
        }
    }
}

// With the keyboard a terminal and standard output a log, both questions
// reach the user on standard error; the log keeps only the run's lines.
TEST(QuestionsReachTheUser, OnStandardErrorWhenOnlyTheKeyboardIsATerminal) {
    struct Prompt {
        const char* name;
        std::vector<std::string> args;
        const char* question;
        std::string log;
    } prompts[] = {
        {"overwrite question", {"/m", "in.txt", "bbs.lst", "out.txt"},
         "Output file `out.txt' exits\nWould you like to [R]eplace it or [ESC] Abort? r\n",
         "JEX: Brindlemar v1.0\n\nAnalyzing file\n"},
        {"file-list question", {"/m", "*.zip", "bbs.lst", "new.txt"},
         "Input file `filelist.txt' exists\nWould you like to [R]eplace it, [A]ppend it, or [ESC] Abort? r\n",
         "JEX: Brindlemar v1.0\n\nCreating File List: *.zip\nAnalyzing file\n"},
    };
    for (const Prompt& p : prompts) {
        SCOPED_TRACE(p.name);
        TempDir dir;
        write_prompt_files(dir);
        RunOptions options;
        options.standard_output = dir.file("run.log");
        TerminalRun run(p.args, dir.path(), options);
        ASSERT_TRUE(run.wait_for("[ESC] Abort? ")) << run.output();
        run.type("r");
        EXPECT_EQ(run.finish(), 0) << run.output();
        EXPECT_EQ(run.output(), p.question);
        const std::string log = read_file(dir.file("run.log"));
        EXPECT_EQ(log.substr(0, std::min(log.size(), p.log.size())), p.log);
        EXPECT_EQ(log.find("Abort?"), std::string::npos) << log;
        EXPECT_TRUE(run.mode_restored());
    }
}

// Output that cannot be written is a failure, as with the standard tools:
// the help, the banner of --version, the phase lines of a run.
TEST(StandardOutput, AFailedWriteEndsWithStatusOneAndTheReason) {
    if (!exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    const std::vector<std::string> runs[] = {{"--version"}, {"--help"}, {"/m", "in.txt", "bbs.lst", "new.txt"}};
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args[0]);
        TempDir dir;
        write_file(dir.file("bbs.lst"), small_scan);
        write_file(dir.file("in.txt"), small_input);
        RunOptions options;
        options.standard_output = "/dev/full";
        TerminalRun run(args, dir.path(), options);
        EXPECT_EQ(run.finish(), 1);
        EXPECT_EQ(run.output(), "jex: write error on standard output: No space left on device\n");
    }
}

// A signal once the copy has begun lets it finish: the output is complete,
// the temporary file is gone, and the status still tells of the signal.
class AbortDuringTheCopy : public testing::TestWithParam<Stop> {};

TEST_P(AbortDuringTheCopy, ASignalLetsTheCopyFinish) {
    const int sig = GetParam().signal_number;
    {
        TempDir dir;
        write_file(dir.file("bbs.lst"), small_scan);
        // 60 MB to copy: the copy lasts well beyond the moment the signal
        // takes to arrive once its line is seen.
        const size_t lines = long_file_lines / 4;
        const std::string input = repeated("a            \n", lines);
        const std::string expected = repeated("a            \r\n", lines);
        write_file(dir.file("in.txt"), input);
        write_file(dir.file("out.txt"), "the old output\r\n");
        TerminalRun run({"/m", "in.txt", "bbs.lst", "out.txt"}, dir.path());
        ASSERT_TRUE(run.wait_for("Abort? "));
        run.type("r");
        ASSERT_TRUE(run.wait_for("Total Entries Written: 0\n")) << run.output();
        run.send(sig);
        EXPECT_EQ(run.finish(), 128 + sig);
        EXPECT_TRUE(read_file(dir.file("out.txt")) == expected) << "the output is complete";
        EXPECT_FALSE(exists(dir.file("jextemp.$$$")));
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string> {"bbs.lst", "in.txt", "out.txt"}));
        EXPECT_TRUE(run.mode_restored());
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, AbortDuringTheCopy, testing::ValuesIn(stops + 1, stops + 4),
                         [](const testing::TestParamInfo<Stop>& info) { return std::string(info.param.name); });

// Once the full-screen display exists, a run on a terminal without "/m"
// takes the screen over; it must give the terminal back as it found it,
// also after ESC.
TEST(TerminalRestore, FullScreenRunGivesTheTerminalBack) {
    TempDir dir;
    write_file(dir.file("bbs.lst"), small_scan);
    write_file(dir.file("in.txt"), small_input);
    RunOptions screen;
    screen.full_screen = true;
    {
        // Completed: the box waits for a key, then the terminal comes back.
        TerminalRun run({"in.txt", "bbs.lst", "out.txt"}, dir.path(), screen);
        ASSERT_TRUE(run.wait_for("File Processing Complete")) << run.output();
        run.type("x");
        EXPECT_EQ(run.finish(), 0);
        EXPECT_TRUE(run.mode_restored());
        EXPECT_TRUE(exists(dir.file("out.txt")));
    }
    {
        // Stopped at the question, before the screen is drawn.
        write_file(dir.file("out2.txt"), "old\r\n");
        TerminalRun stopped({"in.txt", "bbs.lst", "out2.txt"}, dir.path(), screen);
        ASSERT_TRUE(stopped.wait_for("Abort? "));
        stopped.type("\x1b");
        EXPECT_EQ(stopped.finish(), 0);
        EXPECT_TRUE(stopped.mode_restored());
        EXPECT_EQ(read_file(dir.file("out2.txt")), "old\r\n");
    }
    {
        // Ctrl-Z gives the terminal back while stopped and takes the screen
        // again afterwards (here the process group is orphaned, so the stop
        // itself does not happen; the hand-over does), and a resize does not
        // count as a key.
        TerminalRun stopped({"in.txt", "bbs.lst", "out4.txt"}, dir.path(), screen);
        ASSERT_TRUE(stopped.wait_for("File Processing Complete"));
        const size_t before = stopped.output().size();
        stopped.send(SIGTSTP);
        std::string after;
        for (int wait = 0; wait < 100 && after.find("\x1b[?1049h") == std::string::npos; ++wait) {
            stopped.wait_for("\x01never", 50);
            after = stopped.output().substr(before);
        }
        ASSERT_NE(after.find("\x1b[?1049l"), std::string::npos) << testing::PrintToString(after);
        EXPECT_LT(after.find("\x1b[?1049l"), after.find("\x1b[?1049h"));
        stopped.send(SIGWINCH);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_FALSE(exists(dir.file("jextemp.$$$.never")));
        stopped.type("x");
        EXPECT_EQ(stopped.finish(), 0);
        EXPECT_TRUE(stopped.mode_restored());
    }
    {
        // A signal while the completion box waits.
        TerminalRun signalled({"in.txt", "bbs.lst", "out3.txt"}, dir.path(), screen);
        ASSERT_TRUE(signalled.wait_for("File Processing Complete"));
        signalled.send(SIGTERM);
        EXPECT_EQ(signalled.finish(), 128 + SIGTERM);
        EXPECT_TRUE(signalled.mode_restored());
        EXPECT_NE(signalled.output().find("\x1b[?1049l"), std::string::npos) << "the alternate screen is left";
    }
}

// After a stop and the return from it the keyboard mode of the run is back,
// whatever is on the screen: ESC still aborts, and a key still closes the
// completion box.
TEST(TerminalRestore, AfterAStopAndContinueTheKeysWorkAgain) {
    TempDir dir;
    write_file(dir.file("bbs.lst"), small_scan);
    write_file(dir.file("in.txt"), small_input);
    // Long enough that the stop surely lands in the main loop.
    write_file(dir.file("big.txt"), repeated("README            1200 07-04-03\n", 2 * 1000 * 1000));
    RunOptions screen;
    screen.full_screen = true;
    struct Case {
        const char* label;
        std::vector<std::string> args;
        bool full_screen;
        const char* wait_for;  // the text on screen at the stop
        const char* key;
    } cases[] = {
        {"the question in minimal mode", {"/m", "in.txt", "bbs.lst", "old.txt"}, false, "Abort? ", "\x1b"},
        {"the question before the full screen", {"in.txt", "bbs.lst", "old.txt"}, true, "Abort? ", "\x1b"},
        {"the main loop in minimal mode", {"/m", "big.txt", "bbs.lst", "new.txt"}, false, "Searching filenames\n",
         "\x1b"},
        {"the completion box", {"in.txt", "bbs.lst", "boxed.txt"}, true, "File Processing Complete", "x"},
    };
    for (const Case& c : cases) {
        write_file(dir.file("old.txt"), "the old output\r\n");
        TerminalRun run(c.args, dir.path(), c.full_screen ? screen : RunOptions {});
        ASSERT_TRUE(run.wait_for(c.wait_for)) << c.label << ": " << run.output();
        EXPECT_TRUE(run.stop_and_continue()) << c.label << ": the keyboard mode did not come back";
        run.type(c.key);
        EXPECT_EQ(run.finish(20000), 0) << c.label << ": " << run.output();
        EXPECT_TRUE(run.mode_restored()) << c.label;
    }
    EXPECT_EQ(read_file(dir.file("old.txt")), "the old output\r\n");
    EXPECT_FALSE(exists(dir.file("new.txt"))) << "the ESC in the main loop was lost";
    EXPECT_TRUE(exists(dir.file("boxed.txt")));
    EXPECT_FALSE(exists(dir.file("jextemp.$$$")));
}

// A name that holds a control sequence shows visibly on a terminal too, in
// either display mode.
TEST(TerminalRestore, ANameNeverReachesTheTerminalAsASequence) {
    TempDir dir;
    write_file(dir.file("bbs.lst"), small_scan);
    RunOptions screen;
    screen.full_screen = true;
    for (bool full_screen : {false, true}) {
        TerminalRun run({"no\x1b]2;pwned\x07\x9b" "2J.txt", "bbs.lst", "out.txt"}, dir.path(),
                        full_screen ? screen : RunOptions {});
        EXPECT_EQ(run.finish(), 2);
        EXPECT_NE(run.output().find("Cannot access input file: no^[]2;pwned^G\\x9b2J.txt\n"), std::string::npos)
            << testing::PrintToString(run.output());
        EXPECT_EQ(run.output().find("\x1b]"), std::string::npos);
        EXPECT_EQ(run.output().find('\x07'), std::string::npos);
        EXPECT_EQ(run.output().find('\x9b'), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// Concurrent runs in one directory


// A second run while the first is writing "jextemp.$$$": it cannot take
// the lock, ends with error 5 and changes nothing; ESC in a second run
// does not delete the first run's file; the first run completes.
TEST(ConcurrentRuns, TheSecondRunCannotTouchTheFirstRunsTemporaryFile) {
    TempDir dir;
    const size_t lines = 1000 * 1000;
    write_file(dir.file("bbs.lst"), small_scan);
    write_file(dir.file("big.txt"), repeated("README            1200 07-04-03\n", lines));
    write_file(dir.file("in.txt"), small_input);
    write_file(dir.file("second.txt"), "the second run's old output\r\n");
    TerminalRun first({"/m", "big.txt", "bbs.lst", "first.txt"}, dir.path());
    ASSERT_TRUE(first.wait_for("Searching filenames\n")) << first.output();
    // Held still while the others run, so they surely meet it at work.
    first.send(SIGSTOP);
    ASSERT_TRUE(exists(dir.file("jextemp.$$$")));
    ASSERT_FALSE(exists(dir.file("first.txt"))) << "the first run ended too soon";

    auto before = snapshot(dir.path());
    RunResult second = jex(dir, {"/m", "in.txt", "bbs.lst", "second.txt"}, "r");
    EXPECT_EQ(second.status, 4) << second.out;
    EXPECT_NE(second.out.find("JEX Error #5: Cannot create temporary file: jextemp.$$$\n"), std::string::npos)
        << second.out;
    RunResult stopped = jex(dir, {"/m", "in.txt", "bbs.lst", "second.txt"}, "\x1b");
    EXPECT_EQ(stopped.status, 0) << stopped.out;
    auto after = snapshot(dir.path());
    // The first run's temporary file grows meanwhile; it must still be the
    // same file, and every other file must be as it was.
    ASSERT_EQ(before.size(), after.size());
    for (size_t k = 0; k < before.size(); ++k) {
        if (before[k].first == "jextemp.$$$") {
            EXPECT_EQ(after[k].first, "jextemp.$$$");
            EXPECT_EQ(before[k].second.st.st_ino, after[k].second.st.st_ino) << "the temporary file was replaced";
            EXPECT_GE(after[k].second.st.st_size, before[k].second.st.st_size) << "the temporary file was cut";
            before[k].second.bytes = after[k].second.bytes;
            before[k].second.st = after[k].second.st;
        }
    }
    expect_same_files(before, after, "after the second runs");

    first.send(SIGCONT);
    EXPECT_EQ(first.finish(), 0) << first.output();
    EXPECT_TRUE(read_file(dir.file("first.txt")) == repeated("README            1200 07-04-03  Read this first\r\n", lines))
        << "the first run's result is intact";
    EXPECT_FALSE(exists(dir.file("jextemp.$$$")));
    EXPECT_EQ(read_file(dir.file("second.txt")), "the second run's old output\r\n");
}

// ---------------------------------------------------------------------------
// Permissions and ownership of the output

TEST(OutputOwnership, ReplacingKeepsModeOwnerAndLinks) {
    TempDir dir;
    write_file(dir.file("bbs.lst"), small_scan);
    write_file(dir.file("in.txt"), small_input);
    write_file(dir.file("out.txt"), "the old output\r\n");
    write_file(dir.file("real.txt"), "the old target\r\n");
    ASSERT_EQ(::chmod(dir.file("out.txt").c_str(), 0640), 0);
    ASSERT_EQ(::link(dir.file("out.txt").c_str(), dir.file("hard.txt").c_str()), 0);
    ASSERT_EQ(::symlink("real.txt", dir.file("soft.txt").c_str()), 0);
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(dir.file("out.txt").c_str(), nobody, nobody), 0);
    }
    struct stat before {};
    ASSERT_EQ(::stat(dir.file("out.txt").c_str(), &before), 0);

    RunResult r = jex(dir, {"/m", "in.txt", "bbs.lst", "out.txt"}, "r");
    ASSERT_EQ(r.status, 0) << r.out;
    struct stat after {};
    ASSERT_EQ(::stat(dir.file("out.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(read_file(dir.file("hard.txt")), small_output);
    if (!root) std::printf("[   NOTE   ] not root: the owner kept is the user's own\n");

    r = jex(dir, {"/m", "in.txt", "bbs.lst", "soft.txt"}, "r");
    ASSERT_EQ(r.status, 0) << r.out;
    struct stat link {};
    ASSERT_EQ(::lstat(dir.file("soft.txt").c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << "a symbolic link to the output stays a link";
    EXPECT_EQ(read_file(dir.file("real.txt")), small_output);
}

// An output file the user may not write, or a new one in a directory where
// the user may not create it: error 6 before any work, and no temporary
// file left; a writable directory does not let the run rename over a file
// it may not write. Root may write anything, so as root the run drops to
// the unprivileged user.
TEST(OutputOwnership, OutputWithoutWritePermissionGivesError6BeforeTheWork) {
    for (const std::string output : {"out.txt", "locked/new.txt"}) {
        SCOPED_TRACE(output);
        TempDir dir;
        write_file(dir.file("bbs.lst"), small_scan);
        write_file(dir.file("in.txt"), small_input);
        write_file(dir.file("out.txt"), "read-only output\r\n");
        ASSERT_EQ(::chmod(dir.file("out.txt").c_str(), 0444), 0);
        ASSERT_EQ(::mkdir(dir.file("locked").c_str(), 0555), 0);
        RunOptions options;
        if (::geteuid() == 0) {
            options.uid = nobody;
            ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
            // A copy the unprivileged user can reach, wherever the build lies.
            options.program = dir.file("jex-copy");
            write_file(options.program, read_file(JEX_BINARY));
            ASSERT_EQ(::chmod(options.program.c_str(), 0755), 0);
        }
        auto before = snapshot(dir.path());
        const bool asks = output == "out.txt";
        TerminalRun run({"/m", "in.txt", "bbs.lst", output}, dir.path(), options);
        if (!run.wait_for(asks ? "Abort? " : "JEX Error")) {
            const int status = run.finish();
            if (status == 124) GTEST_SKIP() << "cannot drop root privileges here to test a write-protected file";
            // 126 and 127: the unprivileged user cannot reach the test
            // directory or the program (a checkout below a directory only
            // root may enter).
            if (options.uid != 0 && (status == 126 || status == 127))
                GTEST_SKIP() << "the unprivileged user cannot reach the program or the test directory here";
            FAIL() << run.output();
        }
        if (asks) run.type("r");
        EXPECT_EQ(run.finish(), 5) << run.output();
        EXPECT_NE(run.output().find("JEX Error #6: Cannot create output file: " + output + "\n"), std::string::npos)
            << run.output();
        EXPECT_EQ(run.output().find("Analyzing"), std::string::npos) << run.output();
        expect_same_files(before, snapshot(dir.path()), "after the early error 6");
    }
}

// ---------------------------------------------------------------------------
// Bad input

// What the output holds for lines that get no comment: every line as read,
// its line end (LF, and one CR before it) replaced by CR LF. A final 0x1A
// is the end-of-file mark, not text.
std::string unchanged_output(std::string input) {
    if (!input.empty() && input.back() == '\x1a') input.pop_back();
    std::string out;
    size_t from = 0;
    while (from < input.size()) {
        size_t lf = input.find('\n', from);
        size_t end = lf == std::string::npos ? input.size() : lf;
        size_t text_end = end;
        if (text_end > from && input[text_end - 1] == '\r') --text_end;
        out.append(input, from, text_end - from);
        out += "\r\n";
        from = lf == std::string::npos ? input.size() : lf + 1;
    }
    return out;
}

// Output lines, each without its CR LF.
std::vector<std::string> output_lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < out.size()) {
        size_t lf = out.find('\n', from);
        if (lf == std::string::npos) lf = out.size();
        std::string line = out.substr(from, lf - from);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        from = lf + 1;
    }
    return lines;
}

std::string random_bytes(size_t size, unsigned seed, int low = 0, int high = 255) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> byte(low, high);
    std::string text(size, '\0');
    for (char& c : text) c = static_cast<char>(byte(random));
    return text;
}

std::string line_of(size_t length, char fill = 'x') {
    std::string line = "NOMATCH";
    line.resize(length, fill);
    return line.substr(0, length) + "\n";
}

// Files that shrink during the run or do not tell their size

struct DisplayMode {
    const char* name;
    bool full_screen;
    const char* main_loop_shown;  // what the run shows once the main loop runs
};

// Full screen: the status line is drawn by the cells that change, and the
// first letter of the text before it is the same.
const DisplayMode display_modes[] = {{"Minimal", false, "Searching filenames\n"}, {"FullScreen", true, "earching"}};

void PrintTo(const DisplayMode& m, std::ostream* os) { *os << m.name; }

class ShrinkingScanFile : public testing::TestWithParam<DisplayMode> {};

// The scan file cut short while the main loop reads it through its mapping:
// error 11 naming the scan file, not SIGBUS, and the terminal given back
// before the message.
TEST_P(ShrinkingScanFile, GivesError11NamingItAndGivesTheTerminalBack) {
    TempDir dir;
    test_support::write_long_job(dir.file("big.lst"), dir.file("in.txt"));
    const std::string input = read_file(dir.file("in.txt"));
    RunOptions options;
    options.full_screen = GetParam().full_screen;
    TerminalRun run({"in.txt", "big.lst", "out.txt"}, dir.path(), options);
    ASSERT_TRUE(run.wait_for(GetParam().main_loop_shown)) << run.output();
    ASSERT_EQ(::truncate(dir.file("big.lst").c_str(), 1000), 0);
    const int status = run.finish();
    const std::string shown = run.output();
    const std::string last = shown.substr(shown.size() > 2000 ? shown.size() - 2000 : 0);
    ASSERT_NE(status, 0) << "the main loop ended before the file was cut";
    EXPECT_EQ(status, 10) << last;
    const size_t message = shown.find("\nJEX Error #11: Disk read/write faliure: big.lst\n");
    ASSERT_NE(message, std::string::npos) << last;
    EXPECT_TRUE(run.mode_restored());
    if (options.full_screen) {
        EXPECT_LT(shown.rfind("\x1b[?1049l", message), message) << "the alternate screen is left first";
    }
    EXPECT_FALSE(exists(dir.file("out.txt")));
    EXPECT_TRUE(read_file(dir.file("in.txt")) == input);
}

INSTANTIATE_TEST_SUITE_P(Modes, ShrinkingScanFile, testing::ValuesIn(display_modes),
                         [](const testing::TestParamInfo<DisplayMode>& info) { return std::string(info.param.name); });

struct UnknownSizeCase {
    const char* name;
    std::vector<std::string> args;
    bool empty_environment;  // the configuration case reads its own environment
    std::string expected_output;  // empty: only the figures below
    const char* expected_shown;
};

// A /proc file reports the size 0: as input, as scan file and as
// configuration file it is still read to its end.
TEST(UnknownSize, ProcFilesAreReadToTheirEnd) {
    const std::string proc = "/proc/filesystems";
    const std::string listed = read_file(proc);
    if (listed.find("nodev") == std::string::npos) GTEST_SKIP() << proc << " cannot be read here";
    struct stat st {};
    ASSERT_EQ(::stat(proc.c_str(), &st), 0);
    ASSERT_EQ(st.st_size, 0) << "the system now tells the size of " << proc;
    const UnknownSizeCase cases[] = {
        // Every line of it comes out: the scan file names none of them.
        {"input", {"/m", "--", proc, "bbs.lst", "out.txt"}, false, unchanged_output(listed), ""},
        // Its "nodev" lines are records: the input's one name finds one.
        {"scan", {"/m", "nodev.txt", "--", proc, "out.txt"}, false, "", "Total Entries Written: 1\n"},
        // The environment of the run as its configuration: one line that
        // names the input.
        {"configuration", {"/m", "/c=/proc/self/environ", "bbs.lst", "out.txt"}, true, small_output,
         "Total Entries Written: 2\n"},
    };
    for (const UnknownSizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("bbs.lst"), small_scan);
        write_file(dir.file("nodev.txt"), "nodev\r\n");
        write_file(dir.file("in.txt=1"), small_input);
        std::vector<std::string> args = c.args;
        std::string program = JEX_BINARY;
        if (c.empty_environment) {
            args.insert(args.begin(), {"-i", "in.txt=1", JEX_BINARY});
            program = "/usr/bin/env";
        }
        RunResult r = test_support::run_program(program, args, dir.path());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_NE(r.out.find(c.expected_shown), std::string::npos) << r.out;
        if (!c.expected_output.empty()) {
            EXPECT_EQ(read_file(dir.file("out.txt")), c.expected_output);
        }
    }
}

// Hostile inputs against a scan file that matches none of them: the run
// ends normally and every line comes out as it went in.
TEST(BadInput, UnmatchedLinesOfAnyKindComeOutWhole) {
    const std::string scan = "ZZZZZZZZ  never matched\n";
    std::string exact_lengths;
    for (size_t n : {0, 1, 248, 249, 250, 251, 252, 253, 254, 255, 256, 499, 500, 501, 1024}) exact_lengths += line_of(n);
    std::string nul_bytes = std::string("AB\0CD\n\0\0\0\n\0", 11) + std::string(300, '\0') + "\nX\0\r\0\r\n";
    std::string high_bytes;
    for (int c = 0x80; c <= 0xFF; ++c) high_bytes += std::string(static_cast<size_t>(c - 0x70), static_cast<char>(c)) + "\n";
    const std::string ten_megabytes(10 * 1024 * 1024, 'q');
    struct Case {
        const char* name;
        std::string input;
    } cases[] = {
        {"empty file", ""},
        {"binary garbage", random_bytes(300 * 1024, 1)},
        {"binary garbage without line feeds", random_bytes(64 * 1024, 2, 0x0B, 0xFF)},
        {"NUL bytes", nul_bytes},
        {"bytes above 0x7F", high_bytes},
        {"lines of 0 to 1024 characters", exact_lengths},
        {"lines of carriage returns", "\r\n\r\r\n\r\r\r\nA\rB\r\n\r"},
        {"a single 10 MB line", ten_megabytes},
        {"a single 10 MB line with its line feed", ten_megabytes + "\n"},
        {"only line feeds", std::string(100000, '\n')},
        {"an end-of-file mark alone", "\x1a"},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.input = after_text_start(c.input);
        write_file(dir.file("in.txt"), c.input);
        write_file(dir.file("bbs.lst"), scan);
        RunResult r = jex(dir, {"/m", "/f=100", "in.txt", "bbs.lst", "out.txt"});
        EXPECT_EQ(r.status, 0) << r.out.substr(0, 2000);
        EXPECT_NE(r.out.find("Total Entries Written: 0\n"), std::string::npos) << r.out.substr(0, 2000);
        EXPECT_TRUE(read_file(dir.file("out.txt")) == unchanged_output(c.input));
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string> {"bbs.lst", "in.txt", "out.txt"}));
    }
}

TEST(BadInput, TenMillionLines) {
    TempDir dir;
    const size_t lines = 10 * 1000 * 1000;
    write_file(dir.file("in.txt"), repeated("a\n", lines));
    write_file(dir.file("bbs.lst"), small_scan);
    RunResult r = jex(dir, {"/m", "in.txt", "bbs.lst", "out.txt"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::string out = read_file(dir.file("out.txt"));
    EXPECT_EQ(out.size(), 3 * lines);
    EXPECT_TRUE(out == repeated("a\r\n", lines));
}

// Garbage in both files, matched with the loosest threshold: whatever the
// merge does, it keeps every line and never touches the bytes in front of
// the comment column.
TEST(BadInput, GarbageScanAndInputKeepEveryLine) {
    for (unsigned seed = 10; seed < 16; ++seed) {
        SCOPED_TRACE(seed);
        TempDir dir;
        // Mostly short lines, so that many records and lookups take part.
        std::string scan = random_bytes(200 * 1024, seed);
        std::string input = random_bytes(100 * 1024, seed + 100);
        for (size_t k = 0; k < scan.size(); k += 1 + (scan[k] & 0x3F)) scan[k] = '\n';
        for (size_t k = 0; k < input.size(); k += 1 + (input[k] & 0x7F)) input[k] = '\n';
        // Lines that surely match some record.
        input += scan.substr(1000, 400);
        scan = after_text_start(scan);
        input = after_text_start(input);
        write_file(dir.file("in.txt"), input);
        write_file(dir.file("bbs.lst"), scan);
        for (const std::vector<std::string>& options :
             {std::vector<std::string> {"/f=0"}, {"/f=0", "/o", "/ie", "/if", "/s", "/c"},
              {"/f=0", "/o", "/coo=1", "/cls=250", "/cos=1", "/foi=1", "/fli=250", "/fos=1", "/fls=250"}}) {
            std::vector<std::string> args = {"/m"};
            args.insert(args.end(), options.begin(), options.end());
            args.insert(args.end(), {"in.txt", "bbs.lst", "out.txt"});
            RunResult r = jex(dir, args);
            ASSERT_EQ(r.status, 0) << testing::PrintToString(options) << r.out.substr(0, 2000);
            std::vector<std::string> in_lines = output_lines(unchanged_output(input));
            std::vector<std::string> out_lines = output_lines(read_file(dir.file("out.txt")));
            ASSERT_EQ(out_lines.size(), in_lines.size()) << testing::PrintToString(options);
            const bool marks = std::find(options.begin(), options.end(), "/ie") != options.end();
            const size_t column = std::find(options.begin(), options.end(), "/coo=1") != options.end() ? 0 : 33;
            const size_t kept = marks && column > 0 ? column - 1 : column;
            for (size_t k = 0; k < in_lines.size(); ++k) {
                size_t n = std::min(kept, in_lines[k].size());
                ASSERT_EQ(out_lines[k].substr(0, n), in_lines[k].substr(0, n)) << "line " << k;
            }
        }
    }
}

// Lines about the read size of 249 characters, in the input and in the scan
// file: the comment lands at its column and nothing else changes.
TEST(BadInput, LinesAroundTheReadSize) {
    const std::string comment = "Orchard planner: tree spacing and yields";
    for (size_t n : {248, 249, 250, 251, 252, 253, 254, 255, 256}) {
        SCOPED_TRACE(n);
        TempDir dir;
        std::string scan_line = "ORCHARD" + std::string(26, ' ') + comment;
        scan_line += std::string(n - scan_line.size(), 'y');
        std::string input_line = "ORCHARD" + std::string(n - 8, ' ') + "X";
        // A scan line longer than the read: the rest makes no record.
        std::string tail_key = std::string(249, 'p') + "QQQQQQQQ  tail\n";
        write_file(dir.file("bbs.lst"), scan_line + "\n" + tail_key);
        write_file(dir.file("in.txt"), input_line + "\n" + input_line + "\r\nQQQQQQQQ\n");
        RunResult r = jex(dir, {"/m", "/f=100", "in.txt", "bbs.lst", "out.txt"});
        ASSERT_EQ(r.status, 0) << r.out;
        std::string merged = input_line;
        merged.replace(33, 45, scan_line.substr(33, 45));
        EXPECT_EQ(read_file(dir.file("out.txt")), merged + "\r\n" + merged + "\r\nQQQQQQQQ\r\n");
    }
}

// Every option at the ends of its range and beyond: a value beyond the end
// acts as the end, numbers wrap modulo 2^16, and offsets and lengths that
// reach past every line and the line buffer read and write nothing outside
// it (the sanitizer build checks that).
TEST(BadInput, OptionsAtAndBeyondTheirRange) {
    TempDir dir;
    std::string scan, input;
    for (size_t n : {0, 1, 8, 33, 34, 100, 248, 249, 250, 251, 254, 255, 300, 600}) {
        std::string line = "ORCHARD ZIP\tcomment with\ttabs " + std::string(n, 'c');
        scan += line.substr(0, std::max<size_t>(n, 7)) + "\n";
        input += line.substr(0, n) + "\n";
        input += std::string(n, ' ') + "ORCHARD\n";
        scan += std::string(n, ' ') + "ORCHARD  " + std::string(n, 'k') + "\n";
    }
    scan += "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n";
    write_file(dir.file("bbs.lst"), scan);
    write_file(dir.file("in.txt"), input);
    auto run = [&](const std::vector<std::string>& options) {
        std::vector<std::string> args = {"/m", "/f=50", "/ie", "/if"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"in.txt", "bbs.lst", "out.txt"});
        RunResult r = jex(dir, args);
        EXPECT_EQ(r.status, 0) << testing::PrintToString(options) << r.out;
        std::string out = read_file(dir.file("out.txt"));
        ::unlink(dir.file("out.txt").c_str());
        return out;
    };
    struct Same {
        std::string beyond;
        std::string end;
    } cases[] = {
        // Columns run from 1 to 251, lengths from 1 to 250.
        {"/foi=0", "/foi=1"},     {"/foi=-7", "/foi=1"},     {"/foi=252", "/foi=251"},  {"/foi=32767", "/foi=251"},
        {"/fli=0", "/fli=1"},     {"/fli=-1", "/fli=1"},     {"/fli=251", "/fli=250"},  {"/fli=65537", "/fli=1"},
        {"/coo=0", "/coo=1"},     {"/coo=252", "/coo=251"},  {"/coo=65570", "/coo=34"},
        // One less than the smallest 16-bit number wraps to the largest.
        {"/coo=-32768", "/coo=251"},
        {"/fos=0", "/fos=1"},     {"/fos=999", "/fos=251"},  {"/fls=0", "/fls=1"},      {"/fls=251", "/fls=250"},
        {"/cos=0", "/cos=1"},     {"/cos=300", "/cos=251"},  {"/cls=0", "/cls=1"},      {"/cls=251", "/cls=250"},
        {"/cls=-45", "/cls=1"},   {"/f=101", "/f=100"},      {"/f=-1", "/f=0"},         {"/f=65636", "/f=100"},
        {"/ems=-5", "/ems=0"},    {"/ems=99999", "/ems=0"},
    };
    for (const Same& c : cases) EXPECT_TRUE(run({c.beyond}) == run({c.end})) << c.beyond << " acts as " << c.end;
    const std::vector<std::string> reach_everything = {"/foi=251", "/fli=250", "/coo=251", "/fos=251",
                                                        "/fls=250", "/cos=251", "/cls=250", "/o", "/s"};
    const std::vector<std::string> lines_in = output_lines(unchanged_output(input));
    for (const std::vector<std::string>& options :
         {reach_everything, {"/coo=251", "/cls=250", "/o"}, {"/cos=251", "/cls=250", "/coo=1", "/o"},
          {"/foi=251", "/fli=250", "/fos=1", "/fls=250"}, {"/fos=251", "/fls=250", "/s", "/c"}}) {
        std::vector<std::string> lines_out = output_lines(run(options));
        ASSERT_EQ(lines_out.size(), lines_in.size()) << testing::PrintToString(options);
        for (const std::string& line : lines_out) EXPECT_LE(line.size(), 600u + 250u + 2u);
    }
}

// ---------------------------------------------------------------------------
// The temporary file is the run's own, and the replace never leaves a
// half-written output

#if defined(__SANITIZE_ADDRESS__)
constexpr bool slow_build = true;
#else
constexpr bool slow_build = false;
#endif

// Ten runs at once in one directory, each replacing its own input (output =
// input) with distinct contents, round after round: each run either writes
// its own correct result or ends with error 5 and changes nothing; no file
// is ever empty, foreign or left behind.
TEST(ConcurrentRuns, ManyRunsInOneDirectoryEachWriteTheirOwnResultOrChangeNothing) {
    constexpr int runs = 10;
    const int rounds = slow_build ? 30 : 300;
    TempDir dir;
    write_file(dir.file("bbs.lst"), small_scan);
    std::vector<std::string> inputs(runs), results(runs);
    for (int k = 0; k < runs; ++k) {
        const std::string own = "RUN" + std::to_string(k) + "\n";
        inputs[k] = repeated(own, 20) + small_input;
        results[k] = repeated("RUN" + std::to_string(k) + "\r\n", 20) + small_output;
    }
    int replaced = 0;
    int refused = 0;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < runs; ++k) write_file(dir.file("in" + std::to_string(k) + ".txt"), inputs[k]);
        std::vector<RunResult> ends(runs);
        std::vector<std::thread> threads;
        for (int k = 0; k < runs; ++k)
            threads.emplace_back([&, k] { ends[k] = jex(dir, {"/m", "in" + std::to_string(k) + ".txt", "bbs.lst"}, "r"); });
        for (std::thread& t : threads) t.join();
        for (int k = 0; k < runs; ++k) {
            const std::string now = read_file(dir.file("in" + std::to_string(k) + ".txt"));
            if (ends[k].status == 0) {
                ++replaced;
                ASSERT_TRUE(now == results[k]) << "round " << round << ", run " << k << " reported success but holds "
                                              << now.size() << " bytes:\n" << now.substr(0, 200);
            } else {
                ++refused;
                ASSERT_EQ(ends[k].status, 4) << ends[k].out;
                ASSERT_NE(ends[k].out.find("JEX Error #5: Cannot create temporary file: jextemp.$$$\n"), std::string::npos)
                    << ends[k].out;
                ASSERT_TRUE(now == inputs[k]) << "round " << round << ", run " << k << " was refused but changed its input";
            }
        }
        ASSERT_FALSE(exists(dir.file("jextemp.$$$"))) << "round " << round;
    }
    std::printf("[   NOTE   ] %d runs replaced their input, %d ended with error 5\n", replaced, refused);
    EXPECT_GT(replaced, 0);
}

// Anything that already stands at the temporary file's name may be another
// run's file or a result kept after a failed copy: the run ends with error
// 5 and touches nothing, whatever it is and whatever names lead to it.
TEST(TemporaryFile, AnythingAtItsNameGivesError5AndTouchesNothing) {
    const std::string temp = "jextemp.$$$";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<bool(const TempDir&)> plant;  // false: cannot be set up here
    } cases[] = {
        {"the input is the temporary file", {"/m", temp, "bbs.lst", "out.txt"},
         [&](const TempDir& d) { write_file(d.file(temp), small_input); return true; }},
        {"the input is hard-linked to it", {"/m", "in.txt", "bbs.lst", "out.txt"},
         [&](const TempDir& d) { return ::link(d.file("in.txt").c_str(), d.file(temp).c_str()) == 0; }},
        {"the scan file is the temporary file", {"/m", "in.txt", temp, "out.txt"},
         [&](const TempDir& d) { write_file(d.file(temp), small_scan); return true; }},
        {"the scan file is hard-linked to it", {"/m", "in.txt", "bbs.lst", "out.txt"},
         [&](const TempDir& d) { return ::link(d.file("bbs.lst").c_str(), d.file(temp).c_str()) == 0; }},
        {"the output is the temporary file", {"/m", "in.txt", "bbs.lst", temp},
         [&](const TempDir& d) { write_file(d.file(temp), "the old output\r\n"); return true; }},
        {"the output is hard-linked to it", {"/m", "in.txt", "bbs.lst", "out.txt"},
         [&](const TempDir& d) { return ::link(d.file("out.txt").c_str(), d.file(temp).c_str()) == 0; }},
        {"a complete result kept by an earlier run", {"/m", "in.txt", "bbs.lst", "out.txt"},
         [&](const TempDir& d) { write_file(d.file(temp), small_output); return true; }},
        {"a dangling symbolic link", {"/m", "in.txt", "bbs.lst", "out.txt"},
         [&](const TempDir& d) { return ::symlink("planted.txt", d.file(temp).c_str()) == 0; }},
        {"a fifo", {"/m", "in.txt", "bbs.lst", "out.txt"},
         [&](const TempDir& d) { return ::mkfifo(d.file(temp).c_str(), 0666) == 0; }},
        {"a directory", {"/m", "in.txt", "bbs.lst", "out.txt"},
         [&](const TempDir& d) { return ::mkdir(d.file(temp).c_str(), 0777) == 0; }},
        // Another user's file, writable by all, with a hard link kept by
        // that user to read what lands in it.
        {"a file planted by another owner", {"/m", "in.txt", "bbs.lst", "out.txt"},
         [&](const TempDir& d) {
             write_file(d.file(temp), "");
             return ::chmod(d.file(temp).c_str(), 0666) == 0 && ::chown(d.file(temp).c_str(), nobody, nobody) == 0 &&
                    ::link(d.file(temp).c_str(), d.file("kept-by-the-other-owner").c_str()) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("bbs.lst"), small_scan);
        write_file(dir.file("in.txt"), small_input);
        write_file(dir.file("out.txt"), "the old output\r\n");
        if (!c.plant(dir)) {
            std::printf("[  SKIPPED ] %s: cannot be set up here (%s)\n", c.name, std::strerror(errno));
            continue;
        }
        auto before = snapshot(dir.path());
        RunResult r = jex(dir, c.args, "r");
        EXPECT_EQ(r.status, 4) << r.out;
        EXPECT_NE(r.out.find("JEX Error #5: Cannot create temporary file: jextemp.$$$\n"), std::string::npos) << r.out;
        auto after = snapshot(dir.path());
        expect_same_files(before, after, c.name);
        for (size_t k = 0; k < before.size() && k < after.size(); ++k)
            EXPECT_EQ(before[k].second.st.st_uid, after[k].second.st.st_uid) << before[k].first;
    }
}

// A run that finds it cannot write its output fails at once, before any
// work, and leaves no temporary file: a missing directory, a directory, a
// name that is the temporary file itself.
TEST(OutputCheckedEarly, AnOutputThatCannotBeWrittenGivesError6BeforeTheWork) {
    for (const std::string output : {"nodir/out.txt", "adir", "jextemp.$$$", "./jextemp.$$$", "link.txt"}) {
        SCOPED_TRACE(output);
        TempDir dir;
        write_file(dir.file("bbs.lst"), small_scan);
        write_file(dir.file("in.txt"), small_input);
        ASSERT_EQ(::mkdir(dir.file("adir").c_str(), 0755), 0);
        ASSERT_EQ(::symlink("jextemp.$$$", dir.file("link.txt").c_str()), 0);
        auto before = snapshot(dir.path());
        RunResult r = jex(dir, {"/m", "in.txt", "bbs.lst", output}, "r");
        EXPECT_EQ(r.status, 5) << r.out;
        EXPECT_NE(r.out.find("JEX Error #6: Cannot create output file: " + output + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Analyzing"), std::string::npos) << "the work was done first:\n" << r.out;
        expect_same_files(before, snapshot(dir.path()), "after the early error 6");
    }
}

// SIGTERM while the final open of a fifo output waits for a reader ends the
// run with the signal's own status, as a stop before the copy: the output
// untouched, the temporary file gone.
TEST(StoppingSignals, ASignalWhileTheOutputOpenWaitsEndsWithItsOwnStatus) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        write_file(dir.file("bbs.lst"), small_scan);
        write_file(dir.file("in.txt"), small_input);
        ASSERT_EQ(::mkfifo(dir.file("out.fifo").c_str(), 0666), 0);
        TerminalRun run({"/m", "in.txt", "bbs.lst", "out.fifo"}, dir.path());
        ASSERT_TRUE(run.wait_for("Abort? "));
        run.type("r");
        ASSERT_TRUE(run.wait_for("Total Entries Written: 2\n")) << run.output();
        // Give the run time to reach the open that waits.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        run.send(sig);
        EXPECT_EQ(run.finish(), 128 + sig) << run.output();
        EXPECT_EQ(run.output().find("JEX Error"), std::string::npos) << run.output();
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string> {"bbs.lst", "in.txt", "out.fifo"}));
        EXPECT_TRUE(run.mode_restored());
    }
}

// A fifo whose reader stops reading: SIGTERM during the write that waits
// ends the run with 143, and the complete result stays in "jextemp.$$$".
TEST(StoppingSignals, ASignalWhileAWriteToTheOutputWaitsKeepsTheResult) {
    GrowingJob job(2000);  // far more than a pipe holds
    TempDir dir;
    write_file(dir.file("bbs.lst"), job.scan);
    write_file(dir.file("in.txt"), job.input);
    ASSERT_EQ(::mkfifo(dir.file("out.fifo").c_str(), 0666), 0);
    // A reader that never reads.
    const int reader = ::open(dir.file("out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    TerminalRun run({"/m", "in.txt", "bbs.lst", "out.fifo"}, dir.path());
    ASSERT_TRUE(run.wait_for("Abort? "));
    run.type("r");
    ASSERT_TRUE(run.wait_for("Total Entries Written: 2000\n")) << run.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    run.send(SIGTERM);
    EXPECT_EQ(run.finish(), 128 + SIGTERM) << run.output();
    ::close(reader);
    EXPECT_TRUE(read_file(dir.file("jextemp.$$$")) == job.expected) << "the result is kept";
    EXPECT_EQ(read_file(dir.file("in.txt")), job.input);
    EXPECT_TRUE(run.mode_restored());
}

// SIGKILL at random moments of a run whose copy takes a while, in both
// replace paths. Renamed over (one link): the output always holds the old or
// the new content. Copied in place (a second hard link): the output holds
// the old or the new content, or the copy was cut and "jextemp.$$$" holds
// the complete result, which the next run keeps (error 5) instead of
// destroying it. The input is never damaged. With --backup, OUTPUT~ is
// never cut, and it holds the old content whenever the output does not.
TEST(KilledRuns, TheOutputIsOldOrNewAndAResultCutShortIsKept) {
    const size_t lines = slow_build ? 100 * 1000 : 400 * 1000;
    const std::string input = repeated("README            1200 07-04-03\n", lines);
    const std::string result = repeated("README            1200 07-04-03  Read this first\r\n", lines);
    const std::string old_output = repeated("the old output\r\n", lines);
    const int rounds = slow_build ? 12 : 40;
    for (bool backup : {false, true})
    for (bool in_place : {false, true}) {
        SCOPED_TRACE(std::string(in_place ? "copied in place" : "renamed over") + (backup ? ", backed up" : ""));
        std::vector<std::string> args = {"/m", "in.txt", "bbs.lst", "out.txt"};
        if (backup) args.push_back("--backup");
        TempDir dir;
        write_file(dir.file("bbs.lst"), small_scan);
        write_file(dir.file("in.txt"), input);
        auto reset_output = [&] {
            ::unlink(dir.file("out.txt").c_str());
            ::unlink(dir.file("second-link.txt").c_str());
            ::unlink(dir.file("jextemp.$$$").c_str());
            ::unlink(dir.file("out.txt~").c_str());
            ::unlink(dir.file("out.txt~.$$$").c_str());
            write_file(dir.file("out.txt"), old_output);
            if (in_place) ::link(dir.file("out.txt").c_str(), dir.file("second-link.txt").c_str());
        };
        // A run to the end shows how long the work and the copy take.
        reset_output();
        auto start = std::chrono::steady_clock::now();
        double copy_begins = 0;
        {
            TerminalRun run(args, dir.path());
            ASSERT_TRUE(run.wait_for("Abort? "));
            start = std::chrono::steady_clock::now();
            run.type("r");
            ASSERT_TRUE(run.wait_for("Total Entries Written"));
            copy_begins = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ASSERT_EQ(run.finish(), 0) << run.output();
        }
        const double whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ASSERT_TRUE(read_file(dir.file("out.txt")) == result);
        if (backup) {
            ASSERT_TRUE(read_file(dir.file("out.txt~")) == old_output);
        }
        std::mt19937 random(in_place ? 7 : 3);
        int cut_copies = 0;
        int new_outputs = 0;
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(round);
            reset_output();
            // Half the kills land in the work, half about the copy.
            const double from = round % 2 == 0 ? 0 : copy_begins * 0.9;
            const double at = std::uniform_real_distribution<double>(from, whole * 1.1)(random);
            TerminalRun run(args, dir.path());
            ASSERT_TRUE(run.wait_for("Abort? "));
            run.type("r");
            std::this_thread::sleep_for(std::chrono::duration<double>(at));
            run.send(SIGKILL);
            run.finish();
            ASSERT_TRUE(read_file(dir.file("in.txt")) == input) << "the input was damaged";
            const std::string now = read_file(dir.file("out.txt"));
            if (backup && test_support::exists(dir.file("out.txt~"))) {
                ASSERT_TRUE(read_file(dir.file("out.txt~")) == old_output) << "the backup was cut";
            }
            if (backup && now != old_output) {
                ASSERT_TRUE(test_support::exists(dir.file("out.txt~"))) << "the old content is gone";
            }
            if (now == result) {
                ++new_outputs;
                continue;
            }
            if (now == old_output) continue;
            ASSERT_TRUE(in_place) << "a renamed output holds " << now.size() << " bytes, neither old nor new";
            ++cut_copies;
            ASSERT_TRUE(read_file(dir.file("jextemp.$$$")) == result) << "the copy was cut and the result is lost";
            // The next run must not destroy the kept result.
            RunResult again = jex(dir, {"/m", "in.txt", "bbs.lst", "out.txt"}, "r");
            EXPECT_EQ(again.status, 4) << again.out;
            ASSERT_TRUE(read_file(dir.file("jextemp.$$$")) == result) << "the next run destroyed the kept result";
        }
        std::printf("[   NOTE   ] %s%s: %d of %d kills left the new output, %d cut the copy\n",
                    in_place ? "in place" : "rename", backup ? ", backed up" : "", new_outputs, rounds, cut_copies);
    }
}

// ---------------------------------------------------------------------------
// Outputs of every kind

// An output that names a descriptor of the run itself, directly or through a
// link, is written to that descriptor as a shell's redirection would write
// it: appended to a log opened for appending, after the lines printed before
// it; never renamed over what the descriptor leads to, never cut.
TEST(OutputKinds, AnOutputNamingADescriptorOfTheRunIsWrittenToIt) {
    struct Case {
        const char* name;
        std::string output;
        std::string redirection;  // of the shell that starts the run
        const char* log;          // the file the descriptor leads to
        bool printed_first;       // the run's own lines go to the same log, before the result
    } cases[] = {
        {"standard output, appended", "/dev/stdout", ">> run.log", "run.log", true},
        {"standard output, written from its position", "/dev/stdout", "> run.log", "run.log", true},
        {"the descriptor by /dev/fd", "/dev/fd/1", ">> run.log", "run.log", true},
        {"the descriptor by /proc/self/fd", "/proc/self/fd/1", ">> run.log", "run.log", true},
        {"standard error", "/dev/stderr", "2>> run.log", "run.log", false},
        {"another descriptor", "/dev/fd/5", "5>> run.log", "run.log", false},
        {"a link to standard output", "link.txt", ">> run.log", "run.log", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("bbs.lst"), small_scan);
        write_file(dir.file("in.txt"), small_input);
        const std::string earlier = "an earlier line of the log\n";
        write_file(dir.file(c.log), earlier);
        ASSERT_EQ(::symlink("/dev/stdout", dir.file("link.txt").c_str()), 0);
        struct stat before {};
        ASSERT_EQ(::stat(dir.file(c.log).c_str(), &before), 0);
        const std::string command = "printf r | exec \"$0\" /m in.txt bbs.lst " + c.output + " " + c.redirection;
        RunResult r = test_support::run_program("/bin/sh", {"-c", command, JEX_BINARY}, dir.path());
        EXPECT_EQ(r.status, 0) << r.out;
        const std::string log = read_file(dir.file(c.log));
        if (c.redirection.find(">>") != std::string::npos) {
            EXPECT_EQ(log.compare(0, earlier.size(), earlier), 0) << "the log's earlier lines are gone:\n" << log;
        }
        const size_t result = log.find(small_output);
        ASSERT_NE(result, std::string::npos) << log;
        EXPECT_EQ(log.size() - result, small_output.size()) << "the result comes last:\n" << log;
        if (c.printed_first) {
            const size_t total = log.find("Total Entries Written: 2\n");
            EXPECT_NE(total, std::string::npos) << log;
            EXPECT_LT(total, result) << log;
        }
        struct stat after {};
        ASSERT_EQ(::stat(dir.file(c.log).c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "the log was renamed over";
        struct stat link {};
        ASSERT_EQ(::lstat(dir.file("link.txt").c_str(), &link), 0);
        EXPECT_TRUE(S_ISLNK(link.st_mode));
        EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string> {"bbs.lst", "in.txt", "link.txt", "run.log"}));
    }
    // Standard output a pipe: the result reaches its reader.
    TempDir dir;
    write_file(dir.file("bbs.lst"), small_scan);
    write_file(dir.file("in.txt"), small_input);
    RunResult r = jex(dir, {"/m", "in.txt", "bbs.lst", "/dev/stdout"}, "r");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), small_output.size())), small_output) << r.out;
    // A descriptor that is not open for writing cannot be the output.
    r = test_support::run_program("/bin/sh", {"-c", "exec \"$0\" /m in.txt bbs.lst /dev/fd/5 5< in.txt", JEX_BINARY},
                                  dir.path(), "r");
    EXPECT_EQ(r.status, 5) << r.out;
    EXPECT_NE(r.out.find("JEX Error #6: Cannot create output file: /dev/fd/5\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir.file("in.txt")), small_input);
    EXPECT_EQ(list_dir(dir.path()), (std::vector<std::string> {"bbs.lst", "in.txt"}));
}

// The copy in place on a file system without room for the result: the old
// output stays byte for byte and the result is kept, whether the output is a
// file of its own, the input itself, or the input with /o (whose text under
// the comment column the result holds). A result no larger than the old
// output needs no room and is written.
TEST(OutputKinds, AFullFileSystemLeavesTheOutputOfACopyInPlaceAsItWas) {
    TempDir dir;
    SmallTmpfs fs(dir, "512k");
    if (!fs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (" << fs.error() << "); needs root";
    GrowingJob job(2000);  // 64 KB of input, 160 KB of result
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string output;  // in the tmpfs; the input when it is in.txt
        std::string old_output;
        size_t leave;  // bytes of the tmpfs left free
        bool fits;
    } cases[] = {
        {"an output of its own", {}, "out.txt", "the old output\r\n", 32 * 1024, false},
        {"the input", {}, "in.txt", job.input, 32 * 1024, false},
        {"the input with /o", {"/o"}, "in.txt", job.input, 32 * 1024, false},
        {"a larger old output", {}, "out.txt", std::string(200 * 1024, 'o'), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : list_dir(fs.file(""))) ::unlink(fs.file(name).c_str());
        ::unlink(dir.file("jextemp.$$$").c_str());
        write_file(fs.file("in.txt"), job.input);
        write_file(dir.file("bbs.lst"), job.scan);
        write_file(fs.file(c.output), c.old_output);
        fs.fill_leaving(c.leave);
        std::vector<std::string> args = {"/m"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::string output = "mnt/" + c.output;
        args.insert(args.end(), {"mnt/in.txt", "bbs.lst", output});
        RunResult r = jex(dir, args, "r");
        const std::string now = read_file(fs.file(c.output));
        if (c.fits) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_TRUE(now == job.expected) << now.size() << " bytes";
            EXPECT_FALSE(exists(dir.file("jextemp.$$$")));
            continue;
        }
        EXPECT_EQ(r.status, 10) << r.out;
        EXPECT_NE(r.out.find("JEX Error #11: Disk read/write faliure: " + output + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("jex: " + output + ": No space left on device; the result is in jextemp.$$$\n"),
                  std::string::npos)
            << r.out;
        EXPECT_TRUE(now == c.old_output) << "the old output is gone: " << now.size() << " bytes";
        EXPECT_TRUE(read_file(dir.file("jextemp.$$$")) == job.expected) << "the result is kept";
    }
}

// The scan file or the input rewritten in place during the run, with other
// bytes of the same size: error 11 naming it, and nothing replaced.
TEST(OutputKinds, AFileRewrittenDuringTheRunGivesError11) {
    for (const char* changed : {"big.lst", "in.txt"}) {
        SCOPED_TRACE(changed);
        TempDir dir;
        test_support::write_long_job(dir.file("big.lst"), dir.file("in.txt"));
        write_file(dir.file("out.txt"), "the old output\r\n");
        TerminalRun run({"/m", "in.txt", "big.lst", "out.txt"}, dir.path());
        ASSERT_TRUE(run.wait_for("Abort? "));
        run.type("r");
        ASSERT_TRUE(run.wait_for("Searching filenames\n")) << run.output();
        // Other bytes over the first lines, the size kept.
        const int fd = ::open(dir.file(changed).c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string other(4096, 'z');
        ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
        ::close(fd);
        const int status = run.finish();
        EXPECT_EQ(status, 10) << run.output().substr(0, 2000);
        EXPECT_NE(run.output().find(std::string("\nJEX Error #11: Disk read/write faliure: ") + changed + "\n"),
                  std::string::npos)
            << run.output().substr(0, 2000);
        EXPECT_NE(run.output().find(std::string("information\njex: ") + changed + ": changed during the run\n"),
                  std::string::npos)
            << run.output().substr(0, 2000);
        EXPECT_TRUE(read_file(dir.file("out.txt")) == "the old output\r\n") << "the output was replaced";
        EXPECT_FALSE(exists(dir.file("jextemp.$$$")));
    }
}

// The raw form of a POSIX access list, as the system keeps it in an
// extended attribute: its version, then (tag, permissions, id) entries in
// the order of their tags.
std::string acl_bytes(const std::vector<std::tuple<uint16_t, uint16_t, uint32_t>>& entries) {
    std::string bytes;
    auto put = [&](uint64_t value, int size) {
        for (int k = 0; k < size; ++k) bytes += static_cast<char>((value >> (8 * k)) & 0xFF);
    };
    put(2, 4);
    for (const auto& [tag, perm, id] : entries) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return bytes;
}

std::string attribute_of(const std::string& path, const char* name) {
    char value[1024];
    const ssize_t n = ::getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? std::string() : std::string(value, static_cast<size_t>(n));
}

// A new output gets what any file created in its directory gets there: the
// group of a directory that hands down its group, the mode and access list
// its default access list gives; in another directory and in the current
// one.
TEST(OutputKinds, ANewOutputGetsWhatItsDirectoryGivesANewFile) {
    constexpr gid_t nogroup = 65534;
    // user::rw-, user:nobody:rw-, group::r--, mask::rw-, other::---
    const std::string default_acl =
        acl_bytes({{0x01, 6, 0xFFFFFFFF}, {0x02, 6, nobody}, {0x04, 4, 0xFFFFFFFF}, {0x10, 6, 0xFFFFFFFF},
                   {0x20, 0, 0xFFFFFFFF}});
    struct Case {
        const char* name;
        const char* directory;  // of the output, below the current one; "" for the current one
        bool hands_down_group;
        bool default_list;
    } cases[] = {
        {"a directory that hands down its group", "shared", true, false},
        {"a directory with a default access list", "shared", false, true},
        {"both", "shared", true, true},
        {"another plain directory", "shared", false, false},
        {"the current directory with a default access list", "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("bbs.lst"), small_scan);
        write_file(dir.file("in.txt"), small_input);
        const std::string where = *c.directory ? dir.file(c.directory) : dir.path();
        if (*c.directory) {
            ASSERT_EQ(::mkdir(where.c_str(), 0775), 0);
        }
        if (c.hands_down_group) {
            if (::chown(where.c_str(), static_cast<uid_t>(-1), nogroup) != 0 || ::chmod(where.c_str(), 02775) != 0)
                GTEST_SKIP() << "cannot give a directory another group here: " << std::strerror(errno);
        }
        if (c.default_list &&
            ::setxattr(where.c_str(), "system.posix_acl_default", default_acl.data(), default_acl.size(), 0) != 0)
            GTEST_SKIP() << "no access lists here: " << std::strerror(errno);
        // What a file created there gets.
        const std::string reference = where + "/reference";
        const int fd = ::open(reference.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        ASSERT_GE(fd, 0);
        ::close(fd);
        struct stat expected {};
        ASSERT_EQ(::stat(reference.c_str(), &expected), 0);
        const std::string output = *c.directory ? std::string(c.directory) + "/new.txt" : "new.txt";
        RunResult r = jex(dir, {"/m", "in.txt", "bbs.lst", output});
        ASSERT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(read_file(dir.file(output)), small_output);
        struct stat st {};
        ASSERT_EQ(::stat(dir.file(output).c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, expected.st_gid) << "the group";
        EXPECT_EQ(st.st_mode & 07777, expected.st_mode & 07777) << "the mode";
        EXPECT_EQ(attribute_of(dir.file(output), "system.posix_acl_access"),
                  attribute_of(reference, "system.posix_acl_access"))
            << "the access list";
        EXPECT_FALSE(exists(dir.file("jextemp.$$$")));
    }
}

// The copy in place holds a lock on the output: a run that meets the lock
// waits for it, and ESC or a stopping signal ends the wait as before the
// copy (the output untouched, the temporary file gone); once the lock is
// given back the run writes its whole result.
TEST(OutputKinds, ACopyInPlaceWaitsForTheLockOnTheOutput) {
    for (const Stop& stop : {Stop {"release", -1}, stops[0], stops[1], stops[2]}) {
        SCOPED_TRACE(stop.name);
        TempDir dir;
        write_file(dir.file("bbs.lst"), small_scan);
        write_file(dir.file("in.txt"), small_input);
        write_file(dir.file("out.txt"), "the old output\r\n");
        ASSERT_EQ(::link(dir.file("out.txt").c_str(), dir.file("second.txt").c_str()), 0);
        const int holder = ::open(dir.file("out.txt").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        TerminalRun run({"/m", "in.txt", "bbs.lst", "out.txt"}, dir.path());
        ASSERT_TRUE(run.wait_for("Abort? "));
        run.type("r");
        ASSERT_TRUE(run.wait_for("Total Entries Written: 2\n")) << run.output();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(read_file(dir.file("out.txt")), "the old output\r\n") << "written while another held the lock";
        if (stop.signal_number < 0) {
            ::close(holder);
            EXPECT_EQ(run.finish(), 0) << run.output();
            EXPECT_EQ(read_file(dir.file("out.txt")), small_output);
        } else {
            if (stop.signal_number == 0)
                run.type("\x1b");
            else
                run.send(stop.signal_number);
            EXPECT_EQ(run.finish(5000), stop.signal_number == 0 ? 0 : 128 + stop.signal_number) << run.output();
            ::close(holder);
            EXPECT_EQ(read_file(dir.file("out.txt")), "the old output\r\n");
        }
        EXPECT_EQ(read_file(dir.file("second.txt")), read_file(dir.file("out.txt")));
        EXPECT_FALSE(exists(dir.file("jextemp.$$$")));
        EXPECT_TRUE(run.mode_restored());
    }
}

// Two runs in different directories copying their results in place over one
// output at the same time: the output is always one run's whole result.
TEST(OutputKinds, CopiesInPlaceOverOneOutputNeverInterleave) {
    const size_t lines = slow_build ? 50 * 1000 : 200 * 1000;
    const std::string results[2] = {repeated("README            1200 07-04-03  Read this first\r\n", lines),
                                    repeated("ORCHARD  ZIP     48213 03-15-91  Orchard planner: tree spacing and yields\r\n",
                                             lines)};
    const std::string inputs[2] = {repeated("README            1200 07-04-03\n", lines),
                                   repeated("ORCHARD  ZIP     48213 03-15-91\n", lines)};
    TempDir top;
    TempDir runs[2];
    for (int k = 0; k < 2; ++k) {
        write_file(runs[k].file("bbs.lst"), small_scan);
        write_file(runs[k].file("in.txt"), inputs[k]);
    }
    const std::string output = top.file("out.txt");
    write_file(output, "the old output\r\n");
    ASSERT_EQ(::link(output.c_str(), top.file("second.txt").c_str()), 0);
    const int rounds = slow_build ? 4 : 12;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        RunResult ends[2];
        std::thread other([&] { ends[1] = jex(runs[1], {"/m", "in.txt", "bbs.lst", output}, "r"); });
        ends[0] = jex(runs[0], {"/m", "in.txt", "bbs.lst", output}, "r");
        other.join();
        ASSERT_EQ(ends[0].status, 0) << ends[0].out;
        ASSERT_EQ(ends[1].status, 0) << ends[1].out;
        const std::string now = read_file(output);
        ASSERT_TRUE(now == results[0] || now == results[1]) << "the output is no run's result: " << now.size() << " bytes";
    }
}

// ---------------------------------------------------------------------------
// Stopping signals at random moments

bool long_sweep() {
    const char* v = std::getenv("JEX_LONG_SWEEP");
    return v != nullptr && *v != '\0' && *v != '0';
}

// SIGINT, SIGTERM and SIGHUP at random moments of runs on one thread, two
// and all, with the index in either memory: each run ends as ESC ends it,
// within a second of the signal, with the signal's status; the output holds
// its old content, or the new one where the replace had begun, and no
// temporary file stays. make test runs a few rounds of each; JEX_LONG_SWEEP=1
// runs many.
TEST(StopSignalSweep, ASignalAtAnyMomentEndsTheRunAsEscWithinASecond) {
    TempDir job;
    test_support::write_long_job(job.file("bbs.lst"), job.file("in.txt"), 50000, slow_build ? 100 * 1000 : 400 * 1000);
    const std::string scan = read_file(job.file("bbs.lst"));
    const std::string input = read_file(job.file("in.txt"));
    struct Way {
        const char* name;
        std::vector<std::string> env;
    } ways[] = {
        {"one thread", {"JEX_THREADS=1"}},
        {"two threads", {"JEX_THREADS=2"}},
        {"all threads", {}},
        {"one thread, expanded memory", {"JEX_THREADS=1", "JEX_CONVENTIONAL=256K"}},
        {"two threads, expanded memory", {"JEX_THREADS=2", "JEX_CONVENTIONAL=256K"}},
        {"all threads, expanded memory", {"JEX_CONVENTIONAL=256K"}},
    };
    const int signals[] = {SIGINT, SIGTERM, SIGHUP};
    const int rounds = long_sweep() ? 40 : 4;
    const std::string old_output = "the old output\r\n";
    std::mt19937 random(24);
    int stopped = 0;
    int finished = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        TempDir dir;
        write_file(dir.file("bbs.lst"), scan);
        write_file(dir.file("in.txt"), input);
        RunOptions options;
        options.env = way.env;
        // A run to the end: how long the whole takes, and its result.
        write_file(dir.file("out.txt"), old_output);
        double whole = 0;
        {
            TerminalRun run({"/m", "in.txt", "bbs.lst", "out.txt"}, dir.path(), options);
            ASSERT_TRUE(run.wait_for("Abort? "));
            const auto start = std::chrono::steady_clock::now();
            run.type("r");
            ASSERT_EQ(run.finish(), 0) << run.output();
            whole = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        const std::string expected = read_file(dir.file("out.txt"));
        for (int round = 0; round < rounds; ++round) {
            SCOPED_TRACE(round);
            write_file(dir.file("out.txt"), old_output);
            const int sig = signals[random() % 3];
            const double at = std::uniform_real_distribution<double>(0, whole * 0.9)(random);
            TerminalRun run({"/m", "in.txt", "bbs.lst", "out.txt"}, dir.path(), options);
            ASSERT_TRUE(run.wait_for("Abort? "));
            run.type("r");
            std::this_thread::sleep_for(std::chrono::duration<double>(at));
            const auto sent = std::chrono::steady_clock::now();
            run.send(sig);
            const int status = run.finish(10000);
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
            ASSERT_NE(status, -1) << "the run hangs after the signal:\n" << run.output();
            const std::string now = read_file(dir.file("out.txt"));
            if (status == 0) {
                // Ended before the signal came.
                ++finished;
                EXPECT_TRUE(now == expected);
            } else {
                ++stopped;
                EXPECT_EQ(status, 128 + sig) << run.output();
                EXPECT_LT(took, 1.0) << "the stop took " << took << " s\n" << run.output();
                EXPECT_TRUE(now == old_output || now == expected) << "the output holds " << now.size() << " bytes";
                EXPECT_EQ(run.output().find("JEX Error"), std::string::npos) << run.output();
            }
            EXPECT_FALSE(exists(dir.file("jextemp.$$$")));
            EXPECT_EQ(read_file(dir.file("in.txt")), input);
            EXPECT_TRUE(run.mode_restored());
        }
    }
    std::printf("[   NOTE   ] %d runs stopped by a signal, %d ended before it came\n", stopped, finished);
}

}  // namespace
