#include "platform/step_pool.h"

#include <chrono>
#include <new>
#include <thread>

namespace platform::threads {

namespace {

// How long a worker looks for the next step before it sleeps.
constexpr int spin_us = 1500;
// Pauses of the processor before a waiting thread yields it instead.
constexpr int pauses_before_yield = 256;

// A short pause at first; later the processor is offered to the other
// threads, which on a busy machine may include the one to watch for.
void spin_pause(int k) {
    if (k >= pauses_before_yield) {
        std::this_thread::yield();
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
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
            done_.fetch_add(1, std::memory_order_acq_rel);
        }
    }
}

void StepPool::close() {
    closing_.store(true);
    std::lock_guard<std::mutex> lock(m_);
    wake_.notify_all();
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
    count_.store(count, std::memory_order_release);
    done_.store(0, std::memory_order_relaxed);
    ++generation_;
    cursor_.store(generation_ << 32, std::memory_order_release);
    std::lock_guard<std::mutex> lock(m_);
    wake_.notify_all();
}

void StepPool::finish() {
    for (size_t p; take(generation_, p);) {
        run_piece(p, 0);
        done_.fetch_add(1, std::memory_order_acq_rel);
        poll_();
    }
    auto polled = std::chrono::steady_clock::now();
    for (int k = 0; done_.load(std::memory_order_acquire) < count_.load(std::memory_order_relaxed); ++k) {
        spin_pause(k);
        const auto now = std::chrono::steady_clock::now();
        if (now - polled >= std::chrono::milliseconds(poll_ms_)) {
            poll_();
            polled = now;
        }
    }
    piece_ = nullptr;
}

// Until a step after `seen` is published; false when closing.
bool StepPool::wait_for_step(uint64_t seen) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spin_us);
    for (int k = 0;; ++k) {
        if (closing_.load()) return false;
        if ((cursor_.load(std::memory_order_acquire) >> 32) != seen) return true;
        // The clock is read now and then: it costs more than a pause.
        if ((k & 63) == 63 && std::chrono::steady_clock::now() >= until) break;
        spin_pause(k);
    }
    std::unique_lock<std::mutex> lock(m_);
    wake_.wait(lock, [&] { return closing_.load() || (cursor_.load(std::memory_order_acquire) >> 32) != seen; });
    return !closing_.load();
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
