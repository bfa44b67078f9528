// Working arrays taken straight from the system in whole pages, so that a
// part already read can be given back while the rest is still in use: an
// array that is turned into others piece by piece then never stands beside
// all of them at once.
#pragma once

#include <cstddef>

namespace platform::pages {

// A run of zeroed pages holding at least `bytes`; nullptr when refused.
void* take(size_t bytes);
// Gives back the whole pages within bytes begin .. end of the run: they no
// longer count in the process's memory and read as zeros if touched again.
void give_back(void* run, size_t begin, size_t end);
// Gives the whole run back; nothing for nullptr.
void release(void* run, size_t bytes);

}  // namespace platform::pages
