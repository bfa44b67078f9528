// The merge of the smart mode (--smart and its parts): descriptions found
// after the name's fields and joined from continuation lines, the nearest
// name searched on both sides of the landing record, the extension
// preferred, the output column fitted to the input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/settings.h"
#include "match/merge.h"
#include "platform/files.h"

// merge_comment for a run with any part of the smart mode on.
void smart_merge_comment(LineMerge& merge, int64_t landing = -1);

// --fit-column: reads the input file once and returns the output column
// (0-based) one blank after its longest file entry; -1 when it has none, was
// stopped, or the column was given or the part is off. The stream is left
// at its end.
int32_t smart_fit_output_column(const Settings& s, platform::InputFile& input);

namespace smart {

// The description of the record whose scan line starts at offset: the text
// of that line (after its name and fields, or from the comment column) and,
// when continuation lines are joined, theirs, one blank between pieces, cut
// to the comment length; with_extension, also the extension of the line's
// name.
struct Description {
    char text[256];  // length characters and a terminator
    size_t length = 0;
    char ext[8];
    size_t ext_length = 0;
};
void describe(const Settings& s, platform::InputFile& scan, uint32_t offset, Description& out, bool with_extension);

}  // namespace smart
