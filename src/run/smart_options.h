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
