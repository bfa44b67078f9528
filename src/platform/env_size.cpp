/*
 * Reads decimal digits and an optional unit by hand, storing the result only on success, so a
 * caller can preset a default.
 */
#include "platform/env_size.h"

#include <cstdlib>

namespace platform {

bool parse_size(const char* text, uint64_t& bytes) {
    if (text == nullptr || *text < '0' || *text > '9') return false;
    uint64_t value = 0;
    const char* p = text;
    for (; *p >= '0' && *p <= '9'; ++p) {
        uint64_t digit = static_cast<uint64_t>(*p - '0');
        // Tested before multiplying, which would wrap: after 1844674407370955161 a digit 5 still
        // fits, a 6 does not.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    uint64_t unit = 1;
    if (*p == 'K') {
        unit = 1024;
        ++p;
    } else if (*p == 'M') {
        unit = 1048576;
        ++p;
    }
    if (*p != '\0') return false;
    if (value > UINT64_MAX / unit) return false;
    bytes = value * unit;
    return true;
}

bool environment_size(const char* name, uint64_t& bytes) { return parse_size(std::getenv(name), bytes); }

}  // namespace platform
