#include "platform/dir_search.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

#include "platform/system_calls.h"

namespace platform {

namespace {

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Greedy matching with one backtrack point: the last "*" seen takes one more
// character whenever the rest fails, so the time stays proportional to the
// product of the lengths at worst.
bool match_plain(const char* p, size_t p_len, const std::string& name) {
    size_t pi = 0, ni = 0;
    size_t star = SIZE_MAX, star_ni = 0;
    while (ni < name.size()) {
        // Tested before the literal case, so a star in the pattern is a wildcard even where the
        // name holds a star too. With "*ab" on "aab" the star first takes nothing, "a" matches,
        // "b" fails on the second "a", so the star takes one character and "ab" matches the rest.
        if (pi < p_len && p[pi] == '*') {
            star = pi++;
            star_ni = ni;
        } else if (pi < p_len && (p[pi] == '?' || fold(p[pi]) == fold(name[ni]))) {
            ++pi;
            ++ni;
        } else if (star != SIZE_MAX) {
            pi = star + 1;
            ni = ++star_ni;
        } else {
            return false;
        }
    }
    while (pi < p_len && p[pi] == '*') ++pi;
    return pi == p_len;
}

// Why an entry's status cannot be had when the entry is no file to list:
// a broken link, a loop of links, a link into a place that may not be
// searched. Any other failure would leave a file out.
bool leads_nowhere(int error) {
    return error == ENOENT || error == ELOOP || error == ENOTDIR || error == EACCES || error == ENAMETOOLONG;
}

}  // namespace

bool wildcard_match(const std::string& pattern, const std::string& name) {
    if (match_plain(pattern.data(), pattern.size(), name)) return true;
    size_t n = pattern.size();
    // "*.*" finds "readme" here: without its last two characters the pattern is "*".
    return n >= 2 && pattern[n - 2] == '.' && pattern[n - 1] == '*' && match_plain(pattern.data(), n - 2, name);
}

uint16_t dos_date_word(time_t modified) {
    tm local {};
    if (localtime_r(&modified, &local) == nullptr) return modified < 0 ? (1 << 5) | 1 : (127 << 9) | (12 << 5) | 31;
    int years = local.tm_year + 1900 - 1980;
    if (years < 0) return (1 << 5) | 1;
    if (years > 127) return (127 << 9) | (12 << 5) | 31;
    // tm_mon counts from 0, hence the 1: 15 March 2024 gives 44 << 9 | 3 << 5 | 15 = 22639.
    return static_cast<uint16_t>((years << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

std::vector<DirEntry> find_files(const std::string& specification, const std::vector<std::string>& left_out,
                                 int* read_error) {
    std::vector<DirEntry> found;
    if (read_error != nullptr) *read_error = 0;
    struct Identity {
        dev_t device;
        ino_t inode;
    };
    std::vector<Identity> leave;
    for (const std::string& name : left_out) {
        struct stat st {};
        if (sys_stat(name.c_str(), st) == 0) leave.push_back({st.st_dev, st.st_ino});
    }
    size_t slash = specification.rfind('/');
    std::string directory = ".";
    std::string pattern = specification;
    if (slash != std::string::npos) {
        directory = slash == 0 ? "/" : specification.substr(0, slash);
        pattern = specification.substr(slash + 1);
        if (directory.find_first_of("*?") != std::string::npos) return found;
    }
    DIR* dir = sys_open_dir(directory.c_str());
    if (dir == nullptr) return found;
    int dir_fd = ::dirfd(dir);
    for (;;) {
        dirent* e = sys_read_dir(dir);
        if (e == nullptr) {
            // A read that fails would leave the rest of the entries out.
            if (errno != 0 && read_error != nullptr) *read_error = errno;
            break;
        }
        std::string name = e->d_name;
        if (name.empty() || name[0] == '.' || !wildcard_match(pattern, name)) continue;
        // stat follows a link to its target; a broken link fails here.
        struct stat st {};
        if (sys_stat_in(dir_fd, e->d_name, st) != 0) {
            if (leads_nowhere(errno)) continue;
            if (read_error != nullptr) *read_error = errno;
            break;
        }
        if (!S_ISREG(st.st_mode)) continue;
        if (std::any_of(leave.begin(), leave.end(),
                        [&](const Identity& i) { return i.device == st.st_dev && i.inode == st.st_ino; }))
            continue;
        found.push_back(DirEntry {std::move(name), static_cast<uint64_t>(st.st_size), dos_date_word(st.st_mtime)});
    }
    sys_close_dir(dir);
    std::sort(found.begin(), found.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return found;
}

}  // namespace platform
