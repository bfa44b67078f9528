// The memory set aside for the way out is given up once, however many
// threads run out of memory at the same moment: each of them gets the
// memory error, none frees the reserve a second time.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>

#include "run/fatal.h"

namespace {

TEST(MemoryReserve, ThreadsRunningOutTogetherGiveItUpOnce) {
    for (int round = 0; round < 5000; ++round) {
        ASSERT_TRUE(set_aside_memory_for_the_way_out());
        const std::new_handler handler = std::get_new_handler();
        ASSERT_NE(handler, nullptr);
        std::atomic<int> ready {0};
        std::atomic<int> refused {0};
        auto run_out = [&] {
            ++ready;
            while (ready.load() < 2) {
            }
            try {
                handler();
            } catch (const std::bad_alloc&) {
                ++refused;
            }
        };
        std::thread a(run_out);
        std::thread b(run_out);
        a.join();
        b.join();
        ASSERT_EQ(refused.load(), 2) << "round " << round;
    }
}

}  // namespace
