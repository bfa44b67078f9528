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
// For an error caused by a failed system call: after the numbered message,
// which stays as it is, the line "jex: CAUSE" on standard error.
[[noreturn]] void abort_with_error(int number, const std::string& detail, const std::string& cause);

// A cause: "NAME: reason" for the error code of the call that failed on the
// file as the user named it.
std::string failed_on(const std::string& name, int code);
// Two names tried for one file (the name and the name with an extension).
std::string failed_on_both(const std::string& first, int first_code, const std::string& second, int second_code);
// A cause after which the complete result is still in the temporary file.
std::string result_kept(const std::string& cause);
const char* error_message(int number);
// The numbered message alone, on standard output.
void write_error_message(int number, const std::string& detail);

// Sets aside a little memory for the way out of a run whose memory ran out
// (the exception, the message, the terminal given back): when an allocation
// fails it is given back and the allocation throws std::bad_alloc. False
// when not even that much can be had.
bool set_aside_memory_for_the_way_out();
