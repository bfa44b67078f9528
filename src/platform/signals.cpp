#include "platform/signals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace platform::signals {

namespace {

volatile std::sig_atomic_t last_signal = 0;
int wake_pipe[2] = {-1, -1};

void on_signal(int number) {
    if (last_signal == 0) last_signal = number;
    wake();
}

}  // namespace

void install() {
    if (wake_pipe[0] < 0 && ::pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe[0] = wake_pipe[1] = -1;
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a wait for a key must end at once
    // Ctrl-\ and a CPU time limit stop the run as the others do: the
    // terminal is given back and an incomplete temporary file removed,
    // where their default would kill the run on the spot.
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU}) sigaction(number, &sa, nullptr);
    // A closed pipe on standard output must not kill a run in the middle of
    // replacing the output file.
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file size limit a write must fail, so the run ends with its
    // write error and the output untouched, instead of being killed.
    std::signal(SIGXFSZ, SIG_IGN);
}

int received() { return last_signal; }

int wake_fd() { return wake_pipe[0]; }

void wake() {
    if (wake_pipe[1] < 0) return;
    int saved_errno = errno;
    char byte = 1;
    // A full pipe already wakes the reader.
    [[maybe_unused]] ssize_t n = ::write(wake_pipe[1], &byte, 1);
    errno = saved_errno;
}

void drain() {
    if (wake_pipe[0] < 0) return;
    char bytes[64];
    while (::read(wake_pipe[0], bytes, sizeof bytes) > 0) {
    }
}

void reset() {
    last_signal = 0;
    drain();
}

}  // namespace platform::signals
