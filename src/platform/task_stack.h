// Work that makes more work as it goes, shared by several threads: tasks
// are pushed on one stack and taken from its top; a thread that finds it
// empty waits while others still run tasks, which may push more. The work is
// done when nothing is pending or running; once given up, every thread
// returns at once and what is pending is left.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace platform::threads {

template <typename Task>
class TaskStack {
public:
    explicit TaskStack(std::vector<Task> first = {}) : pending_(std::move(first)), unfinished_(pending_.size()) {}

    // A task more, for any thread that waits.
    void push(const Task& task) {
        std::lock_guard<std::mutex> lock(m_);
        pending_.push_back(task);
        ++unfinished_;
        wake_.notify_one();
    }

    // The task pushed last and not yet taken, waiting while none is pending
    // and others still run; false once the work is done or given up. Every
    // task taken is followed by done(), once it is.
    bool pop_or_wait(Task& task) {
        std::unique_lock<std::mutex> lock(m_);
        wake_.wait(lock, [this] { return !pending_.empty() || unfinished_ == 0 || given_up(); });
        if (unfinished_ == 0 || given_up()) return false;
        task = pending_.back();
        pending_.pop_back();
        return true;
    }

    // A task taken is finished (what it pushed stays pending).
    void done() {
        std::lock_guard<std::mutex> lock(m_);
        if (--unfinished_ == 0) wake_.notify_all();
    }

    // Nobody takes a task any more.
    void give_up() {
        std::lock_guard<std::mutex> lock(m_);
        given_up_.store(true, std::memory_order_relaxed);
        wake_.notify_all();
    }
    // For a long task to look at now and then.
    bool given_up() const { return given_up_.load(std::memory_order_relaxed); }

    // A thread's share: takes tasks and runs run(task) on each until the
    // work is done or given up. An exception of run gives the work up, so
    // that no other thread waits for the task, and goes on.
    template <typename Run>
    void work(Run&& run) {
        for (Task task; pop_or_wait(task); done()) {
            try {
                run(task);
            } catch (...) {
                give_up();
                throw;
            }
        }
    }

private:
    std::mutex m_;
    std::condition_variable wake_;
    std::vector<Task> pending_;  // pushed and taken by every thread, under m_
    size_t unfinished_;          // pending or running: counted by every thread, under m_
    std::atomic<bool> given_up_ {false};  // set by any thread, under m_; read by all
};

}  // namespace platform::threads
