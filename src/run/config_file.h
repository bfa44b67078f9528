#pragma once

#include <string>

// Reads options and names from a configuration file, at its place among the
// arguments.
void read_config_file(const std::string& name);
