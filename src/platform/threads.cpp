#include "platform/threads.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <exception>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <sched.h>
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

namespace {

// Small stacks: the workers do not recurse deeply, and the C library keeps
// the stacks of finished threads for later ones, address space that a
// memory limit (ulimit -v) counts. 8 MB each would leave a limited run
// without room for its index.
constexpr size_t worker_stack_bytes = 1 << 20;

struct Pool {
    const std::function<void(unsigned)>* work = nullptr;  // set before the workers start
    std::mutex m;
    std::condition_variable done_cv;
    unsigned done = 0;           // counted up by each worker as it returns, read by the calling thread, under m
    std::exception_ptr thrown;   // set by the first worker that throws, read once all have returned, under m
};

struct Worker {
    Pool* pool;
    unsigned number;
};

void* worker_main(void* arg) {
    Worker* w = static_cast<Worker*>(arg);
    Pool& pool = *w->pool;
    // Memory refused on a worker is raised on the calling thread, once
    // every worker has returned.
    try {
        (*pool.work)(w->number);
    } catch (...) {
        std::lock_guard<std::mutex> lock(pool.m);
        if (!pool.thrown) pool.thrown = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(pool.m);
    ++pool.done;
    pool.done_cv.notify_one();
    return nullptr;
}

}  // namespace

namespace {

// Starts the workers with every signal blocked but the faults; returns
// their ids (fewer than asked for when the system gives fewer).
std::vector<pthread_t> start_workers(Pool& pool, std::vector<Worker>& args, unsigned workers) {
    std::vector<pthread_t> ids;
    ids.reserve(workers);
    args.resize(workers);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, worker_stack_bytes);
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
    for (unsigned w = 0; w < workers; ++w) {
        args[w] = {&pool, w};
        pthread_t id;
        // Fewer threads than asked for: the workers share out the pieces
        // among themselves, so the ones that started do it all.
        if (pthread_create(&id, &attr, worker_main, &args[w]) != 0) break;
        ids.push_back(id);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attr);
    return ids;
}

}  // namespace

void run(unsigned workers, const std::function<void(unsigned)>& work, const std::function<void()>& tick,
         int tick_ms) {
    Pool pool;
    pool.work = &work;
    std::vector<Worker> args;
    const std::vector<pthread_t> ids = start_workers(pool, args, workers);
    if (ids.empty()) {
        work(0);
        tick();
        return;
    }
    const unsigned started = static_cast<unsigned>(ids.size());
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(pool.m);
            if (pool.done_cv.wait_for(lock, std::chrono::milliseconds(tick_ms), [&] { return pool.done == started; }))
                break;
        }
        tick();
    }
    for (pthread_t id : ids) pthread_join(id, nullptr);
    tick();
    if (pool.thrown) std::rethrow_exception(pool.thrown);
}

void run_beside(unsigned workers, const std::function<void(unsigned)>& work,
                const std::function<void(unsigned)>& main_part, const std::function<void()>& stop_workers) {
    Pool pool;
    pool.work = &work;
    std::vector<Worker> args;
    const std::vector<pthread_t> ids = workers == 0 ? std::vector<pthread_t> {} : start_workers(pool, args, workers);
    try {
        main_part(static_cast<unsigned>(ids.size()));
    } catch (...) {
        stop_workers();
        for (pthread_t id : ids) pthread_join(id, nullptr);
        throw;
    }
    for (pthread_t id : ids) pthread_join(id, nullptr);
    if (pool.thrown) std::rethrow_exception(pool.thrown);
}

void for_each_piece(size_t count, size_t grain, unsigned workers, const std::function<void(size_t, size_t)>& piece,
                    const std::function<void()>& tick) {
    if (grain == 0) grain = 1;
    const size_t pieces = (count + grain - 1) / grain;
    if (workers <= 1 || pieces <= 1) {
        if (count > 0) piece(0, count);
        return;
    }
    std::atomic<size_t> next {0};  // the next piece, taken by every worker
    run(
        pieces < workers ? static_cast<unsigned>(pieces) : workers,
        [&](unsigned) {
            for (size_t p; (p = next.fetch_add(1)) < pieces;) piece(p * grain, std::min(count, (p + 1) * grain));
        },
        tick);
}

}  // namespace platform::threads
