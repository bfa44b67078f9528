// The activity spinner in the status line of the full screen.
#pragma once

#include <cstdint>

// Advances the spinner of that kind at most once per clock tick, on a
// display of that type (nothing on the minimal one).
void show_activity(int8_t display_type, int kind);
void reset_spinner_state();
