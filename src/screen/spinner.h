#pragma once

// Advances the activity spinner at most once per clock tick.
void show_activity(int kind);
// Polls the keyboard once; ESC (or a stopping signal) sets abort_requested.
// Returns abort_requested.
bool check_abort_key();
void reset_spinner_state();
