#include "platform/step_pool.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <new>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform::threads {

namespace {

// How long a waiting thread looks before it sleeps: long enough for the
// gap between two steps the calling thread publishes back to back, short
// beside a step, so that threads without work soon give their core back.
constexpr auto spin_time = std::chrono::microseconds(15);

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Looks at ready() for spin_time, pausing the processor between its looks;
// whether it became true.
template <typename Ready>
bool spin_until(Ready ready) {
    const auto until = std::chrono::steady_clock::now() + spin_time;
    for (unsigned k = 1;; ++k) {
        if (ready()) return true;
        // The clock is read now and then: it costs more than a pause.
        if (k % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
        pause();
    }
}

// Sleeps while word holds value (or until timeout, when given); may return
// early for no reason.
void sleep_on(std::atomic<uint32_t>& word, uint32_t value, const timespec* timeout = nullptr) {
    static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) && std::atomic<uint32_t>::is_always_lock_free);
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, timeout, nullptr, 0);
}

void wake(std::atomic<uint32_t>& word, int threads) {
    ::syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, threads, nullptr, nullptr, 0);
}

// The counter's low half, the step's next piece; all ones closes the step
// (no step has that many pieces).
constexpr uint64_t piece_bits = 0xFFFFFFFF;

}  // namespace

void StepPool::work(unsigned worker) {
    uint64_t seen = 0;
    for (;;) {
        if (!wait_for_step(seen)) return;
        seen = cursor_.load(std::memory_order_acquire) >> 32;
        for (size_t p; take(seen, p);) {
            run_piece(p, worker);
            piece_done();
        }
    }
}

void StepPool::close() {
    closing_.store(true);
    signal_.fetch_add(1);
    wake(signal_, INT_MAX);
}

void StepPool::run(size_t count, const StepPiece& piece) {
    start(count, piece);
    finish();
}

void StepPool::start(size_t count, const StepPiece& piece) {
    // A worker may still be taking a piece of the step before: the step is
    // closed first, so that no piece of it can be taken against the new
    // count.
    cursor_.store(generation_ << 32 | piece_bits, std::memory_order_release);
    piece_ = &piece;
    count_.store(static_cast<uint32_t>(count), std::memory_order_release);
    done_.store(0, std::memory_order_relaxed);
    ++generation_;
    cursor_.store(generation_ << 32, std::memory_order_release);
    // Against a worker going to sleep: it counts itself sleeping, then
    // reads signal_; this thread changes signal_, then reads the count.
    // One of the two sees the other.
    signal_.fetch_add(1);
    // The calling thread takes a piece itself; a worker woken for nothing
    // only goes back to sleep.
    if (count > 1 && sleeping_.load() > 0) wake(signal_, static_cast<int>(std::min<size_t>(count - 1, INT_MAX)));
}

void StepPool::finish() {
    for (size_t p; take(generation_, p);) {
        run_piece(p, 0);
        piece_done();
        poll_();
    }
    if (!all_done()) wait_for_the_rest();
    piece_ = nullptr;
}

// Until the workers are done with the step, polling every poll_ms.
void StepPool::wait_for_the_rest() {
    if (spin_until([&] { return all_done(); })) return;
    // Against the last piece's worker: it counts the piece done, then reads
    // waiting_; this thread sets waiting_, then reads the count.
    waiting_.store(1);
    auto polled = std::chrono::steady_clock::now();
    for (;;) {
        const uint32_t done = done_.load();
        if (done >= count_.load(std::memory_order_relaxed)) break;
        const auto now = std::chrono::steady_clock::now();
        const auto left = std::chrono::milliseconds(poll_ms_) - (now - polled);
        if (left <= decltype(left)::zero()) {
            poll_();
            polled = now;
            continue;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        sleep_on(done_, done, &timeout);
    }
    waiting_.store(0, std::memory_order_relaxed);
}

void StepPool::piece_done() {
    if (done_.fetch_add(1) + 1 == count_.load(std::memory_order_relaxed) && waiting_.load() != 0) wake(done_, 1);
}

// Until a step after `seen` is published; false when closing.
bool StepPool::wait_for_step(uint64_t seen) {
    for (;;) {
        const uint32_t signal = signal_.load();
        const auto ready = [&] {
            return closing_.load() || (cursor_.load(std::memory_order_acquire) >> 32) != seen ||
                   signal_.load(std::memory_order_relaxed) != signal;
        };
        if (!spin_until(ready)) {
            sleeping_.fetch_add(1);
            if (signal_.load() == signal) sleep_on(signal_, signal);
            sleeping_.fetch_sub(1, std::memory_order_relaxed);
        }
        if (closing_.load()) return false;
        if ((cursor_.load(std::memory_order_acquire) >> 32) != seen) return true;
    }
}

// The next piece of step `generation`, if any is left.
bool StepPool::take(uint64_t generation, size_t& p) {
    uint64_t v = cursor_.load(std::memory_order_acquire);
    for (;;) {
        if ((v >> 32) != generation || (v & piece_bits) >= count_.load(std::memory_order_acquire)) return false;
        if (cursor_.compare_exchange_weak(v, v + 1, std::memory_order_acq_rel)) {
            p = static_cast<size_t>(v & piece_bits);
            return true;
        }
    }
}

void StepPool::run_piece(size_t p, unsigned worker) {
    if (stopping_.load(std::memory_order_relaxed)) return;
    try {
        (*piece_)(p, worker);
    } catch (const std::bad_alloc&) {
        out_of_memory_.store(true);
        stopping_.store(true);
    }
}

}  // namespace platform::threads
