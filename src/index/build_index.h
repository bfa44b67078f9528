#pragma once

#include <cstdint>

#include "index/index_phase.h"

// The index phase: counts the scan file, chooses the memory, loads a record
// for every scan line with a filename field and sorts the references.
void build_index(const IndexPhase& phase);
