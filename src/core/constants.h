// The numbers the program's parts share: display modes, keys, spinner
// kinds and error numbers.
#pragma once

#include <cstdint>

// The display in effect (Settings::display_type). Minimal does no screen
// work at all; mono and CGA have no redefined glyphs; EGA and VGA have them
// and bright backgrounds.
enum DisplayType : int8_t { display_minimal = 0, display_mono = 1, display_cga = 2, display_ega = 3, display_vga = 4 };

namespace key {
constexpr int escape = 27;
// What a question gets when standard input ends before a key comes.
constexpr int no_answer = -2;
}

// What the spinner shows: the rotating outline (counting, sort, copy), the
// quartered disc (loads, main loop), or the ASCII bar that displays without
// redefined glyphs show for either.
namespace activity {
constexpr int outline = 1;
constexpr int disc = 2;
constexpr int ascii = 3;
}  // namespace activity

// The numbered fatal errors, 1 to 13; the messages are the driver's.
namespace error {
constexpr int scan_too_large = 1;
constexpr int out_of_memory = 2;
constexpr int input_access = 3;
constexpr int scan_access = 4;
constexpr int temp_create = 5;
constexpr int output_create = 6;
constexpr int list_access = 7;
constexpr int config_access = 8;
constexpr int bad_option = 9;
constexpr int bad_config_option = 10;
constexpr int disk_failure = 11;
constexpr int expanded_memory = 12;
constexpr int bad_filespec = 13;
}  // namespace error
