// What a long phase shows of itself as it goes, and the one thing it asks:
// whether the run is to stop. The driver hands one to the phases below the
// screen, which neither draw nor read keys themselves. Called on the
// thread that runs the phase, never on its workers.
#pragma once

#include <cstdint>

#include "core/stop_poll.h"

class Progress {
public:
    // A phase begins: the line a minimal display prints, the text the
    // status field of the full screen shows.
    virtual void phase(const char* line, const char* status) = 0;
    // One item of a long loop: the spinner of that kind of activity
    // (activity::outline, activity::disc).
    virtual void tick(int activity) = 0;
    // done of total items of the load.
    virtual void share(uint32_t done, uint32_t total) = 0;
    // The run has reached a stage of its completion (1 .. 6).
    virtual void stage(int stage) = 0;
    // Whether the run is to stop (ESC, or a stopping signal), the keyboard
    // polled at most once every few calls and milliseconds: the run's stop,
    // whatever the display.
    bool stop_requested() { return stop_.requested(); }
    // The same, the keyboard polled now: the end of every polling phase
    // asks so, and no ESC waits unseen until the output is replaced.
    bool stop_requested_now() { return stop_.requested_now(); }

protected:
    explicit Progress(StopPoll& stop) : stop_(stop) {}
    ~Progress() = default;

private:
    StopPoll& stop_;
};
