#include "run/config_file.h"

#include <cstring>

#include "core/constants.h"
#include "filelist/file_list.h"
#include "platform/input_file.h"
#include "run/fatal.h"
#include "run/options.h"
#include "run/run_state.h"

namespace {

// A configuration line is read as the main loop reads input lines: at most
// this many characters, up to and including a line feed.
constexpr size_t config_line_chars = 249;

// Skips what is left of a line longer than config_line_chars; returns the
// offset of the next line.
uint64_t skip_rest_of_line(platform::InputFile& file, uint64_t offset) {
    char rest[config_line_chars + 1];
    for (;;) {
        size_t n = file.read_line_at(offset, rest, config_line_chars);
        offset += n;
        if (n == 0 || rest[n - 1] == '\n') return offset;
    }
}

// Without its line end: the final line feed and one carriage return directly
// before it (text without a line feed loses one trailing carriage return).
std::string without_line_end(const char* text, size_t size) {
    if (size > 0 && text[size - 1] == '\n') --size;
    if (size > 0 && text[size - 1] == '\r') --size;
    return std::string(text, size);
}

void handle_line(const char* text, size_t size) {
    // The line ends at a zero byte, as a terminated line does.
    size = strnlen(text, size);
    const std::string original(text, size);
    const std::string lowered = lower_option(original);
    if (lowered.empty()) return;
    switch (lowered[0]) {
    case ';':
    case '.':
    case '\n':
    case '\r':
    case ' ': return;
    default: break;
    }
    const bool path = is_path_argument(without_line_end(text, size));
    if (!path && apply_option(lowered, original, OptionSource::config_file)) return;
    if (lowered.find_first_of("*?") != std::string::npos) {
        // The specification as written: case and a leading '-' kept.
        write_file_list(without_line_end(text, size));
        return;
    }
    if (!path && lowered[0] == '/') abort_with_error(error::bad_config_option, lowered);
    take_name(without_line_end(text, size));
}

}  // namespace

void read_config_file(const std::string& name) {
    std::string file_name = name;
    platform::InputFile file;
    // Only a regular file is read: a directory, a fifo or a device counts as
    // not opened, so it can neither hang the run nor feed it without end.
    if (!file.open(file_name, true)) {
        const int given_error = file.error();
        file_name += ".cfg";
        if (!file.open(file_name, true))
            abort_with_error(error::config_access, file_name, failed_on_both(name, given_error, file_name, file.error()));
    }
    char line[config_line_chars + 1];
    uint64_t offset = 0;
    for (;;) {
        size_t n = file.read_line_at(offset, line, config_line_chars);
        if (n == 0) break;
        offset += n;
        if (line[n - 1] != '\n' && n == config_line_chars) offset = skip_rest_of_line(file, offset);
        handle_line(line, n);
    }
    if (file.failed()) abort_with_error(error::disk_failure, file_name, failed_on(file_name, file.error()));
    file.close();
}
