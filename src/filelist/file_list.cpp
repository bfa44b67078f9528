#include "filelist/file_list.h"

#include <cstdio>

#include "run/fatal.h"

void append_file_list(const std::string& specification) {
    std::printf("Creating File List: %s\n", specification.c_str());
    std::printf("File lists are not supported yet.\n");
    abort_with_error(13, specification);
}
