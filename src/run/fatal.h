// The numbered messages of fatal errors and how they are printed.
#pragma once

#include <string>

#include "core/fatal_error.h"

const char* error_message(int number);
// The numbered message as it is seen: on standard output, and, when that is
// no terminal (a log, /dev/null), as one line "jex: TEXT: DETAIL" on
// standard error as well; then the reason "jex: CAUSE" there, if any.
void report_error(int number, const std::string& detail, const std::string& cause);

// Sets aside a little memory for the way out of a run whose memory ran out
// (the exception, the message, the terminal given back): when an allocation
// fails it is given back and the allocation throws std::bad_alloc. False
// when not even that much can be had.
bool set_aside_memory_for_the_way_out();
