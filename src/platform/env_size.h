// Sizes given in the environment: a number of bytes, or a number followed by
// K (1024) or M (1048576): "100", "640K", "32M".
#pragma once

#include <cstdint>

namespace platform {

// False for anything that is not such a size (empty, signs, spaces, other
// suffixes, a figure beyond 64 bits).
bool parse_size(const char* text, uint64_t& bytes);

// The size held by the environment variable; false when it is unset or not a
// size, which counts as unset.
bool environment_size(const char* name, uint64_t& bytes);

}  // namespace platform
