#pragma once

// Merges the scan file's comment into the current input line when its
// filename matches well enough, then writes the line (always exactly once).
void merge_comment();
