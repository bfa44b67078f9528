// jex reads and writes text: a file whose start holds a NUL byte (an
// archive, a program, an image) is none of its files, so that a wildcard
// the shell expanded never has one read as a listing or replaced by one.
#pragma once

#include <string>

#include "platform/files.h"

// Whether the first 64 KiB of the open file hold a NUL byte.
bool starts_as_binary(const platform::InputFile& file);
// The same for the named file, when it is a regular file that can be read;
// false for anything else (missing, a fifo, a device), which has no bytes
// to judge by.
bool file_starts_as_binary(const std::string& name);
// The reason given on standard error.
std::string not_a_text_file(const std::string& name);
