// The command line: names, wildcard specifications and options, in order.
#pragma once

#include "run/options.h"

void parse_command_line(int argc, char** argv);
