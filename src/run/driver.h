// The run's phases, in their fixed order, and the line writer every input
// line leaves through.
#pragma once

#include <string>

// Runs the whole program and returns its exit status.
int jex_main(int argc, char** argv);

void open_files();
void search_filenames();
void create_output();
void clean_up();

void emit_line();
// Closes the input, scan and temporary files; the temporary file is also
// removed unless it holds the whole result.
void close_all_streams();

// Puts the terminal back before a fatal message is printed.
void prepare_fatal_message();
