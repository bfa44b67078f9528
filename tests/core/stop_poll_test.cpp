// The run's stop: ESC among the keys waiting sets the abort flag, whatever
// came before it and whatever the display; other keys are dropped, and a
// stopping signal stops as ESC does.
#include "core/stop_poll.h"

#include <gtest/gtest.h>

#include <csignal>

#include "platform/signals.h"
#include "run/run_state.h"
#include "screen/screen_fixture.h"

namespace {

TEST(StopPoll, EscStopsAlsoInMinimalModeOtherKeysAreDropped) {
    RunState& rs = screen_test::fresh_screen_run(display_minimal);
    Progress& progress = rs.progress();
    {
        screen_test::ScriptedKeys keys("ab");
        EXPECT_FALSE(progress.stop_requested_now());
        EXPECT_EQ(rs.abort_requested, 0);
    }
    screen_test::ScriptedKeys keys("\x1b");
    bool stopped = false;
    // Polls are spaced a few milliseconds apart; the ESC comes within a few.
    for (int i = 0; i < 2000000 && !stopped; ++i) stopped = progress.stop_requested();
    EXPECT_TRUE(stopped);
    EXPECT_EQ(rs.abort_requested, 1);
    EXPECT_TRUE(progress.stop_requested());
    screen_test::end_screen_run();
}

TEST(StopPoll, AStoppingSignalSetsTheFlagWithoutAPoll) {
    uint8_t flag = 0;
    StopPoll stop(flag);
    platform::signals::reset();
    platform::signals::install();
    ASSERT_EQ(std::raise(SIGTERM), 0);
    EXPECT_TRUE(stop.requested());
    EXPECT_EQ(flag, 1);
    platform::signals::reset();
}

}  // namespace
