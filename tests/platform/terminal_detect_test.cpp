/*
 * Checks how the program judges its terminal: which adapter class a set of facts leads to, how
 * many colours a compiled terminal description declares, and whether the locale means UTF-8. The
 * class tests pass their facts in directly, so they need no real terminal. The description tests
 * build the bytes themselves, put them in a temporary folder under t/testterm and point the search
 * variables there before asking for the colours by name. Environment variables and the fault hook
 * belong to the whole process, so each test sets the ones it depends on before its first lookup.
 */
#include "platform/terminal_detect.h"

#include <gtest/gtest.h>

#include <clocale>
#include <functional>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/system_calls.h"
#include "support/test_support.h"

namespace term = platform::terminal;
using test_support::ScopedEnv;
using namespace platform::terminal;  // the adapter classes

namespace {

// ------------------------------------------------------------ adapter class

TEST(TerminalClassTest, FollowsTheEnvironmentAndTheTerminal) {
    struct Case {
        const char* what;
        term::Facts facts;
        int expected;
    };
    // Facts are listed as: is a terminal, columns, rows, TERM, NO_COLOR, forced class, colours.
    // Each row changes little from a plain 80 by 25 xterm, so a failure points at one rule. The
    // limits are tested just below: 79 columns or 24 rows give minimal, while 0 by 0 counts as
    // unknown and passes. A recognised forced class outranks the rest, even on a pipe. The unknown
    // one is paired with 8 colours, so that cga shows the colour count decided.
    const Case cases[] = {
        {"not a terminal", {false, 80, 25, "xterm", nullptr, nullptr, 256}, adapter_minimal},
        {"TERM unset", {true, 80, 25, nullptr, nullptr, nullptr, 256}, adapter_minimal},
        {"TERM dumb", {true, 80, 25, "dumb", nullptr, nullptr, 256}, adapter_minimal},
        {"too narrow", {true, 79, 25, "xterm", nullptr, nullptr, 256}, adapter_minimal},
        {"too short", {true, 80, 24, "xterm", nullptr, nullptr, 256}, adapter_minimal},
        {"size unknown", {true, 0, 0, "xterm", nullptr, nullptr, 256}, adapter_vga},
        {"larger", {true, 200, 60, "xterm", nullptr, nullptr, 256}, adapter_vga},
        {"NO_COLOR", {true, 80, 25, "xterm", "1", nullptr, 256}, adapter_mono},
        {"NO_COLOR empty", {true, 80, 25, "xterm", "", nullptr, 256}, adapter_vga},
        {"16 colours", {true, 80, 25, "xterm", nullptr, nullptr, 16}, adapter_vga},
        {"8 colours", {true, 80, 25, "xterm", nullptr, nullptr, 8}, adapter_cga},
        {"no colours", {true, 80, 25, "vt100", nullptr, nullptr, 0}, adapter_mono},
        {"forced vga on a pipe", {false, 0, 0, nullptr, nullptr, "vga", -1}, adapter_vga},
        {"forced minimal", {true, 80, 25, "xterm", nullptr, "minimal", 256}, adapter_minimal},
        {"forced mono", {true, 80, 25, "xterm", nullptr, "mono", 256}, adapter_mono},
        {"forced cga, any case", {true, 80, 25, "xterm", nullptr, "CGA", 256}, adapter_cga},
        {"forced ega over NO_COLOR", {true, 80, 25, "xterm", "1", "ega", 256}, adapter_ega},
        {"unknown forced value ignored", {true, 80, 25, "xterm", nullptr, "hercules", 8}, adapter_cga},
    };
    for (const Case& c : cases) EXPECT_EQ(term::classify(c.facts), c.expected) << c.what;
}

// A compiled terminal description with the given number of colours
// (negative: none), in the legacy or the 32-bit number format.
std::string description(int colours, bool wide_numbers) {
    std::string b;
    // Numbers are stored low byte first whatever the host's order: 0432 is 0x011A and goes out as
    // 1A 01.
    auto le16 = [&](int v) {
        b += static_cast<char>(v & 0xFF);
        b += static_cast<char>(v >> 8 & 0xFF);
    };
    const std::string names = "testterm|a terminal for tests";
    const int booleans = 3;  // odd, so the numbers start after a pad byte
    // The colour count sits in slot 13, so 15 numbers reach it. With 5 the table ends before that
    // slot, which is how a description without colours is made.
    const int numbers = colours < 0 ? 5 : 15;
    le16(wide_numbers ? 01036 : 0432);
    // The length in the header includes the zero byte written after the names.
    le16(static_cast<int>(names.size()) + 1);
    le16(booleans);
    le16(numbers);
    // No string offsets and an empty string table: the file ends with its numbers.
    le16(0);
    le16(0);
    b += names;
    b += '\0';
    b.append(booleans, '\1');
    // The numbers must start at an even offset. Here 12 header bytes, 30 of names and 3 booleans
    // make 45, so one pad byte moves them to 46.
    if (b.size() % 2) b += '\0';
    for (int i = 0; i < numbers; ++i) {
        // The other slots hold -1, the mark of an absent number, which becomes FF FF in the 16-bit
        // format.
        int v = i == 13 ? colours : -1;
        if (wide_numbers) {
            // Four bytes, low one first. The cast to unsigned keeps the shifts of -1 well defined,
            // giving four FF bytes.
            for (int k = 0; k < 4; ++k) b += static_cast<char>(static_cast<uint32_t>(v) >> (8 * k) & 0xFF);
        } else {
            le16(v & 0xFFFF);
        }
    }
    return b;
}


TEST(TerminalClassTest, ReadsColoursFromTheTerminalDescription) {
    test_support::TempDir dir;
    ScopedEnv terminfo("TERMINFO", dir.path().c_str());
    ScopedEnv dirs("TERMINFO_DIRS", dir.path().c_str());
    ScopedEnv home("HOME", dir.path().c_str());
    // Entries are filed in a subfolder named after the first letter of the terminal's name, hence
    // t for testterm.
    std::string sub = dir.file("t");
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    struct Case {
        int colours;
        bool wide;
        int expected;
    };
    // 16777216 needs the wide format, since its low 16 bits are all zero. A readable description
    // without colours gives 0, distinct from the -1 for no description at all.
    for (const Case& c : {Case {8, false, 8}, Case {256, false, 256}, Case {16777216, true, 16777216},
                          Case {-1, false, 0}, Case {-1, true, 0}}) {
        // The same entry is overwritten for each case, so an answer remembered by name would fail
        // here.
        test_support::write_file(sub + "/testterm", description(c.colours, c.wide));
        EXPECT_EQ(term::terminfo_colours("testterm"), c.expected) << c.colours << (c.wide ? " wide" : "");
    }
    test_support::write_file(sub + "/testterm", "not a description");
    EXPECT_EQ(term::terminfo_colours("testterm"), -1);
    EXPECT_EQ(term::terminfo_colours("jex-no-such-terminal"), -1);
    EXPECT_EQ(term::terminfo_colours("../t/testterm"), -1);
    EXPECT_EQ(term::terminfo_colours(""), -1);
    EXPECT_EQ(term::terminfo_colours(nullptr), -1);
}

// Only a regular file of a description's size is read: a directory (TERM=.
// finds one), a fifo nobody writes, an endless device or a huge file is no
// description, at once and without an exception.
TEST(TerminalClassTest, WhatCannotBeADescriptionIsNone) {
    test_support::TempDir dir;
    ScopedEnv terminfo("TERMINFO", dir.path().c_str());
    ScopedEnv dirs("TERMINFO_DIRS", dir.path().c_str());
    ScopedEnv home("HOME", dir.path().c_str());
    const std::string sub = dir.file("t");
    ASSERT_EQ(::mkdir(sub.c_str(), 0700), 0);
    const std::string entry = sub + "/testterm";
    struct Case {
        const char* what;
        // ASSERT_ needs a function returning void, and a failure in it leaves only the lambda, not
        // the test.
        std::function<void()> make;
    } cases[] = {
        {"a directory", [&] { ASSERT_EQ(::mkdir(entry.c_str(), 0700), 0); }},
        {"a fifo", [&] { ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0); }},
        {"a link to an endless device", [&] { ASSERT_EQ(::symlink("/dev/zero", entry.c_str()), 0); }},
        {"a description padded to a megabyte",
         [&] { test_support::write_file(entry, description(256, false) + std::string(1 << 20, '\0')); }},
    };
    for (const Case& c : cases) {
        // Each case needs the entry's place free. Of the two removals after the checks, rmdir
        // takes the directory and unlink the other kinds.
        c.make();
        EXPECT_EQ(term::terminfo_colours("testterm"), -1) << c.what;
        EXPECT_EQ(term::terminfo_line_drawing("testterm").enter, "") << c.what;
        ::rmdir(entry.c_str());
        ::unlink(entry.c_str());
    }
    // Where TERM=. leads: a folder of every place searched.
    EXPECT_EQ(term::terminfo_colours("."), -1);
    // A description of its own size is still read.
    test_support::write_file(entry, description(256, false));
    // The same bytes without the padding give 256, so it was the size that ruled out the padded
    // one.
    EXPECT_EQ(term::terminfo_colours("testterm"), 256);
}

