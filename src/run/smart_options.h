// The long options of the smart mode, on the command line and in
// configuration files.
#pragma once

#include <string>
#include <vector>

// Applies the long option that the lowered argument names exactly (trailing
// line end and blanks aside, as a configuration line has them); false when
// it names none.
bool apply_smart_option(const std::string& lowered);
// Whether it names one, without applying it.
bool is_smart_option(const std::string& lowered);
// Their names as a user writes them: --smart, then each part.
std::vector<std::string> smart_option_names();

// The long options of the review of a run (--report=FILE, --dry-run,
// --backup[=SUFFIX]), the same way: 'original' gives the value its case.
// A value that cannot be used ends the run with error 9 (10 in a
// configuration file), naming the argument.
bool apply_review_option(const std::string& lowered, const std::string& original, bool from_config_file);
bool is_review_option(const std::string& lowered);
// Every long option the reader takes, as a user writes it (without the
// value of one that takes it).
std::vector<std::string> long_option_names();
