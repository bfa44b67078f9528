// The guard over reads of a mapped file. A mapped file that shrinks under
// the program raises SIGBUS on access to the pages past its new end; a
// guarded access then fails like a read instead of ending the program.
#pragma once

#include <atomic>
#include <csetjmp>

namespace platform {

// Catches SIGBUS for the guarded accesses from now on (once for the
// program); a SIGBUS outside them ends the program as before.
void install_mapping_guard();

namespace mapping_detail {
// The jump out of the access under way on this thread, if any: the merge
// reads the mapping on several at once, and the signal arrives on the
// thread whose access failed. Volatile and fenced: the compiler would
// otherwise drop its setting as a store that nothing reads before it is
// cleared.
extern constinit thread_local sigjmp_buf* volatile current_guard;
}  // namespace mapping_detail

// Runs access, which reads the mapping and nothing else; false when the
// file was cut short under it. The jump point lives in the caller's frame,
// so this stays in the header.
template <typename Access>
bool guarded(const Access& access) {
    sigjmp_buf guard;
    if (sigsetjmp(guard, 0) != 0) {
        mapping_detail::current_guard = nullptr;
        return false;
    }
    mapping_detail::current_guard = &guard;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    access();
    std::atomic_signal_fence(std::memory_order_seq_cst);
    mapping_detail::current_guard = nullptr;
    return true;
}

}  // namespace platform
