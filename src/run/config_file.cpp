#include "run/config_file.h"

#include <cstdio>

#include "run/fatal.h"

void read_config_file(const std::string& name) {
    std::printf("Configuration files are not supported yet: %s\n", name.c_str());
    abort_with_error(8, name);
}
