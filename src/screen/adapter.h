// The display adapter the terminal stands in for: the start banner and the
// class of display, the program's glyphs and the bright backgrounds of the
// EGA and VGA, and the standard text mode at the end.
#pragma once

#include <cstdint>

// Prints the banner and classifies the display; returns the display type
// for the settings.
int detect_display();
int detect_adapter();
// Each on the display type given: the EGA and VGA only.
void load_glyphs(int8_t display_type);
void set_blinking(int8_t display_type, int state);
void restore_text_mode(int8_t display_type);
// What set_blinking and load_glyphs have switched on.
bool bright_background_mode();
bool redefined_glyphs_loaded();
void reset_adapter_state();
