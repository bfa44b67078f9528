#include "run/command_line.h"

#include "core/constants.h"
#include "run/config_file.h"
#include "run/fatal.h"
#include "run/options.h"
#include "run/run_state.h"
#include "screen/help_screen.h"

// Call this once, after the last argument: a second call would shift every offset again.
void finish_settings(Settings& s) {
    // Column 1 becomes offset 0; a given 0 becomes -1, which the range below brings back to 0.
    s.input_name_offset = static_cast<int16_t>(s.input_name_offset - 1);
    s.output_comment_offset = static_cast<int16_t>(s.output_comment_offset - 1);
    s.scan_name_offset = static_cast<int16_t>(s.scan_name_offset - 1);
    s.scan_comment_offset = static_cast<int16_t>(s.scan_comment_offset - 1);
    s.fuzzy_threshold = static_cast<int8_t>(force_range(s.fuzzy_threshold, 0, 100));
    s.input_name_offset = force_range(s.input_name_offset, 0, 250);
    s.input_name_length = force_range(s.input_name_length, 1, 250);
    s.output_comment_offset = force_range(s.output_comment_offset, 0, 250);
    s.scan_name_offset = force_range(s.scan_name_offset, 0, 250);
    s.scan_name_length = force_range(s.scan_name_length, 1, 250);
    s.scan_comment_offset = force_range(s.scan_comment_offset, 0, 250);
    s.comment_length = force_range(s.comment_length, 1, 250);
    // Tab stops need a width the expansion can use.
    s.tab_width = static_cast<int8_t>(force_range(s.tab_width, 1, 127));
}

namespace {

// What an argument of the command line is to the parser.
enum class Kind { end_of_names_only, wildcard, name, help, version, option, bad_option };

// names_only: after "--", every argument is a name or a wildcard
// specification, so that names beginning with '-' can be given.
Kind kind_of(const std::string& original, bool names_only) {
    if (names_only || is_path_argument(original))
        return original.find_first_of("*?") != std::string::npos ? Kind::wildcard : Kind::name;
    if (original == "--") return Kind::end_of_names_only;
    const std::string lowered = lower_option(original);
    if (lowered == "/-help") return Kind::help;
    if (lowered == "/-version") return Kind::version;
    switch (option_kind(lowered, OptionSource::command_line)) {
    case OptionKind::help: return Kind::help;
    case OptionKind::other: return Kind::option;
    case OptionKind::none: break;
    }
    if (lowered.find_first_of("*?") != std::string::npos) return Kind::wildcard;
    if (!lowered.empty() && lowered[0] == '/') return Kind::bad_option;
    return Kind::name;
}

// A name that no slot is left for: more names than the three, most likely
// a wildcard the shell expanded, whose files would be taken for the scan
// and output files.
[[noreturn]] void name_without_slot(const std::string& name) {
    abort_with_error(error::bad_option, name,
                     "more than three names were given (input, scan and output file); a wildcard specification must "
                     "be quoted ('*.ZIP') for the shell to leave it to jex");
}

// The names of the command line in the slots the parser gives them, before
// anything is read, written or asked: a name that finds no slot ends the
// run here. A wildcard specification takes the input slot. The parse ends
// at the help, --version and a wrong option, and never reaches what follows
// them.
void check_name_slots(int argc, char** argv) {
    bool names_only = false;
    bool input_taken = false;
    int later_names = 0;  // the scan file's, then the output file's
    for (int a = 1; a < argc; ++a) {
        const std::string original = argv[a];
        switch (kind_of(original, names_only)) {
        case Kind::end_of_names_only: names_only = true; break;
        case Kind::wildcard: input_taken = true; break;
        case Kind::name:
            if (!input_taken)
                input_taken = true;
            else if (++later_names > 2)
                name_without_slot(original);
            break;
        case Kind::option: break;
        case Kind::help:
        case Kind::version:
        case Kind::bad_option: return;
        }
    }
}

}  // namespace

void parse_command_line(int argc, char** argv) {
    if (argc <= 1) show_help_screen(run_state().settings.display_type);
    check_name_slots(argc, argv);
    bool names_only = false;
    for (int a = 1; a < argc; ++a) {
        const std::string original = argv[a];
        switch (kind_of(original, names_only)) {
        case Kind::end_of_names_only: names_only = true; break;
        case Kind::wildcard: write_file_list(original); break;
        // A configuration file may have taken the slots meanwhile.
        case Kind::name:
            if (!take_name(original)) name_without_slot(original);
            break;
        case Kind::help: show_help_screen(run_state().settings.display_type);
        case Kind::version: end_program(0);
        case Kind::option:
            apply_option(lower_option(original), original, OptionSource::command_line, read_config_file);
            break;
        case Kind::bad_option: abort_with_error(error::bad_option, lower_option(original));
        }
    }
    finish_settings(run_state().settings);
}
