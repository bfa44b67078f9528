// Threads kept for a whole loop whose rounds are steps of many small pieces:
// the calling thread publishes a step, takes pieces of it too, and polls
// what it must poll after each of its own and while it waits for the
// others. A step is published by a counter holding its number and its next
// piece. A thread that waits looks a very short while, then sleeps in the
// kernel until it is woken: it never hands the processor round in a loop,
// which on a shared machine takes it from everything else.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace platform::threads {

// One piece of a step; worker tells the threads apart (0: the calling
// thread).
using StepPiece = std::function<void(size_t piece, unsigned worker)>;

class StepPool {
public:
    // stopping: once set (by the caller, or here when a piece finds no
    // memory), no piece is begun any more. poll: called on the calling
    // thread after each of its pieces and every poll_ms while it waits.
    StepPool(std::atomic<bool>& stopping, const std::function<void()>& poll, int poll_ms)
        : stopping_(stopping), poll_(poll), poll_ms_(poll_ms) {}

    // A worker's whole life: the pieces of every step until close().
    void work(unsigned worker);
    // Sends the workers home; the step under way is left.
    void close();

    // Runs pieces 0 .. count - 1 of a step and returns once all are done.
    void run(size_t count, const StepPiece& piece);
    // Hands the step to the workers and returns; finish() takes a share of
    // it and waits for the rest. Between the two the calling thread may do
    // work of its own: piece must stay alive until finish() returns.
    void start(size_t count, const StepPiece& piece);
    void finish();

    // A piece found no memory (and the pool stopped).
    bool out_of_memory() const { return out_of_memory_.load(); }
    // Every piece of the step started last is done.
    bool all_done() const { return done_.load(std::memory_order_acquire) >= count_.load(std::memory_order_relaxed); }

private:
    bool wait_for_step(uint64_t seen);
    bool take(uint64_t generation, size_t& p);
    void run_piece(size_t p, unsigned worker);
    void piece_done();
    void wait_for_the_rest();

    std::atomic<bool>& stopping_;  // written by the caller and by run_piece; read by every thread
    const std::function<void()>& poll_;
    const int poll_ms_;
    // Written by the calling thread before the step is published (cursor_),
    // read by the workers after they see it.
    const StepPiece* piece_ = nullptr;
    std::atomic<uint32_t> count_ {0};  // written by the calling thread; read by all
    uint64_t generation_ = 0;          // the calling thread's alone
    // The step's number (high half) and its next piece (low half): published
    // by the calling thread, advanced by every thread that takes a piece.
    std::atomic<uint64_t> cursor_ {0};
    // What the sleeping workers sleep on: counted up by the calling thread
    // after each step is published and at close(). A worker reads it before
    // it looks for a step, and sleeps only while it holds what it read.
    std::atomic<uint32_t> signal_ {0};
    std::atomic<uint32_t> sleeping_ {0};  // workers asleep or about to be: counted by them, read by the calling thread
    // Pieces of the step done: counted up by every thread, read by the
    // calling thread, which sleeps on it while waiting_ is set (by itself).
    std::atomic<uint32_t> done_ {0};
    std::atomic<uint32_t> waiting_ {0};
    std::atomic<bool> closing_ {false};  // written by close(); read by the workers
    std::atomic<bool> out_of_memory_ {false};  // written by run_piece; read by the calling thread
};

}  // namespace platform::threads
