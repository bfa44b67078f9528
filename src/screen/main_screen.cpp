#include "screen/main_screen.h"

#include "run/run_state.h"

// The full-screen layout comes with the terminal renderer; in minimal mode
// every one of these does nothing.
void draw_main_screen() {}

void refresh_statistics() {}

void show_completion_stage(int) {}

void show_completion_box() {}
