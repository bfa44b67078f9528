#include "run/advice.h"

#include <cstdio>

#include "core/visible_text.h"
#include "platform/terminal_detect.h"
#include "run/run_state.h"

void say_unanswered(RunState& rs, bool line_open) {
    if (rs.unanswered_told) return;
    rs.unanswered_told = true;
    // After what standard output holds, and on a line of its own where both
    // show on one terminal.
    std::fflush(stdout);
    if (line_open && platform::terminal::output_is_terminal() && platform::terminal::error_is_terminal())
        std::fputs("\n", stderr);
    const char* const stopped = "jex: no answer came (standard input ended), so the run stopped";
    if (rs.list_written)
        std::fprintf(stderr, "%s; nothing was changed but the file list `%s'\n", stopped,
                     visible_text(rs.settings.input_name).c_str());
    else
        std::fprintf(stderr, "%s and nothing was changed\n", stopped);
}
