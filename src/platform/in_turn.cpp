/*
 * Blocks threads on a shared counter until their number comes up; giving up overrides even a turn
 * already reached.
 */
#include "platform/in_turn.h"

namespace platform::threads {

bool InTurn::wait_for(size_t n) {
    std::unique_lock<std::mutex> lock(m_);
    passed_.wait(lock, [&] { return turn_ == n || given_up_; });
    return !given_up_;
}

void InTurn::pass() {
    std::lock_guard<std::mutex> lock(m_);
    ++turn_;
    // Waiters for different turns share this condition, so notify_one might wake only a thread
    // whose turn has not come.
    passed_.notify_all();
}

void InTurn::give_up() {
    std::lock_guard<std::mutex> lock(m_);
    given_up_ = true;
    passed_.notify_all();
}

}  // namespace platform::threads
