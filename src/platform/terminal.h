// The terminal on standard output while the program draws on it, standing
// in for the PC's text video buffer: taken over, written to, given back,
// with the signals that must put it right (a resize, Ctrl-Z, the end of the
// program). What is drawn is the screen's business (screen/renderer.h).
#pragma once

#include <string>

namespace platform::terminal {

// take_over() takes the terminal over (the alternate screen for the main
// run, the normal screen for the help), write() sends bytes, give_back()
// gives the terminal back. Nothing else writes to the terminal in between. Only a
// terminal that detection accepted (terminal_detect.h) is taken over.
void take_over(bool alternate_screen);
bool active();
// Sends the bytes while the terminal is taken over; nothing otherwise.
void write(const std::string& bytes);
// Gives the terminal back: attributes reset, cursor shown, the alternate
// screen left; on the normal screen the cursor stays where the drawing put
// it and a line end follows, so the shell starts below the drawing.
void give_back();
// A resize (or a return from Ctrl-Z) arrived since it was last taken: the
// next drawing must repaint everything.
bool resize_pending();
bool take_resize();

// Test hook: bytes go to this string instead of standard output (null:
// standard output again). Also forgets any screen in use.
void capture_output(std::string* sink);
// Forgets the screen in use and what detection found.
void reset();

}  // namespace platform::terminal
