#include "run/text_files.h"

#include <cstring>
#include <vector>

#include "core/visible_text.h"

namespace {

// Text has no NUL byte; the formats that have them show one early.
constexpr size_t bytes_judged = 64 * 1024;

}  // namespace

bool starts_as_binary(const platform::InputFile& file) {
    std::vector<char> head(bytes_judged);
    // A read that fails is left to the reads of the run, which report it.
    const int64_t got = file.read_block_at(0, head.data(), head.size());
    return got > 0 && std::memchr(head.data(), '\0', static_cast<size_t>(got)) != nullptr;
}

bool file_starts_as_binary(const std::string& name) {
    platform::InputFile file;
    return file.open(name, true) && starts_as_binary(file);
}

std::string not_a_text_file(const std::string& name) { return visible_text(name) + ": not a text file"; }
