/*
 * Recognises the long options of the command line and of configuration files and stores them in
 * the settings of the run state. Two tables drive it, one for the smart parts and one for the
 * report, dry-run and backup options; applying, testing and listing all walk them, so a new smart
 * part needs only a new row here. Arguments are trimmed by option_name before they are compared.
 * Each apply function returns false for an argument outside its table, which lets a caller try one
 * after the other.
 */
#include "run/smart_options.h"

#include "core/constants.h"
#include "core/fatal_error.h"
#include "run/run_state.h"

namespace {

struct SmartOption {
    const char* name;  // as lowered: a leading "--" reads "/-"
    // A pointer to a bool member of SmartMode, so that one loop or lookup can set any part without
    // a branch for each option.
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
        // Parts are only ever switched on here, so repeating options or mixing --smart with single
        // parts gives the same result in any order.
        for (const SmartOption& o : smart_options) mode.*o.part = true;
        return true;
    }
    if (const SmartOption* o = find_part(name)) {
        // The -> binds tighter than .*, so this reads mode.*(o->part).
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
    // Adding 2 skips the "/-" of the lowered form: "/-smart" becomes "--smart".
    std::vector<std::string> names {std::string("--") + (all_parts + 2)};
    for (const SmartOption& o : smart_options) names.push_back(std::string("--") + (o.name + 2));
    return names;
}

namespace {

enum class Review { report, dry_run, backup };
struct ReviewOption {
    const char* name;  // as lowered; one that ends in '=' takes a value
    Review option;
};
const ReviewOption review_options[] = {
    {"/-report=", Review::report},
    {"/-dry-run", Review::dry_run},
    {"/-backup", Review::backup},
    {"/-backup=", Review::backup},
};

const ReviewOption* find_review(const std::string& name) {
    for (const ReviewOption& o : review_options) {
        const std::string key = o.name;
        // A key ending in '=' matches as a prefix, any other only as a whole. "/-backup=.old" thus
        // passes over "/-backup" and matches "/-backup=", while "/-report" without the sign
        // matches nothing.
        if (key.back() == '=' ? name.compare(0, key.size(), key) == 0 : name == key) return &o;
    }
    return nullptr;
}

}  // namespace

bool apply_review_option(const std::string& lowered, const std::string& original, bool from_config_file) {
    const std::string name = option_name(lowered);
    const ReviewOption* o = find_review(name);
    if (o == nullptr) return false;
    // The value keeps its case; a configuration line's end is no part of it.
    const size_t equals = name.find('=');
    // The position found in the lowered name is applied to the original, so both must have the
    // same length up to the sign. For "--backup=.OLD" the sign is at 8 and the value is ".OLD"; a
    // later '=' belongs to the value.
    const std::string value =
        equals == std::string::npos ? std::string() : option_name(original).substr(equals + 1);
    const int number = from_config_file ? error::bad_config_option : error::bad_option;
    const std::string argument = option_name(original);
    Settings& s = run_state().settings;
    switch (o->option) {
    case Review::report:
        if (value.empty()) abort_with_error(number, argument, "--report= needs the name of the file to write");
        s.report_name = value;
        break;
    case Review::dry_run: s.dry_run = true; break;
    case Review::backup:
        if (equals != std::string::npos && value.empty())
            abort_with_error(number, argument, "--backup= needs a suffix (--backup alone takes ~)");
        // The backup stays beside the output, under its name.
        if (value.find('/') != std::string::npos)
            abort_with_error(number, argument, "a backup suffix cannot hold a /: the backup stays beside the output");
        s.backup = true;
        s.backup_suffix = equals == std::string::npos ? "~" : value;
        break;
    }
    return true;
}

bool is_review_option(const std::string& lowered) { return find_review(option_name(lowered)) != nullptr; }

std::vector<std::string> long_option_names() {
    std::vector<std::string> names = smart_option_names();
    for (const ReviewOption& o : review_options) {
        std::string name = std::string("--") + (o.name + 2);
        if (name.back() == '=') name.pop_back();
        // Both backup rows give "--backup", and only the last name is compared, so rows that
        // differ just by the '=' must stay adjacent. The list already holds --smart, so back() has
        // an element to return.
        if (name != names.back()) names.push_back(name);
    }
    return names;
}
