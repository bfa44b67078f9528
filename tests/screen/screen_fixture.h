// Helpers for the screen tests: a fresh run with a chosen adapter, a fake
// clock, keys scripted on standard input, and reading cells back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/keyboard.h"
#include "platform/terminal.h"
#include "platform/terminal_detect.h"
#include "run/run_state.h"
#include "screen/adapter.h"
#include "screen/terminal_screen.h"
#include "screen/text_screen.h"
#include "support/test_support.h"

namespace screen_test {

// The clock reads this value.
inline int32_t fake_ticks = 0;
inline int32_t read_fake_ticks() { return fake_ticks; }

// Standard input replaced by a pipe holding the given bytes; with
// end_after the input ends after them, otherwise it stays open.
class ScriptedKeys {
public:
    explicit ScriptedKeys(const std::string& bytes, bool end_after = true) {
        saved_ = ::dup(0);
        int p[2];
        if (::pipe(p) != 0) ADD_FAILURE() << "pipe";
        if (!bytes.empty() && ::write(p[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            ADD_FAILURE() << "write";
        if (end_after)
            ::close(p[1]);
        else
            writer_ = p[1];
        ::dup2(p[0], 0);
        ::close(p[0]);
        platform::keyboard::reset();
    }
    ~ScriptedKeys() {
        ::dup2(saved_, 0);
        ::close(saved_);
        if (writer_ >= 0) ::close(writer_);
        platform::keyboard::reset();
    }
    // More keys, when the input was left open.
    void type(const std::string& bytes) {
        if (writer_ < 0 || ::write(writer_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
            ADD_FAILURE() << "typing";
    }
    // The input ends after what was typed.
    void end() {
        if (writer_ >= 0) ::close(writer_);
        writer_ = -1;
    }
    ScriptedKeys(const ScriptedKeys&) = delete;
    ScriptedKeys& operator=(const ScriptedKeys&) = delete;

private:
    int saved_ = -1;
    int writer_ = -1;
};

// The colour roles detection gives an adapter.
inline void set_roles_for(int adapter) {
    ColourRoles& r = colour_roles();
    if (adapter >= display_ega)
        r = ColourRoles {0x87, 0x8F, 0x80, 0x8E, 0x81};
    else
        r = ColourRoles {};
}

// A fresh run on the given adapter, drawn into the grid only (no terminal)
// unless a sink is given.
inline RunState& fresh_screen_run(int adapter, std::string* sink = nullptr) {
    RunState& rs = test_support::fresh_run();
    platform::terminal::reset();
    if (sink != nullptr) {
        platform::terminal::capture_output(sink);
        platform::terminal::set_detected_class(adapter, false);
    }
    rs.settings.display_type = static_cast<int8_t>(adapter);
    set_roles_for(adapter);
    fake_ticks = 0;
    platform::clock::set_tick_source(read_fake_ticks);
    return rs;
}

inline void end_screen_run() {
    platform::clock::set_tick_source(nullptr);
    platform::terminal::reset();
}

// The characters of n cells from (column, row) on.
inline std::string cells_text(int column, int row, int n) {
    const TextScreen& s = text_screen();
    std::string out;
    for (int i = 0; i < n; ++i) out += static_cast<char>(s.cells[(row - 1) * 80 + (column - 1) + i].character);
    return out;
}

// True when n cells from (column, row) on all have the attribute.
inline ::testing::AssertionResult cells_attribute(int column, int row, int n, uint8_t attribute) {
    const TextScreen& s = text_screen();
    for (int i = 0; i < n; ++i) {
        const Cell& c = s.cells[(row - 1) * 80 + (column - 1) + i];
        if (c.attribute != attribute)
            return ::testing::AssertionFailure() << "cell " << (column + i) << "," << row << " has attribute 0x"
                                                 << std::hex << int(c.attribute) << ", not 0x" << int(attribute);
    }
    return ::testing::AssertionSuccess();
}

}  // namespace screen_test
