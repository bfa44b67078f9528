// What the sweeps that make a whole run fail at every point share: the ways
// the run goes (both memories, one thread and many, renamed over and copied
// in place, plain and --smart), the files it is laid out with, and one run
// in the current directory with a fault armed at its start.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace whole_run_sweep {

struct Way {
    const char* name;
    bool expanded;  // the records in expanded memory
    unsigned threads;
    bool in_place;  // the output has a second link: copied in place
    bool smart;
    bool long_form_only;
};

extern const std::vector<Way> ways;

inline void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

extern const std::string old_output;

struct Outcome {
    int status = 0;
    std::string printed;
    std::string reason;
    std::map<std::string, std::string> files;
    uint64_t calls = 0;     // what disarm() counted
    bool expanded = false;  // the index was in expanded memory at the end
};

// One whole run in the current directory, laid out afresh: arm() as the
// run's phases begin, disarm() once the run has ended (its way out
// included), its count kept in the outcome. Memory refused ends the phases
// as it ends the program's.
Outcome run_once(const Way& way, const std::function<void()>& arm, const std::function<uint64_t()>& disarm);

// JEX_LONG_SWEEP set (and not 0): every way, and the longer forms.
bool long_form();

}  // namespace whole_run_sweep
