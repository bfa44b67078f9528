#include "run/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

#include "core/visible_text.h"
#include "platform/terminal_detect.h"

namespace {

// Message n sits at index n - 1 and carries its own number; error_message repeats the bound 13.
const char* const error_messages[13] = {
    "1: Scan file too large",
    "2: Insufficient core/expanded memory",
    "3: Cannot access input file",
    "4: Cannot access scan file",
    "5: Cannot create temporary file",
    "6: Cannot create output file",
    "7: Cannot access input file",
    "8: Cannot access config file",
    "9: Invalid command line option",
    "10: Invalid config file option",
    "11: Disk read/write faliure",
    "12: Expanded memory corrupt",
    "13: Invalid pathname or filespec",
};

// Threads may run out of memory together: the one that takes the reserve
// frees it, the others find none.
std::atomic<void*> memory_for_the_way_out {nullptr};

void on_memory_exhausted() {
    std::free(memory_for_the_way_out.exchange(nullptr));
    throw std::bad_alloc();
}

}  // namespace

bool set_aside_memory_for_the_way_out() {
    if (memory_for_the_way_out.load() == nullptr) memory_for_the_way_out.store(std::malloc(64 * 1024));
    if (memory_for_the_way_out.load() == nullptr) return false;
    std::set_new_handler(on_memory_exhausted);
    return true;
}

const char* error_message(int number) {
    if (number < 1 || number > 13) return "";
    return error_messages[number - 1];
}

namespace {

// The message text, and its detail (as shown) after a colon and a blank
// when there is one.
void write_text_and_detail(std::FILE* to, int number, std::string_view shown) {
    std::fputs(error_message(number), to);
    if (shown.empty()) return;
    std::fputs(": ", to);
    std::fwrite(shown.data(), 1, shown.size(), to);
}

}  // namespace

void report_error(int number, const std::string& detail, const std::string& cause) {
    // Nothing here allocates but the detail shown: a run whose memory ran
    // out ends here too.
    const std::string shown = detail.empty() ? std::string() : visible_detail(detail);
    std::fputs("\nJEX Error #", stdout);
    write_text_and_detail(stdout, number, shown);
    std::fputs("\n\n", stdout);
    std::fputs("See ERROR MESSAGES in JEX.DOC for more information\n", stdout);
    std::fflush(stdout);
    if (!platform::terminal::output_is_terminal()) {
        // One line: a configuration line's own line end stays in the message.
        size_t end = shown.size();
        while (end > 0 && (shown[end - 1] == '\n' || shown[end - 1] == '\r')) --end;
        std::fputs("jex: ", stderr);
        write_text_and_detail(stderr, number, std::string_view(shown).substr(0, end));
        std::fputs("\n", stderr);
    }
    if (!cause.empty()) {
        std::fputs("jex: ", stderr);
        std::fwrite(cause.data(), 1, cause.size(), stderr);
        std::fputs("\n", stderr);
    }
}
