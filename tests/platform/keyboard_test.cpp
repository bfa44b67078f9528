#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include <csignal>

#include "platform/keyboard.h"
#include "platform/signals.h"

namespace {

namespace kb = platform::keyboard;

// Standard input replaced by a pipe for the test's lifetime.
class PipedInput {
public:
    PipedInput() {
        saved_ = ::dup(0);
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        writer_ = fds[1];
        kb::reset();
    }
    ~PipedInput() {
        close_writer();
        ::dup2(saved_, 0);
        ::close(saved_);
        kb::reset();
    }
    void type(const std::string& bytes) { EXPECT_EQ(::write(writer_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void close_writer() {
        if (writer_ >= 0) ::close(writer_);
        writer_ = -1;
    }

private:
    int saved_ = -1;
    int writer_ = -1;
};

std::vector<int> keys_of(const std::string& bytes) {
    PipedInput input;
    input.type(bytes);
    input.close_writer();
    std::vector<int> keys;
    for (int k; (k = kb::read_key()) != kb::end_of_input;) keys.push_back(k);
    return keys;
}

TEST(Keyboard, TerminalSequencesArriveAsZeroAndAScanCode) {
    struct Case {
        std::string bytes;
        std::vector<int> keys;
    } cases[] = {
        {"r", {'r'}},
        {"\x1b[A\x1b[B\x1b[C\x1b[D", {0, 0x48, 0, 0x50, 0, 0x4D, 0, 0x4B}},
        {"\x1b[H\x1b[F\x1b[1~\x1b[4~", {0, 0x47, 0, 0x4F, 0, 0x47, 0, 0x4F}},
        {"\x1b[5~\x1b[6~\x1b[2~\x1b[3~", {0, 0x49, 0, 0x51, 0, 0x52, 0, 0x53}},
        {"\x1bOP\x1bOS\x1b[15~\x1b[21~", {0, 0x3B, 0, 0x3E, 0, 0x3F, 0, 0x44}},
        {"\x1b[23~\x1b[24~", {0, 0x85, 0, 0x86}},
        {"\x1b[1;5A", {0, 0x48}},           // with a modifier
        {"\x1b[99~x", {'x'}},               // unknown: swallowed whole
        {"\x1b", {27}},                     // a lone ESC
        {"\x1bq", {27, 'q'}},               // ESC, then an ordinary key
        {"\x1b\x1b[A", {27, 0, 0x48}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(keys_of(c.bytes), c.keys) << testing::PrintToString(c.bytes);
}

TEST(Keyboard, ALoneEscIsToldFromASequenceByAShortWait) {
    PipedInput input;
    input.type("\x1b");
    EXPECT_EQ(kb::read_key(), 27) << "no further byte within the wait, the pipe still open";
    EXPECT_FALSE(kb::key_waiting());
    EXPECT_EQ(kb::poll_key(), kb::no_key);
    input.type("\x1b[A");
    EXPECT_TRUE(kb::key_waiting());
    EXPECT_EQ(kb::poll_key(), 0) << "one byte a call";
    EXPECT_EQ(kb::poll_key(), 0x48);
    input.close_writer();
    EXPECT_EQ(kb::read_key(), kb::end_of_input);
    EXPECT_TRUE(kb::input_ended());
    EXPECT_EQ(kb::poll_key(), kb::no_key) << "an ended input is no key";
}

// A signal that lands just before the wait for a key begins must still end
// (or, for a resize, interrupt) that wait; a lost one left a run hanging at a
// question after Ctrl-C. The alarm turns such a hang into a failure.
TEST(Keyboard, ASignalJustBeforeTheWaitIsNotLost) {
    platform::signals::install();
    PipedInput input;
    ::alarm(10);

    platform::signals::wake();  // what the resize and Ctrl-Z handlers do
    EXPECT_EQ(kb::read_key(), kb::no_key) << "a resize that came first is seen at once";
    input.type("r");
    platform::signals::wake();
    EXPECT_EQ(kb::read_key(), 'r') << "a key waiting beside a resize is not dropped";

    ::raise(SIGINT);
    EXPECT_EQ(kb::read_key(), kb::end_of_input);
    EXPECT_EQ(kb::read_key(), kb::end_of_input) << "and every later wait ends too";
    input.type("x");
    EXPECT_EQ(kb::read_key(), kb::end_of_input) << "a stop outranks a key typed after it";

    ::alarm(0);
    platform::signals::reset();
}

}  // namespace
