// --smart's first look at the scan file, before the index is built: a
// sample of its lines tells the columns its entries share, where its names
// stand, how its descriptions follow, how long its names are and whether
// its text is UTF-8.
#pragma once

#include "core/settings.h"
#include "platform/files.h"

// Learns the listing's layout into s.smart and takes from it what the
// options leave open: the name column (unless /fos=) and, with
// --long-names, the key lengths (unless /fli= or /fls=, or with /s). Does
// nothing unless a part that reads the listing is on. The stream is not
// touched; a failed read leaves the layout as it is, for the index's pass
// to report.
void learn_listing(Settings& s, const platform::InputFile& scan);
