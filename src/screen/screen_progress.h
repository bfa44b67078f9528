// The run's progress as the display shows it: the full screen draws the
// status field, the spinner, the load's percentage and the completion
// stages; the minimal display prints the phase lines and draws nothing.
// Both ask the run's stop.
#pragma once

#include <cstdint>

#include "core/progress.h"

class ScreenProgress final : public Progress {
public:
    ScreenProgress(const int8_t& display_type, StopPoll& stop) : Progress(stop), display_type_(display_type) {}

    void phase(const char* line, const char* status) override;
    void tick(int activity) override;
    void share(uint32_t done, uint32_t total) override;
    void stage(int stage) override;

private:
    const int8_t& display_type_;
};

class MinimalProgress final : public Progress {
public:
    explicit MinimalProgress(StopPoll& stop) : Progress(stop) {}

    void phase(const char* line, const char* status) override;
    void tick(int) override {}
    void share(uint32_t, uint32_t) override {}
    void stage(int stage) override;
};
