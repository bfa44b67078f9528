// What the run says on standard error to help where nothing useful came of
// it; standard output keeps every byte it has without these.
#pragma once

struct RunState;

// A question got the end of standard input instead of an answer: says so,
// and what the run changed (nothing, or a file list already written), once.
// line_open: the question's line has not been ended.
void say_unanswered(RunState& rs, bool line_open);

// After a completed run that wrote nothing useful, what to try: the input
// had lines but got no comment, or most comments begin inside a word of
// their scan line (the comment column cuts into the text).
void give_hints(const RunState& rs);
