#include "run/command_line.h"

#include "core/constants.h"
#include "run/config_file.h"
#include "run/fatal.h"
#include "run/options.h"
#include "run/run_state.h"
#include "screen/help_screen.h"

void finish_settings(Settings& s) {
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

void parse_command_line(int argc, char** argv) {
    if (argc <= 1) show_help_screen();
    Settings& s = run_state().settings;
    // After "--" every argument is a name or a wildcard specification, so
    // that names beginning with '-' can be given.
    bool names_only = false;
    for (int a = 1; a < argc; ++a) {
        const std::string original = argv[a];
        if (names_only || is_path_argument(original)) {
            if (original.find_first_of("*?") != std::string::npos) {
                write_file_list(original);
            } else {
                take_name(original);
            }
            continue;
        }
        if (original == "--") {
            names_only = true;
            continue;
        }
        std::string lowered = lower_option(original);
        if (lowered == "/-help") show_help_screen();
        if (lowered == "/-version") end_program(0);
        if (apply_option(lowered, original, OptionSource::command_line, read_config_file)) continue;
        if (lowered.find_first_of("*?") != std::string::npos) {
            write_file_list(original);
            continue;
        }
        if (!lowered.empty() && lowered[0] == '/') abort_with_error(error::bad_option, lowered);
        take_name(original);
    }
    finish_settings(s);
}
