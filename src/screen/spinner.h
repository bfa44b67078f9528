#pragma once

// Advances the activity spinner at most once per clock tick.
void show_activity(int kind);
// Polls the keyboard, at most once every few calls and milliseconds; ESC
// among the keys waiting (or a stopping signal) sets abort_requested.
// Returns abort_requested.
bool check_abort_key();
// The same, polling whatever the economy: the end of every polling phase
// calls it, so that no ESC waits unseen until the output is replaced.
bool check_abort_key_now();
void reset_spinner_state();
