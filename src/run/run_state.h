// The one state of a run: settings, counters, streams and buffers. The phases
// are operations without arguments over it; reset_run_state() gives tests a
// fresh run in-process.
#pragma once

#include <cstdint>
#include <string>

#include "core/constants.h"
#include "core/line_buffer.h"
#include "core/progress.h"
#include "core/run_counters.h"
#include "core/settings.h"
#include "core/stop_poll.h"
#include "index/index_phase.h"
#include "index/scan_index.h"
#include "platform/input_file.h"
#include "platform/output_file.h"
#include "run/match_report.h"
#include "screen/screen_progress.h"

struct RunState {
    Settings settings;
    RunCounters counters;
    uint8_t abort_requested = 0;
    std::string temp_name = "jextemp.$$$";
    // Set once the temporary file holds the whole result: from then on a
    // fatal error keeps it, before then it is removed.
    bool temp_holds_result = false;
    // A file list has been written by this run; a question's missing answer
    // has been told.
    bool list_written = false;
    bool unanswered_told = false;
    // The output has been replaced by the result.
    bool completed = false;

    platform::InputFile input_stream;
    platform::InputFile scan_stream;
    platform::OutputFile temp_stream;

    LineBuffer line_buffer;
    uint8_t pane_row = 11;

    // --report: the rows, and the one the line-by-line merge fills.
    MatchReport report;
    LineFacts facts;

    ScanIndex index;
    // --smart: what the mode found for this run.
    SmartRun smart;

    // The stop, from the keyboard and the signals, and what the phases show
    // of themselves on the display in effect (the settings may change it
    // until the files are opened).
    StopPoll stop {abort_requested};
    ScreenProgress screen_progress {settings.display_type, stop};
    MinimalProgress minimal_progress {stop};
    Progress& progress() {
        if (settings.display_type == display_minimal) return minimal_progress;
        return screen_progress;
    }

    RunState() = default;
    RunState(const RunState&) = delete;
    RunState& operator=(const RunState&) = delete;
};

RunState& run_state();
// What the index phase reads and fills of this run.
IndexPhase index_phase(RunState& rs);
void reset_run_state();
