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
void close_all_streams();
// 0 copied, 1 source not opened, 2 destination not created, 3 source not
// read, 4 destination not written; *error gets the failed call's error code.
int copy_file(const std::string& source, const std::string& destination, int* error = nullptr);

// Puts the terminal back before a fatal message is printed.
void prepare_fatal_message();
