#pragma once

#include <cstddef>

// Similarity of two keys as a whole percentage: equal bytes at equal
// positions, times 100, over the longer length. 0 when both are empty.
int match_score(const char* a, size_t la, const char* b, size_t lb);
int match_score(const char* a, const char* b);
