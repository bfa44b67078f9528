// The merge of the smart mode (--smart and its parts): descriptions found
// after the name's fields and joined from continuation lines, the nearest
// name searched on both sides of the landing record, the extension
// preferred, the output column fitted to the input.
#pragma once

#include <cstddef>
#include <cstdint>

// merge_comment for a run with any part of the smart mode on.
void smart_merge_comment(int64_t landing = -1);

// --fit-column: reads the input file once and sets the run's output column
// one blank after its longest file entry. Does nothing when the column was
// given or the part is off; the stream is left at its end.
void smart_fit_output_column();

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
void describe(uint32_t offset, Description& out, bool with_extension);

}  // namespace smart
