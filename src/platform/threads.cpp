#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace platform::threads {

namespace {

unsigned chosen = 0;  // 0: not yet read

unsigned from_environment() {
    const char* text = std::getenv(count_variable);
    if (text != nullptr && *text >= '1' && *text <= '9') {
        unsigned long n = 0;
        const char* p = text;
        for (; *p >= '0' && *p <= '9'; ++p)
            if (n <= max_threads) n = n * 10 + static_cast<unsigned long>(*p - '0');
        if (*p == '\0') return n > max_threads ? max_threads : static_cast<unsigned>(n);
    }
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n >= 1) return n > static_cast<int>(max_threads) ? max_threads : static_cast<unsigned>(n);
    }
    unsigned n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : (n > max_threads ? max_threads : n);
}

}  // namespace

unsigned available() {
    if (chosen == 0) chosen = from_environment();
    return chosen;
}

void set_available(unsigned n) { chosen = n > max_threads ? max_threads : n; }

void run(unsigned workers, const std::function<void(unsigned)>& work, const std::function<void()>& tick,
         int tick_ms) {
    std::mutex m;
    std::condition_variable done_cv;
    unsigned done = 0;
    unsigned started = 0;
    std::vector<std::thread> pool;
    pool.reserve(workers);
    // The workers start with every signal blocked, so a keyboard stop, a
    // window change or a hang-up is handled on the calling thread, between
    // its own steps, as before.
    // Faults stay deliverable: a blocked fault signal would end the
    // program without its handler (or a sanitizer's report).
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT}) sigdelset(&all, fault);
    pthread_sigmask(SIG_BLOCK, &all, &previous);
    try {
        for (unsigned w = 0; w < workers; ++w) {
            pool.emplace_back([&, w] {
                work(w);
                std::lock_guard<std::mutex> lock(m);
                ++done;
                done_cv.notify_one();
            });
            std::lock_guard<std::mutex> lock(m);
            ++started;
        }
    } catch (const std::system_error&) {
        // Fewer threads than asked for: the workers share out the pieces
        // among themselves, so the ones that started do it all.
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (pool.empty()) {
        work(0);
        tick();
        return;
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m);
            if (done_cv.wait_for(lock, std::chrono::milliseconds(tick_ms), [&] { return done == started; })) break;
        }
        tick();
    }
    for (std::thread& t : pool) t.join();
    tick();
}

void for_each_piece(size_t count, size_t grain, unsigned workers, const std::function<void(size_t, size_t)>& piece,
                    const std::function<void()>& tick) {
    if (grain == 0) grain = 1;
    const size_t pieces = (count + grain - 1) / grain;
    if (workers <= 1 || pieces <= 1) {
        if (count > 0) piece(0, count);
        return;
    }
    std::atomic<size_t> next {0};
    run(
        pieces < workers ? static_cast<unsigned>(pieces) : workers,
        [&](unsigned) {
            for (size_t p; (p = next.fetch_add(1)) < pieces;) piece(p * grain, std::min(count, (p + 1) * grain));
        },
        tick);
}

}  // namespace platform::threads
