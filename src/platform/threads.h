// Worker threads for the phases that split their work into independent
// pieces. The calling thread stays the one that polls the keyboard, draws the
// screen and takes the signals; workers only compute and report.
#pragma once

#include <cstddef>
#include <functional>

namespace platform::threads {

constexpr const char* count_variable = "JEX_THREADS";

// The threads the run may use: JEX_THREADS when it holds a whole number from
// 1 (at most max_threads), otherwise the cores this process may run on. 1
// means every phase runs on the calling thread alone.
unsigned available();
constexpr unsigned max_threads = 256;

// Test hook: available() answers n until it is given 0 again, which reads
// the environment afresh.
void set_available(unsigned n);

// Runs work(worker) for worker 0 .. workers - 1, each on a thread of its
// own, while the calling thread calls tick() about every tick_ms
// milliseconds and once more after the last worker has returned. Returns
// when every worker has. When the system gives fewer threads, only the
// first workers run (at least worker 0, on the calling thread if need be):
// workers take their pieces from a shared counter, never by their number.
// work reports what went wrong to the caller, who raises it on the calling
// thread; an exception it throws (memory refused) is thrown again on the
// calling thread once every worker has returned.
void run(unsigned workers, const std::function<void(unsigned worker)>& work, const std::function<void()>& tick,
         int tick_ms = 4);

// Runs work(worker) on up to `workers` threads of their own while the
// calling thread runs main_part(started), started being the number of
// workers the system gave (0: main_part does all the work itself). main_part
// must end by telling the workers to return; should it throw,
// stop_workers() is called before the workers are waited for and the
// exception goes on.
void run_beside(unsigned workers, const std::function<void(unsigned worker)>& work,
                const std::function<void(unsigned started)>& main_part, const std::function<void()>& stop_workers);

// Calls piece(begin, end) over 0 .. count in pieces of `grain` items, on
// up to `workers` threads (on the calling thread alone when that is 1 or
// there is only one piece), with tick() on the calling thread as in run().
void for_each_piece(size_t count, size_t grain, unsigned workers, const std::function<void(size_t, size_t)>& piece,
                    const std::function<void()>& tick);

}  // namespace platform::threads
