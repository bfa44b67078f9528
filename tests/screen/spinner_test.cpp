#include "screen/spinner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "screen_fixture.h"

namespace {

using screen_test::cells_text;

class SpinnerTest : public ::testing::Test {
protected:
    void TearDown() override { screen_test::end_screen_run(); }
    // One call of show_activity a tick after the last; returns the two
    // spinner cells afterwards.
    std::string advance(int kind) {
        ++screen_test::fake_ticks;
        show_activity(run_state().settings.display_type, kind);
        return cells_text(57, 25, 2);
    }
};

TEST_F(SpinnerTest, FramesPerKindAndAdapter) {
    struct Case {
        const char* what;
        int adapter;
        int kind;
        std::vector<std::string> frames;  // the two cells after each advance
    };
    const std::string none = "  ";
    const Case cases[] = {
        {"outline on vga", display_vga, 1,
         {"\x84\x80", "\x85\x81", "\x86\x82", "\x87\x83", "\x84\x80", "\x85\x81"}},
        {"disc on ega", display_ega, 2,
         {none, none, none, none, "\x9C\x9D", "\x9C\x9D", "\x9C\x9D", "\x9C\x9D", "\x9C\x9D", "\x9E\x9F", "\x9E\x9F",
          "\x9E\x9F", "\x9E\x9F", "\x9E\x9F", "\x9C\x9D"}},
        {"plain characters on cga, column 58 untouched", display_cga, 2, {"- ", "\\ ", "| ", "/ ", "- ", "\\ "}},
        {"plain characters on mono whatever the kind", display_mono, 1, {"- ", "\\ ", "| ", "/ ", "- "}},
        {"nothing in minimal mode", display_minimal, 1, {none, none, none}},
    };
    for (const Case& c : cases) {
        screen_test::fresh_screen_run(c.adapter);
        for (size_t i = 0; i < c.frames.size(); ++i) EXPECT_EQ(advance(c.kind), c.frames[i]) << c.what << ", advance " << i + 1;
        if (c.adapter != display_minimal) {
            EXPECT_TRUE(screen_test::cells_attribute(57, 25, 1, 0x74)) << c.what;
        }
    }
}

TEST_F(SpinnerTest, AdvancesAtMostOncePerTick) {
    screen_test::fresh_screen_run(display_vga);
    show_activity(run_state().settings.display_type, 1);  // still tick 0: nothing has passed since the start
    EXPECT_EQ(cells_text(57, 25, 2), "  ");
    EXPECT_EQ(advance(1), "\x84\x80");
    for (int i = 0; i < 5; ++i) show_activity(run_state().settings.display_type, 1);  // the same tick: not even counted
    EXPECT_EQ(advance(1), "\x85\x81");
    screen_test::fake_ticks += 10;
    show_activity(run_state().settings.display_type, 1);
    EXPECT_EQ(cells_text(57, 25, 2), "\x86\x82");
}

TEST_F(SpinnerTest, KindsShareOneCountAcrossPhases) {
    screen_test::fresh_screen_run(display_vga);
    // A kind-2 phase leaves the count at 7 (frame at 5 drawn).
    for (int i = 0; i < 7; ++i) advance(2);
    EXPECT_EQ(cells_text(57, 25, 2), "\x9C\x9D");
    // Kind 1: the count becomes 8, nothing is drawn, it wraps to 0 ...
    EXPECT_EQ(advance(1), "\x9C\x9D");
    // ... and the next advance shows the first outline frame.
    EXPECT_EQ(advance(1), "\x84\x80");
    // A kind-1 phase that left the count at 3: kind 2 counts 4 without a
    // frame and draws the disc at 5.
    advance(1);
    advance(1);
    EXPECT_EQ(cells_text(57, 25, 2), "\x86\x82");
    EXPECT_EQ(advance(2), "\x86\x82");
    EXPECT_EQ(advance(2), "\x9C\x9D");
}

TEST_F(SpinnerTest, TheTerminalGetsTheGridAtMostOncePerTick) {
    std::string sent;
    screen_test::fresh_screen_run(display_vga, &sent);
    open_screen(true);
    present_screen();
    sent.clear();
    draw_text("x", 1, 1, 0x07);
    show_activity(run_state().settings.display_type, 2);  // no tick has passed: nothing is sent
    EXPECT_EQ(sent, "");
    ++screen_test::fake_ticks;
    show_activity(run_state().settings.display_type, 2);
    EXPECT_NE(sent.find('x'), std::string::npos);
    sent.clear();
    show_activity(run_state().settings.display_type, 2);
    EXPECT_EQ(sent, "");
    close_screen();
}

}  // namespace
