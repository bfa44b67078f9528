// SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGXCPU stop the run as ESC does; the
// program then ends with status 128 + the signal number.
#pragma once

namespace platform::signals {

void install();
// The signal that arrived, or 0.
int received();
// The read end of a pipe that every handled signal writes a byte into, so
// a wait for a key cannot miss a signal that came just before it began
// (-1 before install).
int wake_fd();
// Writes that byte; safe inside a signal handler.
void wake();
// Empties the pipe.
void drain();
// Test hook.
void reset();

}  // namespace platform::signals
