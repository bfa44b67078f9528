#include "core/stop_poll.h"

#include "core/constants.h"
#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/signals.h"

namespace {

// Polling the keyboard costs a system call, and thousands of items pass in
// a millisecond: the clock is read once every few items.
constexpr uint32_t items_per_clock_reading = 32;
// Bounds the keys read in one poll: an input that never runs dry (a device
// of zeros) cannot hold the run.
constexpr int keys_per_poll = 64;

}  // namespace

// Reads every key waiting: ESC among them, however many came before it,
// sets the flag; the others are dropped.
bool StopPoll::poll_keys_now() {
    polled_once_ = true;
    last_poll_ms_ = platform::clock::coarse_ms();
    // Asked of the input itself: a sequence that is no key gives no key, yet
    // more may wait behind it.
    for (int n = 0; n < keys_per_poll && abort_requested_ == 0 && platform::keyboard::key_waiting(); ++n)
        if (platform::keyboard::poll_key() == key::escape) abort_requested_ = 1;
    return abort_requested_ != 0;
}

bool StopPoll::already_requested() {
    if (abort_requested_) return true;
    if (platform::signals::received() != 0) {
        abort_requested_ = 1;
        return true;
    }
    return false;
}

bool StopPoll::requested() {
    if (already_requested()) return true;
    // A few milliseconds between polls still notice ESC at once. A key the
    // economy passes over stays waiting for the poll that ends the phase.
    if (polled_once_ && ++poll_items_ % items_per_clock_reading != 0) return false;
    if (polled_once_ && platform::clock::coarse_ms() == last_poll_ms_) return false;
    return poll_keys_now();
}

bool StopPoll::requested_now() { return already_requested() || poll_keys_now(); }
