#include "screen/spinner.h"

#include "core/constants.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "screen/terminal_screen.h"
#include "screen/text_screen.h"

namespace {

int8_t activity_count = 0;
int32_t activity_last_tick = 0;
// Items since the clock was last read. A tick lasts 55 ms and thousands of
// items pass in a millisecond, so the clock is read once every few items
// rather than for every one.
uint32_t activity_items = 0;
constexpr uint32_t items_per_clock_reading = 32;

}  // namespace

void reset_spinner_state() {
    activity_count = 0;
    activity_last_tick = 0;
    activity_items = 0;
}

void show_activity(int8_t type, int kind) {
    if (type == display_minimal) return;
    // A clock set by a test is read every time.
    if (platform::clock::is_real() && ++activity_items % items_per_clock_reading != 0) return;
    int32_t elapsed = platform::clock::ticks() - activity_last_tick;
    // More than 0.03 seconds at 18.2 ticks a second: at least one whole tick.
    if (elapsed < 1) return;
    activity_last_tick = platform::clock::ticks();
    ++activity_count;
    if (type == display_mono || type == display_cga) kind = activity::ascii;
    static const char* const kind1[] = {"\x84\x80", "\x85\x81", "\x86\x82", "\x87\x83"};
    static const char* const kind3[] = {"-", "\\", "|", "/"};
    switch (kind) {
    case activity::outline:
        if (activity_count >= 1 && activity_count <= 4) draw_text(kind1[activity_count - 1], 57, 25, 0x74);
        if (activity_count >= 4) activity_count = 0;
        break;
    case activity::disc:
        if (activity_count == 5) draw_text("\x9C\x9D", 57, 25, 0x74);
        if (activity_count == 10) draw_text("\x9E\x9F", 57, 25, 0x74);
        if (activity_count >= 10) activity_count = 0;
        break;
    default:
        if (activity_count >= 1 && activity_count <= 4) draw_text(kind3[activity_count - 1], 57, 25, 0x74);
        if (activity_count >= 4) activity_count = 0;
        break;
    }
    // Every long loop passes here: the terminal gets what changed at most
    // once per tick.
    present_screen();
}
