// Pieces of work done on several threads, each ending in a part that must
// go in the pieces' order: the thread of piece n waits for turn n, does that
// part, and passes the turn to piece n + 1. Every piece whose turn may be
// waited for must pass it (or give the work up), or the later ones wait for
// ever.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace platform::threads {

class InTurn {
public:
    // Waits for turn n (turns go 0, 1, 2, ...); false once the work is
    // given up: the turn may never come.
    bool wait_for(size_t n);
    // The turn waited for is over: the next one begins.
    void pass();
    // Every wait, under way or to come, returns false.
    void give_up();

private:
    std::mutex m_;
    std::condition_variable passed_;
    size_t turn_ = 0;        // advanced by the thread whose turn it is; read by the waiting ones, under m_
    bool given_up_ = false;  // set by any thread; read by the waiting ones, under m_
};

}  // namespace platform::threads
