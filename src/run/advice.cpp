#include "run/advice.h"

#include <cstdio>

#include "core/visible_text.h"
#include "platform/terminal_detect.h"
#include "run/run_state.h"

namespace {

// Fewer input lines than this may well have no name that the scan file
// lists.
constexpr uint32_t lines_worth_a_hint = 10;

}  // namespace

void give_hints(const RunState& rs) {
    const RunCounters& k = rs.counters;
    const bool smart = rs.settings.smart.any();
    if (k.lines_written == 0 && k.lines_analyzed >= lines_worth_a_hint)
        std::fprintf(stderr,
                     "jex: no comment was written: check /foi= (the column where the input's names start) and /cos= "
                     "(the column where the scan file's descriptions start)%s\n",
                     smart ? "" : ", or try --smart for listings whose columns vary");
    else if (k.lines_written > 0 && k.comments_inside_word > k.lines_written / 2)
        std::fprintf(stderr,
                     "jex: most comments written begin inside a word of their scan line: check /cos= (the column "
                     "where the scan file's descriptions start), or try --smart, which finds where each one starts\n");
}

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
