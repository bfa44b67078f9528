// The one-key answer to the program's questions.
#pragma once

// Reads one key for a prompt: echoed when printable (0x20..0x7E); the end of
// the input (or a stopping signal) counts as ESC (27); a two-byte key counts
// as one key.
int prompt_key();
