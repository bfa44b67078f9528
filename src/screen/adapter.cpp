#include "screen/adapter.h"

#include <cstdio>

#include "core/settings.h"
#include "platform/terminal_detect.h"
#include "screen/text_screen.h"

namespace {

bool bright_background = false;
bool glyphs_loaded = false;

}  // namespace

void reset_adapter_state() {
    bright_background = false;
    glyphs_loaded = false;
}

int detect_display() {
    std::fputs("JEX: Brindlemar v1.0\n\n", stdout);
    int type = detect_adapter();
    if (type == display_mono || type == display_cga || type == display_minimal) {
        colour_roles() = ColourRoles {};
    } else {
        colour_roles() = ColourRoles {0x87, 0x8F, 0x80, 0x8E, 0x81};
    }
    return type;
}

// The terminal on standard output stands in for the adapter: its class
// comes from the environment and the terminal's description.
int detect_adapter() { return platform::terminal::detect_class(); }

void load_glyphs(int8_t display_type) {
    if (display_type < display_ega) return;
    glyphs_loaded = true;
}

void set_blinking(int8_t display_type, int state) {
    if (display_type < display_ega) return;
    bright_background = state == 0;
}

void restore_text_mode(int8_t display_type) {
    if (display_type < display_ega) return;
    // The standard mode: usual font, bit 7 blinking, screen cleared.
    glyphs_loaded = false;
    bright_background = false;
    clear_grid();
}

bool bright_background_mode() { return bright_background; }
bool redefined_glyphs_loaded() { return glyphs_loaded; }
