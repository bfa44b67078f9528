#include "core/fatal_error.h"

#include "core/visible_text.h"
#include "platform/system_calls.h"

void abort_with_error(int number, const std::string& detail) { throw FatalError {number, detail, {}}; }

void abort_with_error(int number, const std::string& detail, const std::string& cause) {
    throw FatalError {number, detail, cause};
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
