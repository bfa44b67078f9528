/*
 * Asks for one key and classes it as a no or not, with question and echo on the same stream.
 */
#include "screen/prompt.h"

#include <cstdio>

#include "core/constants.h"
#include "platform/keyboard.h"
#include "platform/terminal_detect.h"

std::FILE* question_stream() {
    return platform::keyboard::is_terminal() && !platform::terminal::output_is_terminal() ? stderr : stdout;
}

int prompt_key() {
    std::FILE* shown = question_stream();
    std::fflush(stdout);
    std::fflush(shown);
    int key;
    // A resize or a return from Ctrl-Z is no answer: wait on.
    while ((key = platform::keyboard::read_key()) == platform::keyboard::no_key) {
    }
    if (key < 0) return platform::keyboard::input_ended() ? key::no_answer : key::escape;
    if (key == 0) {
        // Takes the second byte, which would otherwise answer the next question. The 0 returned
        // for such a key is not a no to answers_no().
        platform::keyboard::poll_key();
    } else if (key >= 0x20 && key <= 0x7E) {
        std::fputc(key, shown);
    }
    return key;
}

bool answers_no(int key) { return key == key::escape || key == key::no_answer || key == 'n' || key == 'N'; }
