// What the run says on standard error to help where nothing useful came of
// it; standard output keeps every byte it has without these.
#pragma once

struct RunState;

// A question got the end of standard input instead of an answer: says so,
// and what the run changed (nothing, or a file list already written), once.
// line_open: the question's line has not been ended.
void say_unanswered(RunState& rs, bool line_open);
