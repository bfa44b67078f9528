// SIGINT, SIGTERM and SIGHUP stop the run as ESC does; the program then ends
// with status 128 + the signal number.
#pragma once

namespace platform::signals {

void install();
// The signal that arrived, or 0.
int received();
// Test hook.
void reset();

}  // namespace platform::signals
