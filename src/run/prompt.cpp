#include "run/prompt.h"

#include <cstdio>

#include "platform/keyboard.h"

int prompt_key() {
    std::fflush(stdout);
    int key;
    // A resize or a return from Ctrl-Z is no answer: wait on.
    while ((key = platform::keyboard::read_key()) == platform::keyboard::no_key) {
    }
    if (key < 0) return 27;
    if (key == 0) {
        platform::keyboard::poll_key();
    } else if (key >= 0x20 && key <= 0x7E) {
        std::fputc(key, stdout);
    }
    return key;
}
