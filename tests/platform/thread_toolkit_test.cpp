// The pieces the threaded phases are built from: the task stack, the turns
// taken in order and the step pool, each on many threads (these run under
// ThreadSanitizer, which reports any access the pieces fail to order).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/in_turn.h"
#include "platform/step_pool.h"
#include "platform/task_stack.h"
#include "platform/threads.h"

namespace {

using platform::threads::InTurn;
using platform::threads::StepPiece;
using platform::threads::StepPool;
using platform::threads::TaskStack;

// Runs body(thread) on `count` threads of their own and waits for them.
void on_threads(unsigned count, const std::function<void(unsigned)>& body) {
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < count; ++t) threads.emplace_back(body, t);
    for (std::thread& t : threads) t.join();
}

// A task that splits in two until it reaches its depth: 2^(depth+1) - 1
// tasks from one.
struct Split {
    int depth = 0;
    uint32_t id = 0;
};

TEST(TaskStack, EveryTaskRunsOnceAndNoThreadLeavesWhileATaskMayPushMore) {
    for (unsigned threads : {1u, 2u, 8u}) {
        constexpr int depth = 11;
        constexpr uint32_t total = (1u << (depth + 1)) - 1;
        std::vector<std::atomic<int>> runs(total + 1);
        std::atomic<uint32_t> finished {0};
        std::vector<uint32_t> finished_when_left(threads);
        TaskStack<Split> stack({{depth, 1}});
        on_threads(threads, [&](unsigned t) {
            stack.work([&](const Split& s) {
                // The first task keeps the others waiting on an empty stack
                // for a while: they must wait for what it pushes.
                if (s.id == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                ++runs[s.id];
                if (s.depth > 0) {
                    stack.push({s.depth - 1, 2 * s.id});
                    stack.push({s.depth - 1, 2 * s.id + 1});
                }
                ++finished;
            });
            finished_when_left[t] = finished.load();
        });
        for (uint32_t id = 1; id <= total; ++id) ASSERT_EQ(runs[id].load(), 1) << "task " << id << ", threads " << threads;
        for (unsigned t = 0; t < threads; ++t) EXPECT_EQ(finished_when_left[t], total) << "thread " << t;
        EXPECT_FALSE(stack.given_up());
    }
}

TEST(TaskStack, StartsFromSeveralTasksAndTakesTheLastPushedFirst) {
    TaskStack<int> stack({1, 2, 3});
    std::vector<int> order;
    stack.work([&](int task) {
        order.push_back(task);
        if (task == 3) stack.push(4);
    });
    EXPECT_EQ(order, (std::vector<int> {3, 4, 2, 1}));
}

// Endless work: every task pushes two more. One gives the work up; every
// thread returns, and no task is begun after the give-up but those that
// had been taken already.
TEST(TaskStack, GivingUpSendsEveryThreadHome) {
    constexpr unsigned threads = 6;
    TaskStack<int> stack({0});
    std::atomic<int> begun {0};
    std::atomic<int> begun_after_give_up {0};
    std::atomic<bool> gave_up {false};
    on_threads(threads, [&](unsigned) {
        stack.work([&](int task) {
            if (gave_up.load()) ++begun_after_give_up;
            if (++begun == 500) {
                stack.give_up();
                gave_up = true;
                return;
            }
            stack.push(task + 1);
            stack.push(task + 1);
        });
    });
    EXPECT_TRUE(stack.given_up());
    EXPECT_GE(begun.load(), 500);
    EXPECT_LT(begun_after_give_up.load(), static_cast<int>(threads));
}

// A task that throws gives the work up: the other threads return instead of
// waiting for what it would have pushed, and the exception goes on from the
// thread that met it.
TEST(TaskStack, AThrowingTaskGivesTheWorkUpAndTheExceptionGoesOn) {
    constexpr unsigned threads = 4;
    TaskStack<int> stack({0});
    std::atomic<int> thrown {0};
    on_threads(threads, [&](unsigned) {
        try {
            stack.work([&](int task) {
                if (task == 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    throw std::bad_alloc();
                }
            });
        } catch (const std::bad_alloc&) {
            ++thrown;
        }
    });
    EXPECT_EQ(thrown.load(), 1);
    EXPECT_TRUE(stack.given_up());
}

// Pieces taken in ascending order by many threads, finished in any order:
// the part done in turn sees them one at a time, in order. The record is
// not locked: two threads in at once would be a race.
TEST(InTurn, ThePartsInTurnGoInThePiecesOrderOneAtATime) {
    constexpr size_t pieces = 2000;
    for (unsigned threads : {1u, 3u, 8u}) {
        InTurn turns;
        std::atomic<size_t> next {0};
        std::vector<size_t> record;
        on_threads(threads, [&](unsigned t) {
            for (size_t n; (n = next.fetch_add(1)) < pieces;) {
                // Work of uneven length before the turn.
                if ((n + t) % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
                ASSERT_TRUE(turns.wait_for(n));
                record.push_back(n);
                turns.pass();
            }
        });
        ASSERT_EQ(record.size(), pieces) << threads << " threads";
        for (size_t n = 0; n < pieces; ++n) ASSERT_EQ(record[n], n) << threads << " threads";
    }
}

// A turn that never comes: the give-up ends the waits under way and every
// later one, the current turn's included.
TEST(InTurn, GivingUpEndsTheWaits) {
    InTurn turns;
    std::atomic<int> refused {0};
    std::thread first([&] {
        ASSERT_TRUE(turns.wait_for(0));
        turns.pass();
    });
    first.join();
    on_threads(4, [&](unsigned t) {
        if (t == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            turns.give_up();
            return;
        }
        if (!turns.wait_for(1 + t)) ++refused;
    });
    EXPECT_EQ(refused.load(), 3);
    EXPECT_FALSE(turns.wait_for(1));
}

// A pool of `workers` threads beside the calling one, which runs main.
void with_pool(unsigned workers, std::atomic<bool>& stopping, const std::function<void()>& poll,
               const std::function<void(StepPool&)>& main) {
    StepPool pool(stopping, poll, 1);
    platform::threads::run_beside(
        workers, [&](unsigned w) { pool.work(w + 1); },
        [&](unsigned) {
            main(pool);
            pool.close();
        },
        [&] { pool.close(); });
}

// Steps of many sizes one after another, some started and finished around
// work of the calling thread's own: every piece of every step runs once,
// on a thread of the pool, and none runs against the count of another step.
TEST(StepPool, RunsEveryPieceOfEveryStepOnce) {
    for (unsigned workers : {0u, 1u, 5u}) {
        std::atomic<bool> stopping {false};
        std::vector<std::atomic<int>> runs(300);
        std::atomic<int> outside {0};  // pieces beyond their step's count, or of a worker not in the pool
        with_pool(workers, stopping, [] {}, [&](StepPool& pool) {
            for (size_t step = 0; step < 400; ++step) {
                const size_t count = (step * 37) % 300;
                for (auto& r : runs) r = 0;
                const StepPiece piece = [&](size_t p, unsigned worker) {
                    if (p >= count || worker > workers) ++outside;
                    ++runs[p];
                };
                if (step % 2 == 0) {
                    pool.run(count, piece);
                } else {
                    pool.start(count, piece);
                    std::this_thread::yield();  // the calling thread's own work
                    pool.finish();
                }
                ASSERT_TRUE(pool.all_done());
                for (size_t p = 0; p < count; ++p) ASSERT_EQ(runs[p].load(), 1) << "step " << step << " piece " << p;
            }
        });
        EXPECT_EQ(outside.load(), 0) << workers << " workers";
        EXPECT_FALSE(stopping.load());
    }
}

// Workers that have slept between steps (the gaps here are far longer than
// a waiting thread looks before it sleeps) are woken for the next one: every
// piece of a step of one piece a thread must be under way at once. And the
// calling thread, waiting for a worker's long piece, polls all the while.
TEST(StepPool, SleepingWorkersWakeForEachStepAndTheWaitingCallerPolls) {
    constexpr unsigned workers = 3;
    std::atomic<bool> stopping {false};
    std::atomic<int> polls {0};
    with_pool(workers, stopping, [&] { ++polls; }, [&](StepPool& pool) {
        for (int step = 0; step < 5; ++step) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::atomic<unsigned> under_way {0};
            std::atomic<unsigned> together {0};  // pieces that saw all the others under way
            pool.run(workers + 1, [&](size_t, unsigned) {
                ++under_way;
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
                while (under_way.load() < workers + 1 && std::chrono::steady_clock::now() < until)
                    std::this_thread::yield();
                if (under_way.load() == workers + 1) ++together;
            });
            ASSERT_EQ(together.load(), workers + 1) << "step " << step;
        }
        // The calling thread's own piece waits until a worker has taken the
        // other one, which then takes 40 ms.
        std::atomic<bool> taken {false};
        const int polls_before = polls.load();
        pool.run(2, [&](size_t, unsigned worker) {
            if (worker != 0) {
                taken = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(40));
                return;
            }
            while (!taken.load()) std::this_thread::yield();
        });
        // One poll after its own piece; more while it waited (every 1 ms,
        // so many more on a quiet machine).
        EXPECT_GE(polls.load() - polls_before, 4);
    });
}

