// The run's stop: ESC among the keys waiting, or a stopping signal, sets
// its abort flag, which is never cleared. The driver owns one for its run.
#pragma once

#include <cstdint>

class StopPoll {
public:
    explicit StopPoll(uint8_t& abort_requested) : abort_requested_(abort_requested) {}

    // Polls the keyboard at most once every few calls and milliseconds, the
    // first call always; returns the abort flag.
    bool requested();
    // The same, polling whatever the economy.
    bool requested_now();
    // The next call polls, as the first one does.
    void restart() { polled_once_ = false; }

private:
    bool already_requested();
    bool poll_keys_now();

    uint8_t& abort_requested_;
    uint64_t last_poll_ms_ = 0;
    bool polled_once_ = false;
    uint32_t poll_items_ = 0;
};
