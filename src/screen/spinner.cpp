#include "screen/spinner.h"

#include "core/constants.h"
#include "core/settings.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/signals.h"
#include "screen/run_view.h"
#include "screen/terminal_screen.h"
#include "screen/text_screen.h"

namespace {

int8_t activity_count = 0;
int32_t activity_last_tick = 0;
uint64_t last_poll_ms = 0;
bool polled_once = false;
// Items since the clock was last read. A tick lasts 55 ms and thousands of
// items pass in a millisecond, so the clock is read once every few items
// rather than for every one.
uint32_t activity_items = 0;
uint32_t poll_items = 0;
constexpr uint32_t items_per_clock_reading = 32;

}  // namespace

void reset_spinner_state() {
    activity_count = 0;
    activity_last_tick = 0;
    last_poll_ms = 0;
    polled_once = false;
    activity_items = 0;
    poll_items = 0;
}

void show_activity(int kind) {
    const int8_t type = shown_settings().display_type;
    if (type == 0) return;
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

namespace {

// Bounds the keys read in one poll: an input that never runs dry (a device
// of zeros) cannot hold the run.
constexpr int keys_per_poll = 64;

// Reads every key waiting: ESC among them, however many came before it,
// sets abort_requested; the others are dropped.
bool poll_keys_now() {
    uint8_t& abort_requested = shown_abort_flag();
    polled_once = true;
    last_poll_ms = platform::clock::coarse_ms();
    // Asked of the input itself: a sequence that is no key gives no key, yet
    // more may wait behind it.
    for (int n = 0; n < keys_per_poll && abort_requested == 0 && platform::keyboard::key_waiting(); ++n)
        if (platform::keyboard::poll_key() == key::escape) abort_requested = 1;
    return abort_requested != 0;
}

bool abort_already_requested() {
    uint8_t& abort_requested = shown_abort_flag();
    if (abort_requested) return true;
    if (platform::signals::received() != 0) {
        abort_requested = 1;
        return true;
    }
    return false;
}

}  // namespace

bool check_abort_key() {
    if (abort_already_requested()) return true;
    // Polling the keyboard costs a system call; a few milliseconds between
    // polls still notice ESC at once, and the first call always polls. A key
    // the economy passes over stays waiting for the poll that ends the phase.
    if (polled_once && ++poll_items % items_per_clock_reading != 0) return false;
    if (polled_once && platform::clock::coarse_ms() == last_poll_ms) return false;
    return poll_keys_now();
}

bool check_abort_key_now() { return abort_already_requested() || poll_keys_now(); }
