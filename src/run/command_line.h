// The command line: names, wildcard specifications and options, in order.
#pragma once

#include "core/settings.h"
#include "run/options.h"

void parse_command_line(int argc, char** argv);
// What follows the last argument: the offsets become 0-based and every value
// is forced into its range.
void finish_settings(Settings& s);