// A description that cannot be read is passed over as a missing one, and
// the search goes on to the next place; a fifo at its place gives nothing,
// at once.
TEST(TerminalClassTest, AnUnreadableDescriptionIsPassedOver) {
    test_support::TempDir dir;
    const std::string first = dir.file("first");
    const std::string next = dir.file("next");
    ScopedEnv terminfo("TERMINFO", first.c_str());
    ScopedEnv dirs("TERMINFO_DIRS", next.c_str());
    ScopedEnv home("HOME", dir.path().c_str());
    for (const std::string& d : {first, next}) {
        ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
        ASSERT_EQ(::mkdir((d + "/t").c_str(), 0700), 0);
    }
    // Different counts show which folder answered: 16 is the first, 8 the next.
    test_support::write_file(first + "/t/testterm", description(16, false));
    test_support::write_file(next + "/t/testterm", description(8, false));
    using platform::faults::Call;
    platform::faults::reset();
    // Only the first read fails, so the lookup loses the first folder's file and can still read
    // the next one. After the reset the first folder answers again with 16.
    platform::faults::make_fail(Call::read, 1, EIO);
    EXPECT_EQ(term::terminfo_colours("testterm"), 8);
    platform::faults::reset();
    EXPECT_EQ(term::terminfo_colours("testterm"), 16);
    ASSERT_EQ(::unlink((first + "/t/testterm").c_str()), 0);
    ASSERT_EQ(::mkfifo((first + "/t/testterm").c_str(), 0600), 0);
    EXPECT_EQ(term::terminfo_colours("testterm"), 8);
}

TEST(TerminalCharsetTest, TheLocaleDecidesUtf8) {
    struct Case {
        const char* lc_all;
        bool utf8;
    } cases[] = {
        {"C", false},
        {"POSIX", false},
        {"C.UTF-8", true},
        {"xx_YY.UTF-8", true},       // not installed: the name tells
        {"xx_YY.utf8", true},
        {"xx_YY.ISO-8859-1", false},
    };
    // LC_ALL outranks LC_CTYPE and LANG, so setting it alone decides the case. Calling setlocale
    // with a null locale only asks for the current one, which would expose a locale left switched
    // by the check.
    for (const Case& c : cases) {
        ScopedEnv lc_all("LC_ALL", c.lc_all);
        EXPECT_EQ(term::locale_is_utf8(), c.utf8) << c.lc_all;
        EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C") << "the program keeps the C locale";
    }
}

}  // namespace