// Alone, the calling thread takes every piece and polls after each one.
TEST(StepPool, TheCallingThreadPollsAfterEachOfItsPieces) {
    std::atomic<bool> stopping {false};
    int polls = 0;
    with_pool(0, stopping, [&] { ++polls; }, [&](StepPool& pool) { pool.run(5, [](size_t, unsigned) {}); });
    EXPECT_EQ(polls, 5);
}

// Once stopping is set (here by a piece; in the program by the poll), no
// piece is begun any more, and the step still ends; a piece that finds no
// memory stops the pool the same way and says so.
TEST(StepPool, StopsBeginningPiecesOnceStoppingIsSet) {
    struct Case {
        const char* name;
        bool by_memory;
    };
    constexpr size_t pieces = 100000;
    for (const Case c : {Case {"stop", false}, Case {"no memory", true}}) {
        for (unsigned workers : {0u, 4u}) {
            std::atomic<bool> stopping {false};
            std::atomic<size_t> begun {0};
            // Pieces that see the stop as they begin: only those that were
            // under way as it came, one a thread at the most.
            std::atomic<unsigned> begun_stopped {0};
            bool memory_refused = false;
            with_pool(workers, stopping, [] {}, [&](StepPool& pool) {
                pool.run(pieces, [&](size_t p, unsigned) {
                    if (stopping.load()) ++begun_stopped;
                    ++begun;
                    if (p != 10) return;
                    if (c.by_memory) throw std::bad_alloc();
                    stopping = true;
                });
                memory_refused = pool.out_of_memory();
                EXPECT_TRUE(pool.all_done()) << c.name;
            });
            const std::string where = std::string(c.name) + ", " + std::to_string(workers) + " workers";
            EXPECT_TRUE(stopping.load()) << where;
            EXPECT_EQ(memory_refused, c.by_memory) << where;
            EXPECT_LT(begun.load(), pieces) << where;
            EXPECT_LE(begun_stopped.load(), workers + 1) << where;
        }
    }
}

}  // namespace
