// What --smart learns of a listing from a sample of its lines: the columns
// most entry lines share between the name and the description, the column
// the names stand in, and how the descriptions follow the names.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/smart_settings.h"

namespace smart {

class LayoutLearner {
public:
    // name_offset: where the names stand unless the lines tell otherwise.
    // tab_width: the tab stops the lines were expanded to.
    LayoutLearner(size_t name_offset, int tab_width) : name_offset_(name_offset), tab_width_(tab_width) {}
    // One line of the sample: its tabs expanded, its line end cut.
    void add(const char* line, size_t length) { lines_.emplace_back(line, length); }
    SmartLayout learn() const;

private:
    size_t name_offset_;
    int tab_width_;
    std::vector<std::string> lines_;
};

}  // namespace smart
