// The long options of the smart mode, on the command line and in
// configuration files.
#pragma once

#include <string>

// Applies the long option that the lowered argument names exactly (trailing
// line end and blanks aside, as a configuration line has them); false when
// it names none.
bool apply_smart_option(const std::string& lowered);
