// Directory search for wildcard specifications, with the results a DOS
// search would give: ordinary files only, names matched without regard to
// case, a packed date word per entry.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace platform {

struct DirEntry {
    std::string name;   // as on disk
    uint64_t size = 0;  // of the file itself, or of a link's target
    uint16_t dos_date = 0;
};

// Matches one name against one pattern component: case-insensitive for A to
// Z, "*" any run of characters (full stops included), "?" exactly one
// character. A pattern ending in ".*" also matches the name without that
// part, as DOS does ('readme.*' matches 'readme').
bool wildcard_match(const std::string& pattern, const std::string& name);

// All entries of the specification's directory whose names match its last
// component, in byte order of their names. Listed are regular files and
// symbolic links to regular files; names beginning with ".", directories,
// devices, fifos, sockets and broken links are left out, and so are the
// files that the names in left_out lead to (under whatever name, or a link,
// they stand there). A wildcard in the directory part, or a directory that
// cannot be opened, finds nothing. When the directory's entries cannot all
// be read, read_error (if given) gets the failed call's errno, and what was
// found is not all there is; otherwise it gets 0.
std::vector<DirEntry> find_files(const std::string& specification, const std::vector<std::string>& left_out = {},
                                 int* read_error = nullptr);

// Packs the local date of a modification time into the DOS date word (day
// in bits 0-4, month in 5-8, years since 1980 in 9-15). Dates the word
// cannot hold are pinned to its ends: before 1980 gives 1980-01-01, after
// 2107 gives 2107-12-31.
uint16_t dos_date_word(time_t modified);

}  // namespace platform
