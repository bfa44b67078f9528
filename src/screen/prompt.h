// The one-key answer to the program's questions.
#pragma once

#include <cstdio>

// Where the questions go: where the user sees them. Standard error when the
// keyboard is a terminal and standard output is not (redirected to a log,
// say), else standard output.
std::FILE* question_stream();

// Reads one key for a prompt: echoed when printable (0x20..0x7E); a
// stopping signal counts as ESC (27), the end of the input is
// key::no_answer; a two-byte key counts as one key. The question and the
// echo go to question_stream().
int prompt_key();

// The answers that stop the run at a question: ESC, "n" or "N" for no, and
// no answer at all.
bool answers_no(int key);
