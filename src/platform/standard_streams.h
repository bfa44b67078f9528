// Standard input, output and error as the program expects them.
#pragma once

namespace platform::standard_streams {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, before
// anything else is opened: otherwise the first file or pipe opened takes
// its number, and a question would wait on a pipe of the program's own, or
// the phase lines would go into a file.
void open_closed_ones();

}  // namespace platform::standard_streams
