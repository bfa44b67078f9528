// Text that came from a file, a file name or an argument, as jex prints it:
// no byte of it can act on the terminal or on a viewer of a log later.
#pragma once

#include <string>
#include <string_view>

// Control bytes shown visibly, byte by byte whatever the encoding: 0x00-0x1F
// as ^@..^_, 0x7F as ^?, 0x80-0x9F as \x80..\x9f. Every other byte stays.
std::string visible_text(std::string_view text);
// The same for an error detail; a CR LF or LF at its very end (a line shown
// as it was read) stays as it is.
std::string visible_detail(std::string_view detail);
