#include "index/count_lines.h"

#include <cstdio>

#include "core/fatal_error.h"
#include "run/run_state.h"
#include "screen/spinner.h"
#include "screen/text_screen.h"

uint32_t count_lines(platform::InputFile& stream, uint64_t size_limit) {
    RunState& rs = run_state();
    if (rs.settings.display_type == 0)
        std::fputs("Analyzing file\n", stdout);
    else
        draw_text("Analyzing File     ", 60, 25, 0x78);
    stream.rewind();
    constexpr uint64_t read_size = 254;
    uint32_t count = 0;
    platform::LineView line;
    while (!stream.eof()) {
        if (check_abort_key()) return 0;
        show_activity(1);
        // Only the length counts: nothing of the line is kept.
        if (!stream.next_line(line, 0)) {
            ++count;  // the read that finds nothing
            break;
        }
        // A file that grew past the limit since it was opened (or that told
        // no size) is refused as soon as the pass gets there.
        if (stream.tell() > size_limit) abort_with_error(1, "");
        // A line feed ends a read; a last line without one ends with the read
        // that meets the end of the file.
        uint64_t reads = line.has_line_feed ? (line.length + read_size - 1) / read_size : line.length / read_size + 1;
        count += static_cast<uint32_t>(reads);
    }
    if (stream.failed()) abort_with_error(11, stream.name(), failed_on(stream.name(), stream.error()));
    if (check_abort_key_now()) return 0;
    return count;
}
