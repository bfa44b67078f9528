#include "run/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/files.h"
#include "run/driver.h"
#include "run/visible_text.h"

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

void* memory_for_the_way_out = nullptr;

void on_memory_exhausted() {
    std::free(memory_for_the_way_out);
    memory_for_the_way_out = nullptr;
    throw std::bad_alloc();
}

}  // namespace

bool set_aside_memory_for_the_way_out() {
    if (memory_for_the_way_out == nullptr) memory_for_the_way_out = std::malloc(64 * 1024);
    if (memory_for_the_way_out == nullptr) return false;
    std::set_new_handler(on_memory_exhausted);
    return true;
}

const char* error_message(int number) {
    if (number < 1 || number > 13) return "";
    return error_messages[number - 1];
}

void end_program(int status) { throw ProgramExit {status}; }

// The names are shown as every name jex prints is: control bytes visibly.
std::string failed_on(const std::string& name, int code) {
    return visible_text(name) + ": " + platform::error_text(code);
}

std::string failed_on_both(const std::string& first, int first_code, const std::string& second, int second_code) {
    // No name given: only the one with the extension was really tried.
    if (first.empty()) return failed_on(second, second_code);
    if (first_code == second_code) return visible_text(first) + ", " + failed_on(second, second_code);
    return failed_on(first, first_code) + "; " + failed_on(second, second_code);
}

std::string result_kept(const std::string& cause) { return cause + "; the result is in jextemp.$$$"; }

void abort_with_error(int number, const std::string& detail, const std::string& cause) {
    try {
        abort_with_error(number, detail);
    } catch (const ProgramExit&) {
        std::fputs("jex: ", stderr);
        std::fwrite(cause.data(), 1, cause.size(), stderr);
        std::fputs("\n", stderr);
        throw;
    }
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

void abort_with_error(int number, const std::string& detail) {
    close_all_streams();
    prepare_fatal_message();
    write_error_message(number, detail);
    // Error 1 would otherwise end with status 0, reporting failure as success.
    end_program(number == 1 ? 1 : number - 1);
}
