#include "platform/mapping_guard.h"

#include <csignal>

namespace platform {

namespace mapping_detail {
constinit thread_local sigjmp_buf* volatile current_guard = nullptr;
}  // namespace mapping_detail

namespace {

void on_bus_error(int number) {
    if (mapping_detail::current_guard != nullptr) siglongjmp(*mapping_detail::current_guard, 1);
    std::signal(number, SIG_DFL);
    std::raise(number);
}

}  // namespace

void install_mapping_guard() {
    static bool installed = false;
    if (installed) return;
    struct sigaction sa {};
    sa.sa_handler = on_bus_error;
    sigemptyset(&sa.sa_mask);
    // Not blocked while handled, so the jump out needs no saved mask
    // (saving it would cost a system call per access).
    sa.sa_flags = SA_NODEFER;
    sigaction(SIGBUS, &sa, nullptr);
    installed = true;
}

}  // namespace platform
