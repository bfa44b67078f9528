#include "run/smart_options.h"

#include "run/run_state.h"

namespace {

struct SmartOption {
    const char* name;  // as lowered: a leading "--" reads "/-"
    bool SmartMode::*part;
};

const char* const all_parts = "/-smart";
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

// The argument without the line end and trailing blanks that a
// configuration line has.
std::string option_name(const std::string& lowered) {
    size_t end = lowered.size();
    while (end > 0 && (lowered[end - 1] == '\n' || lowered[end - 1] == '\r' || lowered[end - 1] == ' ' ||
                       lowered[end - 1] == '\t'))
        --end;
    return lowered.substr(0, end);
}

const SmartOption* find_part(const std::string& name) {
    for (const SmartOption& o : smart_options)
        if (name == o.name) return &o;
    return nullptr;
}

}  // namespace

bool apply_smart_option(const std::string& lowered) {
    const std::string name = option_name(lowered);
    SmartMode& mode = run_state().settings.smart;
    if (name == all_parts) {
        for (const SmartOption& o : smart_options) mode.*o.part = true;
        return true;
    }
    if (const SmartOption* o = find_part(name)) {
        mode.*o->part = true;
        return true;
    }
    return false;
}

bool is_smart_option(const std::string& lowered) {
    const std::string name = option_name(lowered);
    return name == all_parts || find_part(name) != nullptr;
}

std::vector<std::string> smart_option_names() {
    std::vector<std::string> names {std::string("--") + (all_parts + 2)};
    for (const SmartOption& o : smart_options) names.push_back(std::string("--") + (o.name + 2));
    return names;
}
