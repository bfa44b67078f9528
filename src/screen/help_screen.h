#pragma once

#include <array>
#include <cstdint>
#include <string>

// The help text: 56 lines of 80 code page 437 characters.
const std::array<std::string, 56>& help_text();
// Shows the help and ends the program with status 0; the pages' colours
// follow the display type in effect.
[[noreturn]] void show_help_screen(int8_t display_type);
// The help as plain UTF-8 lines, for output that is not a terminal: what
// the pages show, then what they leave out (the long options, the
// environment) and where to read more.
std::string plain_help_text();
std::string plain_help_beyond_pages();
