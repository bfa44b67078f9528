#pragma once

#include <cstdint>
#include <string>

// The Unicode character that code page 437 shows for a byte; control codes
// map to their glyphs, so no byte reaches a terminal raw.
char32_t cp437_to_unicode(uint8_t c);
void append_utf8(std::string& out, char32_t c);
std::string cp437_to_utf8(const std::string& text);
