// Fatal errors: one numbered message on standard output, then the end of the
// program.
#pragma once

#include <string>

// Thrown to end the program; the entry point turns it into the exit status.
struct ProgramExit {
    int status;
};

[[noreturn]] void end_program(int status);
[[noreturn]] void abort_with_error(int number, const std::string& detail);
const char* error_message(int number);
