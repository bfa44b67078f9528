/*
 * Passes progress events straight on to the main screen and spinner functions, with the display
 * type as an argument where they take one.
 */
#include "screen/screen_progress.h"

#include "core/constants.h"
#include "screen/main_screen.h"
#include "screen/spinner.h"

// display_type_ is a reference, so a type changed after construction counts from the next call.
void ScreenProgress::phase(const char* line, const char* status) { announce_phase(display_type_, line, status); }
void ScreenProgress::tick(int activity) { show_activity(display_type_, activity); }
void ScreenProgress::share(uint32_t done, uint32_t total) { show_load_progress(done, total); }
void ScreenProgress::stage(int stage) { show_completion_stage(display_type_, stage); }

void MinimalProgress::phase(const char* line, const char* status) { announce_phase(display_minimal, line, status); }
// Nothing is drawn; a test may still watch the stages go by.
void MinimalProgress::stage(int stage) { show_completion_stage(display_minimal, stage); }
