#include "platform/signals.h"

#include <csignal>

namespace platform::signals {

namespace {

volatile std::sig_atomic_t last_signal = 0;

void on_signal(int number) {
    if (last_signal == 0) last_signal = number;
}

}  // namespace

void install() {
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a wait for a key must end at once
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A closed pipe on standard output must not kill a run in the middle of
    // replacing the output file.
    std::signal(SIGPIPE, SIG_IGN);
    // Past a file size limit a write must fail, so the run ends with its
    // write error and the output untouched, instead of being killed.
    std::signal(SIGXFSZ, SIG_IGN);
}

int received() { return last_signal; }

void reset() { last_signal = 0; }

}  // namespace platform::signals
