#include "platform/keyboard.h"

#include "platform/signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace platform::keyboard {

namespace {

bool raw_mode = false;
termios saved_mode {};
bool ended = false;
// Decoded bytes not yet handed out (the scan code after a 0).
int pending[4];
int pending_count = 0;
// A raw byte read too far, looked at again by the next read.
int unread = -1;

constexpr int lone_escape_wait_ms = 30;

std::atomic<unsigned> blocking_waits {0};

// A wait cut short by a signal: a stopping signal ends it like the end of
// the input; any other (a resize, a return from Ctrl-Z) leaves no key, and
// the caller may redraw and wait again.
int interrupted() { return platform::signals::received() != 0 ? end_of_input : no_key; }

// One raw byte, waiting at most timeout_ms (negative: without limit).
// Returns no_key on timeout, end_of_input at the end or on a signal.
int raw_byte(int timeout_ms) {
    if (unread >= 0) return std::exchange(unread, -1);
    if (ended) return end_of_input;
    // A stopping signal that came before this wait ends it too.
    if (platform::signals::received() != 0) return end_of_input;
    pollfd fds[2] = {{0, POLLIN, 0}, {platform::signals::wake_fd(), POLLIN, 0}};
    const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    if (timeout_ms < 0) blocking_waits.fetch_add(1, std::memory_order_release);
    int r = ::poll(fds, count, timeout_ms);
    if (r < 0 && errno == EINTR) return interrupted();
    if (r < 0) return (ended = true, end_of_input);
    if (r == 0) return no_key;
    if (count == 2 && (fds[1].revents & POLLIN)) {
        platform::signals::drain();
        if (!(fds[0].revents & POLLIN) || platform::signals::received() != 0) return interrupted();
    }
    const pollfd& p = fds[0];
    if (p.revents & POLLNVAL) {
        ended = true;
        return end_of_input;
    }
    unsigned char c = 0;
    ssize_t n = ::read(0, &c, 1);
    if (n == 1) return c;
    if (n < 0 && errno == EINTR) return interrupted();
    if (n < 0 && errno == EAGAIN) return no_key;
    ended = true;
    return end_of_input;
}

int scan_code_for_csi(int final_byte, int number) {
    switch (final_byte) {
    case 'A': return 0x48;
    case 'B': return 0x50;
    case 'C': return 0x4D;
    case 'D': return 0x4B;
    case 'H': return 0x47;
    case 'F': return 0x4F;
    case 'P': return 0x3B;
    case 'Q': return 0x3C;
    case 'R': return 0x3D;
    case 'S': return 0x3E;
    case '~':
        switch (number) {
        case 1: case 7: return 0x47;
        case 4: case 8: return 0x4F;
        case 2: return 0x52;
        case 3: return 0x53;
        case 5: return 0x49;
        case 6: return 0x51;
        case 11: return 0x3B;
        case 12: return 0x3C;
        case 13: return 0x3D;
        case 14: return 0x3E;
        case 15: return 0x3F;
        case 17: return 0x40;
        case 18: return 0x41;
        case 19: return 0x42;
        case 20: return 0x43;
        case 21: return 0x44;
        case 23: return 0x85;
        case 24: return 0x86;
        default: return 0;
        }
    default: return 0;
    }
}

// After ESC: a sequence that follows at once is a cursor or function key.
// Returns the key to hand out first (27, 0 with a scan code queued, or
// no_key for an unknown sequence, which is swallowed).
int decode_after_escape() {
    int c = raw_byte(lone_escape_wait_ms);
    if (c < 0) return 27;
    if (c != '[' && c != 'O') {
        unread = c;  // ESC, then an ordinary key or another ESC
        return 27;
    }
    bool ss3 = c == 'O';
    int number = 0;
    int first_number = -1;
    for (int guard = 0; guard < 32; ++guard) {
        int b = raw_byte(lone_escape_wait_ms);
        if (b < 0) return no_key;
        if (b >= '0' && b <= '9') {
            number = number * 10 + (b - '0');
            if (number > 1000) number = 1000;
            continue;
        }
        if (b == ';') {
            if (first_number < 0) first_number = number;
            number = 0;
            continue;
        }
        if (b >= 0x40 && b <= 0x7E) {
            int n = first_number >= 0 ? first_number : number;
            int code = ss3 ? scan_code_for_csi(b, 0) : scan_code_for_csi(b, n);
            if (code == 0) return no_key;
            pending[pending_count++] = code;
            return 0;
        }
        if (b < 0x20 || b > 0x3F) return no_key;  // not a sequence after all
    }
    return no_key;
}

int next_key(int timeout_ms) {
    if (pending_count > 0) {
        int k = pending[0];
        for (int i = 1; i < pending_count; ++i) pending[i - 1] = pending[i];
        --pending_count;
        return k;
    }
    for (;;) {
        int c = raw_byte(timeout_ms);
        if (c != 27) return c;
        int k = decode_after_escape();
        if (k != no_key) return k;
        if (timeout_ms >= 0) return no_key;
    }
}

}  // namespace

namespace {

struct sigaction previous_continue {};

// The run's mode from the mode the terminal had at the start.
void apply_run_mode() {
    termios t = saved_mode;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(0, TCSANOW, &t) == 0) raw_mode = true;
}

// Back from a stop (Ctrl-Z or SIGSTOP, then fg): the shell has put its own
// mode on the terminal, so the run's mode comes back, whatever is on the
// screen. A run sent on in the background leaves the terminal to the shell.
void on_continue(int) {
    const int saved_errno = errno;
    if (raw_mode && ::tcgetpgrp(0) == ::getpgrp()) apply_run_mode();
    errno = saved_errno;
}

}  // namespace

void start() {
    if (raw_mode || !::isatty(0)) return;
    if (::tcgetattr(0, &saved_mode) != 0) return;
    apply_run_mode();
    if (!raw_mode) return;
    struct sigaction sa {};
    sa.sa_handler = on_continue;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &sa, &previous_continue);
}

void stop() {
    if (!raw_mode) return;
    sigaction(SIGCONT, &previous_continue, nullptr);
    ::tcsetattr(0, TCSANOW, &saved_mode);
    raw_mode = false;
}

void suspend_mode() {
    if (raw_mode) ::tcsetattr(0, TCSANOW, &saved_mode);
}

void resume_mode() {
    if (raw_mode) apply_run_mode();
}

bool key_waiting() {
    if (pending_count > 0 || unread >= 0) return true;
    if (ended) return false;
    pollfd p {0, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && !(p.revents & POLLNVAL);
}

int poll_key() {
    if (!key_waiting()) return no_key;
    int k = next_key(0);
    return k == end_of_input ? no_key : k;
}

int read_key() { return next_key(-1); }

unsigned waits_begun() { return blocking_waits.load(std::memory_order_acquire); }

bool is_terminal() { return ::isatty(0) == 1; }

bool input_ended() { return ended && pending_count == 0 && unread < 0; }

void reset() {
    ended = false;
    pending_count = 0;
    unread = -1;
}

}  // namespace platform::keyboard
