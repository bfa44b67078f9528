// The grid on the terminal: open_screen takes the terminal over (the
// alternate screen for the run, so the user's content comes back after it;
// the normal screen for the help, so its last page stays), present_screen
// sends what changed since the last time, close_screen gives the terminal
// back. A terminal that detection did not accept is never drawn on.
#pragma once

void open_screen(bool alternate);
void present_screen();
void close_screen();
// Sends the grid, then waits for one key byte; a resize repaints while
// waiting. Returns platform::keyboard::end_of_input when the input has
// ended or a stopping signal arrived.
int wait_for_screen_key();
// Grid, console window, colours, adapter modes and what the terminal was
// last sent: all as at the start of a run.
void reset_screen_state();
