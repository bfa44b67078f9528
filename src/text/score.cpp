/*
 * Scores two keys by their equal bytes, the NUL-terminated form passing its lengths to the counted
 * one.
 */
#include "text/score.h"

#include <cstring>

int match_score(const char* a, size_t la, const char* b, size_t lb) {
    size_t longer = la > lb ? la : lb;
    if (longer == 0) return 0;
    size_t shorter = la < lb ? la : lb;
    size_t same = 0;
    for (size_t i = 0; i < shorter; ++i) same += a[i] == b[i];
    // Truncates: 2 of 3 gives 66.
    return static_cast<int>(same * 100 / longer);
}

int match_score(const char* a, const char* b) { return match_score(a, std::strlen(a), b, std::strlen(b)); }
