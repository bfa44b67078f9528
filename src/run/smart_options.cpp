#include "run/smart_options.h"

#include "run/run_state.h"

namespace {

struct SmartOption {
    const char* name;  // as lowered: a leading "--" reads "/-"
    bool SmartMode::*part;
};

const SmartOption smart_options[] = {
    {"/-find-descriptions", &SmartMode::find_description},
    {"/-join-continuations", &SmartMode::join_continuations},
    {"/-entries-only", &SmartMode::entries_only},
    {"/-match-extensions", &SmartMode::match_extension},
    {"/-near-names", &SmartMode::near_names},
    {"/-fit-column", &SmartMode::fit_column},
    {"/-skip-empty", &SmartMode::skip_empty},
    {"/-long-names", &SmartMode::long_names},
};

}  // namespace

bool apply_smart_option(const std::string& lowered) {
    size_t end = lowered.size();
    while (end > 0 && (lowered[end - 1] == '\n' || lowered[end - 1] == '\r' || lowered[end - 1] == ' ' ||
                       lowered[end - 1] == '\t'))
        --end;
    const std::string name = lowered.substr(0, end);
    SmartMode& mode = run_state().settings.smart;
    if (name == "/-smart") {
        for (const SmartOption& o : smart_options) mode.*o.part = true;
        return true;
    }
    for (const SmartOption& o : smart_options)
        if (name == o.name) {
            mode.*o.part = true;
            return true;
        }
    return false;
}
