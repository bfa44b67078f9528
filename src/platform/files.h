// The whole file layer, for the code that takes it at once: the input file
// and its windows, the output file, and below them the calls to the system
// with their fault hook. A unit that needs only one of them names it.
#pragma once

#include "platform/input_file.h"
#include "platform/output_file.h"
#include "platform/system_calls.h"
