/*
 * Takes standard output over for drawing and puts it back however the drawing ends. take_over
 * saves the signal handlers it replaces and registers the exit hooks; bytes then go through send,
 * to the terminal or to the test's string, until give_back undoes it all. The signal handlers do
 * not touch the TerminalState: they work with two flags, and the drawing side picks up resized
 * through take_resize.
 */
#include "platform/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <poll.h>
#include <unistd.h>

#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/terminal_detect.h"

namespace platform::terminal {

namespace {

struct TerminalState {
    bool active = false;
    bool alternate = false;
    bool exit_hooks = false;
    std::string* sink = nullptr;
    std::string out;
    struct sigaction previous_winch {};
    struct sigaction previous_tstp {};
    std::terminate_handler previous_terminate = nullptr;
};

// Never freed, so that the exit hook still finds it while static objects are being destroyed.
TerminalState& state() {
    static TerminalState* s = new TerminalState();
    return *s;
}

// A flag and not a count: several resizes before the next drawing make one repaint.
volatile std::sig_atomic_t resized = 0;

void on_resize(int) {
    resized = 1;
    platform::signals::wake();
}

// Ctrl-Z: the terminal as the user had it while the program is stopped, the
// screen again (repainted whole) when it goes on. Only signal-safe calls.
volatile std::sig_atomic_t on_alternate_screen = 0;

void write_all(const char* text, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(1, text, size);
        if (n <= 0) return;
        text += n;
        size -= static_cast<size_t>(n);
    }
}

void on_stop(int) {
    // The signal may land between a failed call and the look at its errno.
    int saved_errno = errno;
    static const char leave[] = "\x1b[0m\x1b[?25h\x1b[?1049l";
    static const char leave_normal[] = "\x1b[0m\x1b[?25h";
    if (on_alternate_screen)
        write_all(leave, sizeof leave - 1);
    else
        write_all(leave_normal, sizeof leave_normal - 1);
    platform::keyboard::suspend_mode();
    struct sigaction def {}, ours {};
    def.sa_handler = SIG_DFL;
    sigemptyset(&def.sa_mask);
    // With this handler still in place, raise would only call it again instead of stopping the
    // program.
    sigaction(SIGTSTP, &def, &ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    // SIGTSTP is blocked while its own handler runs; without this the raise would stay pending and
    // the program would not stop here.
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(SIGTSTP);  // stops here until SIGCONT
    sigaction(SIGTSTP, &ours, nullptr);
    platform::keyboard::resume_mode();
    static const char enter[] = "\x1b[?1049h";
    if (on_alternate_screen) write_all(enter, sizeof enter - 1);
    // What was drawn is not brought back, so the return is reported as a resize to force a full
    // repaint.
    resized = 1;
    platform::signals::wake();
    errno = saved_errno;
}

void send(const std::string& bytes) {
    TerminalState& t = state();
    if (t.sink != nullptr) {
        t.sink->append(bytes);
        return;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(1, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p {1, POLLOUT, 0};
            ::poll(&p, 1, -1);
        } else {
            return;  // the terminal is gone: nothing more can be shown
        }
    }
}

void restore_at_exit() { give_back(); }

// The terminal is given back first, so that what the previous handler prints is not lost with the
// alternate screen. abort covers a handler that returns.
[[noreturn]] void restore_on_terminate() {
    give_back();
    std::terminate_handler previous = state().previous_terminate;
    if (previous != nullptr) previous();
    std::abort();
}

}  // namespace

void take_over(bool alternate_screen) {
    TerminalState& t = state();
    if (t.active) return;
    // Only a terminal that detection accepted is drawn on.
    if (t.sink == nullptr && detected_class() == adapter_minimal) return;
    // send writes past stdio's buffer, so text still held there would otherwise come out in the
    // middle of the drawing.
    std::fflush(stdout);
    t.active = true;
    t.alternate = alternate_screen;
    // Cleared before the handler is installed, so that a resize from then on is not lost.
    resized = 0;
    struct sigaction sa {};
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, &t.previous_winch);
    if (t.sink == nullptr) {
        on_alternate_screen = alternate_screen;
        struct sigaction stop {};
        stop.sa_handler = on_stop;
        sigemptyset(&stop.sa_mask);
        stop.sa_flags = SA_RESTART;
        sigaction(SIGTSTP, &stop, &t.previous_tstp);
        // Once per process: a second set_terminate would return restore_on_terminate as the
        // previous handler, which would then call itself without end.
        if (!t.exit_hooks) {
            t.exit_hooks = true;
            std::atexit(restore_at_exit);
            t.previous_terminate = std::set_terminate(restore_on_terminate);
        }
    }
    t.out.clear();
    if (alternate_screen) t.out += "\x1b[?1049h";
    send(t.out);
}

bool active() { return state().active; }

void write(const std::string& bytes) {
    if (state().active && !bytes.empty()) send(bytes);
}

bool resize_pending() { return resized != 0; }

bool take_resize() {
    if (!resized) return false;
    // Cleared before the caller repaints, so a resize during the repaint is kept for the next one.
    resized = 0;
    return true;
}

void give_back() {
    TerminalState& t = state();
    if (!t.active) return;
    // Cleared first, so a later call, such as the one from the exit hook, sends nothing twice.
    t.active = false;
    t.out.clear();
    t.out += "\x1b[0m\x1b[?25h";
    t.out += t.alternate ? "\x1b[?1049l" : "\r\n";
    send(t.out);
    sigaction(SIGWINCH, &t.previous_winch, nullptr);
    // take_over replaces the SIGTSTP handler only when there is no sink, so only then is there one
    // to put back.
    if (t.sink == nullptr) sigaction(SIGTSTP, &t.previous_tstp, nullptr);
}

void capture_output(std::string* sink) {
    TerminalState& t = state();
    if (t.active) sigaction(SIGWINCH, &t.previous_winch, nullptr);
    t.active = false;
    // Only the pointer is kept: the string must live until another sink or null is set.
    t.sink = sink;
}

void reset() {
    TerminalState& t = state();
    if (t.active) sigaction(SIGWINCH, &t.previous_winch, nullptr);
    t.active = false;
    t.sink = nullptr;
    reset_detection();
    resized = 0;
}

}  // namespace platform::terminal
