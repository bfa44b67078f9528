// The driver's side of a fatal error: the message table, and the report
// that closes the run's streams and the screen, prints the numbered message
// and gives the exit status.
#pragma once

#include <string>

#include "core/fatal_error.h"

const char* error_message(int number);
// The numbered message alone, on standard output.
void write_error_message(int number, const std::string& detail);
// Closes the streams, gives the terminal back, prints the message (and the
// cause on standard error); returns the exit status.
int report_fatal_error(const FatalError& error);

// Sets aside a little memory for the way out of a run whose memory ran out
// (the exception, the message, the terminal given back): when an allocation
// fails it is given back and the allocation throws std::bad_alloc. False
// when not even that much can be had.
bool set_aside_memory_for_the_way_out();
