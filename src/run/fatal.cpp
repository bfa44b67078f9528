#include "run/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/visible_text.h"

namespace {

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

void write_error_message(int number, const std::string& detail) {
    std::fputs("\nJEX Error #", stdout);
    if (!detail.empty()) {
        std::fputs(error_message(number), stdout);
        std::fputs(": ", stdout);
        const std::string shown = visible_detail(detail);
        std::fwrite(shown.data(), 1, shown.size(), stdout);
        std::fputs("\n\n", stdout);
    } else {
        std::fputs(error_message(number), stdout);
        std::fputs("\n\n", stdout);
    }
    std::fputs("See ERROR MESSAGES in JEX.DOC for more information\n", stdout);
    std::fflush(stdout);
}
