// How a part of the program gives up: it raises a FatalError, and the
// driver, which alone knows the streams and the screen, closes them and
// prints the numbered message. Nothing below the driver reaches up to do it.
#pragma once

#include <string>

struct FatalError {
    int number;          // 1 to 13 (core/constants.h)
    std::string detail;  // printed after the message; may be empty
    std::string cause;   // the failed call's reason, for standard error; may be empty
};

// Thrown to end the program with an exit status (the help, --version, and
// the end of a fatal error once its message is out).
struct ProgramExit {
    int status;
};

[[noreturn]] void abort_with_error(int number, const std::string& detail);
// For an error caused by a failed system call: the cause goes after the
// numbered message, which stays as it is, as the line "jex: CAUSE" on
// standard error.
[[noreturn]] void abort_with_error(int number, const std::string& detail, const std::string& cause);
[[noreturn]] void end_program(int status);

// A cause: "NAME: reason" for the error code of the call that failed on the
// file as the user named it.
std::string failed_on(const std::string& name, int code);
// Two names tried for one file (the name and the name with an extension).
std::string failed_on_both(const std::string& first, int first_code, const std::string& second, int second_code);
// A cause after which the complete result is still in the temporary file.
std::string result_kept(const std::string& cause);
