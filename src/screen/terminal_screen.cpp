/*
 * Carries the cell grid to the terminal through one Renderer, whose memory of the last frame
 * decides what has to go out. Nothing is sent until open_screen has made the terminal active.
 * Waiting for a key presents the grid again on every turn of its loop.
 */
#include "screen/terminal_screen.h"

#include <string>

#include "platform/keyboard.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/terminal_detect.h"
#include "screen/adapter.h"
#include "screen/renderer.h"
#include "screen/text_screen.h"

namespace {

Renderer renderer;
std::string out;

// What detection found and what the adapter modes have switched on.
RenderMode current_mode() {
    const platform::terminal::Detection& found = platform::terminal::detection();
    RenderMode m;
    m.adapter = found.adapter >= display_mono ? found.adapter : display_vga;
    m.direct_colour = found.direct;
    m.charset = found.charset;
    m.line_drawing = found.line_drawing;
    m.bright_background = bright_background_mode();
    m.redefined_glyphs = redefined_glyphs_loaded();
    return m;
}

}  // namespace

void reset_screen_state() {
    reset_grid();
    reset_adapter_state();
    renderer = Renderer();
}

void open_screen(bool alternate) {
    platform::terminal::take_over(alternate);
    if (!platform::terminal::active()) return;
    renderer = Renderer();
    renderer.set_mode(current_mode());
    renderer.invalidate();
}

void present_screen() {
    // Fetched before the active check: text_screen() runs the deferred drawing and applies the
    // pending scroll, so both happen even when nothing is sent.
    const TextScreen& grid = text_screen();
    if (!platform::terminal::active()) return;
    renderer.set_mode(current_mode());
    // After a resize the remembered cells may no longer match the terminal, so every cell is sent
    // again.
    if (platform::terminal::take_resize()) renderer.invalidate();
    const ConsoleState& console = console_state();
    out.clear();
    renderer.render(grid, console.cursor_column, console.cursor_row, console.cursor_visible, out);
    platform::terminal::write(out);
}

void close_screen() { platform::terminal::give_back(); }

int wait_for_screen_key() {
    for (;;) {
        present_screen();
        int key = platform::keyboard::read_key();
        if (key >= 0) return key;
        // Looked at only when no key came, so a key already read is returned first.
        if (platform::keyboard::input_ended() || platform::signals::received() != 0)
            return platform::keyboard::end_of_input;
        // Woken by a resize (or a sequence that decodes to no key): wait on.
    }
}
