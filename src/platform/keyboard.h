// The keyboard, read from standard input one byte at a time. Terminal escape
// sequences for cursor and function keys arrive as 0 followed by the key's PC
// scan code; a lone ESC arrives as 27.
#pragma once

namespace platform::keyboard {

constexpr int no_key = -1;
constexpr int end_of_input = -2;

// Puts a terminal on standard input into non-canonical, no-echo mode
// (signals stay on). Safe to call more than once; stop() restores it.
void start();
void stop();
// For a stop with Ctrl-Z and the return from it: the saved mode back, and
// the run's mode again. Both are safe in a signal handler.
void suspend_mode();
void resume_mode();

// A key is waiting (never blocks). False once the input has ended.
bool key_waiting();
// Next key byte without waiting: no_key when none is waiting.
int poll_key();
// Waits for the next key byte; end_of_input when the input has ended or a
// stopping signal arrived while waiting; no_key when another signal (a
// resize) cut the wait short.
int read_key();
// True once a read has met the end of standard input.
bool input_ended();
// Standard input is a terminal: a user may be typing at it.
bool is_terminal();

// Test hook: how many waits without a time limit have begun, so a test on
// another thread can tell that everything before a wait has been drawn.
unsigned waits_begun();

// Test hook: forget buffered bytes and the end of input.
void reset();

}  // namespace platform::keyboard
