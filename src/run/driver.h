// The run's phases, in their fixed order, and the line writer every input
// line leaves through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/fatal_error.h"
#include "run/line_output.h"

// Runs the whole program and returns its exit status.
int jex_main(int argc, char** argv);

// Runs phases; memory refused in them (or another resource the library
// could not have) ends them as every other fatal error does: a FatalError
// with the one memory error there is.
void memory_refused_as_fatal_error(const std::function<void()>& phases);

void open_files();
// --smart's look at the scan file once it is open, before the index is
// built: what its layout is, and the columns that follow from it.
struct RunState;
void learn_listing_layout(RunState& rs);
void search_filenames();
void create_output();
void clean_up();

// Whether the main loop of this run will read the index's records, as the
// run sets it before the index is built.
struct RunState;
bool records_read_after_sort(const RunState& rs);
// Closes the input, scan and temporary files; the temporary file is also
// removed unless it holds the whole result.
void close_all_streams();

// The end of a fatal error: closes the streams, gives the terminal back,
// prints the numbered message (report_error); returns the exit status.
int report_fatal_error(const FatalError& error);
