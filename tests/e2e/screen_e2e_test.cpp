// The full-screen display in a real terminal: tmux at 80 x 25, on a socket
// of its own, its server killed at the end of every case.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <sys/types.h>
#include <unistd.h>

#include "run/smart_options.h"
#include "screen/help_screen.h"
#include "support/test_support.h"

namespace {

using test_support::exists;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

std::string fixture(const std::string& name) { return read_file(std::string(JEX_FIXTURES) + "/" + name); }

bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// Wraps a string in single quotes for the shell. A quote inside closes the quoted part, adds an
// escaped quote and opens a new one, so it's becomes 'it'\''s'. This can be nested: a command that
// already holds quoted paths can be quoted again as a whole.
std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Polls every 20 ms, at most 1000 times for the default 20000, then tests once more so that a
// change during the last sleep still counts. Only the sleeps are added up, so a slow condition,
// such as one that starts tmux each time, makes the real wait longer than timeout_ms.
bool wait_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    for (int waited = 0; waited < timeout_ms; waited += 20) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// One tmux server for one case; its socket lives in the case's directory.
class Tmux {
public:
    // The process id keeps test programs running side by side apart, and the static counter keeps
    // the cases within one process apart: the first two in process 1234 get jexscreen1234_1 and
    // jexscreen1234_2.
    explicit Tmux(const std::string& dir) : dir_(dir) {
        static int counter = 0;
        socket_ = "jexscreen" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    }
    // Killing the server also ends the pane, whose shell would otherwise sit in its long sleep.
    // Copying is deleted because a copy's destructor would kill the server that the first object
    // still uses.
    ~Tmux() { run("kill-server"); }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Returns what std::system gives, a wait status and not a plain exit code, so callers may only
    // compare it with 0.
    int run(const std::string& args) const { return std::system((prefix() + args + " >/dev/null 2>&1").c_str()); }

    std::string output(const std::string& args) const {
        return test_support::command_output(prefix() + args + " 2>/dev/null");
    }

    // The command is quoted to pass through the outer shell as one argument; tmux then hands it to
    // a shell in the pane. The session is detached (-d), so the tests need no terminal of their
    // own, and the size has to be given here.
    bool start(const std::string& command) const {
        return run("new-session -d -x 80 -y 25 -s t " + quoted(command)) == 0;
    }
    std::string screen() const { return output("capture-pane -p -t t"); }
    // The quotes keep the outer shell from reading # and the space in a format. tmux ends its
    // answer with a newline, which is why the expected values have one too.
    std::string format(const std::string& f) const { return output("display-message -p -t t " + quoted(f)); }
    void keys(const std::string& k) const { run("send-keys -t t " + k); }

private:
    // -f /dev/null keeps the user's own tmux settings out of the result, and -u makes tmux treat
    // the terminal as UTF-8, which the box characters need.
    std::string prefix() const { return "TMUX_TMPDIR=" + quoted(dir_) + " tmux -u -L " + socket_ + " -f /dev/null "; }
    std::string dir_;
    std::string socket_;
};

class ScreenE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no case uses the tmux pointer while
        // it is still null.
        if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
        tmux = std::make_unique<Tmux>(dir.path());
    }

    // The shell command for the pane: jex in the case's directory, then its
    // status and the terminal's modes written down, then a pause so the
    // pane stays to be looked at. The modes are written under another name
    // and renamed: the test takes the name's coming as the end, and read
    // at once a file the shell had only created was empty.
    std::string command(const std::string& args, const std::string& env = "") const {
        return "cd " + quoted(dir.path()) + " && env -u NO_COLOR -u COLORTERM -u JEX_DISPLAY TERM=xterm-256color LC_ALL=C.UTF-8 " + env +
               " " + JEX_BINARY + " " + args + "; echo $? > status.txt; stty -a > stty.part && mv stty.part stty.txt; sleep 600";
    }

    // stty.txt is opened only after the echo into status.txt has ended, so once this is true
    // status() has a value to read.
    bool finished() const { return exists(dir.file("stty.txt")); }
    int status() const { return std::atoi(read_file(dir.file("status.txt")).c_str()); }

    // After every case: the normal screen, the cursor shown, the input mode
    // back to canonical with echo.
    void expect_terminal_restored() const {
        // Reads as alternate screen off, cursor visible.
        EXPECT_EQ(tmux->format("#{alternate_on} #{cursor_flag}"), "0 1\n");
        const std::string stty = read_file(dir.file("stty.txt"));
        // stty prints a mode that is off with a minus, as in -icanon, so the leading space matches
        // only the mode that is on. For echo the trailing space also rules out longer names such
        // as echoe and echok.
        EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
        EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
    }

    TempDir dir;
    // Declared after dir and so destroyed before it: the server is killed while the directory with
    // its socket still exists.
    std::unique_ptr<Tmux> tmux;
};

TEST_F(ScreenE2eTest, RunShowsTheMainScreenAndTheCompletionBoxUntilAKey) {
    write_file(dir.file("myfiles.txt"), fixture("worked_input.txt"));
    write_file(dir.file("bbs.lst"), fixture("worked_scan.lst"));
    // The scan file is given without its extension; the screen must then show it as bbs.lst.
    ASSERT_TRUE(tmux->start(command("myfiles.txt bbs out.txt")));
    ASSERT_TRUE(wait_until([&] { return tmux->screen().find("File Processing Complete") != std::string::npos; }))
        << tmux->screen();
    const std::string shown = tmux->screen();
    for (const char* text : {"Information", "Statistics", "Input File: myfiles.txt", "Scan File: bbs.lst",
                             "Output File: out.txt", "Exact Matches: 2", "Fuzzy Matches: 1", "Lines Analyzed: 3",
                             "Success: 100%", "Generating Output..", "ORCHARD  ZIP", "DONE", "JEX: Brindlemar v1.0"})
        EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
    // While the box is up the program is on the alternate screen with the cursor hidden, the
    // reverse of what expect_terminal_restored asks for.
    EXPECT_EQ(tmux->format("#{alternate_on} #{cursor_flag}"), "1 0\n");
    EXPECT_FALSE(finished());  // the box waits for a key

    tmux->keys("x");
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    EXPECT_EQ(status(), 0);
    expect_terminal_restored();
    // The terminal's own content is back: the banner printed before the run.
    EXPECT_NE(tmux->screen().find("JEX: Brindlemar v1.0"), std::string::npos);
    // Statistics belongs to the alternate screen, so finding it now would mean the full-screen
    // display had spilled onto the normal one.
    EXPECT_EQ(tmux->screen().find("Statistics"), std::string::npos);

    // The same output as a minimal run of the same files.
    TempDir plain;
    write_file(plain.file("myfiles.txt"), fixture("worked_input.txt"));
    write_file(plain.file("bbs.lst"), fixture("worked_scan.lst"));
    test_support::RunResult minimal =
        test_support::run_program(JEX_BINARY, {"/m", "myfiles.txt", "bbs", "out.txt"}, plain.path());
    ASSERT_EQ(minimal.status, 0) << minimal.out;
    EXPECT_EQ(read_file(dir.file("out.txt")), read_file(plain.file("out.txt")));
    EXPECT_FALSE(exists(dir.file("jextemp.$$$")));
}

// --dry-run on the full screen: no question, the completion box as usual,
// and afterwards every file as it was but the report.
TEST_F(ScreenE2eTest, ADryRunShowsTheCompletionBoxAndReplacesNothing) {
    write_file(dir.file("myfiles.txt"), fixture("worked_input.txt"));
    write_file(dir.file("bbs.lst"), fixture("worked_scan.lst"));
    write_file(dir.file("out.txt"), "the old output\r\n");
    ASSERT_TRUE(tmux->start(command("myfiles.txt bbs out.txt --dry-run --backup --report=r.tsv 2> err.txt")));
    ASSERT_TRUE(wait_until([&] { return tmux->screen().find("File Processing Complete") != std::string::npos; }))
        << tmux->screen();
    const std::string shown = tmux->screen();
    for (const char* text : {"Exact Matches: 2", "Fuzzy Matches: 1", "Lines Analyzed: 3", "DONE"})
        EXPECT_NE(shown.find(text), std::string::npos) << text << "\n" << shown;
    EXPECT_EQ(shown.find("Replace"), std::string::npos) << shown;
    tmux->keys("x");
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    EXPECT_EQ(status(), 0);
    expect_terminal_restored();
    EXPECT_EQ(read_file(dir.file("out.txt")), "the old output\r\n");
    EXPECT_EQ(read_file(dir.file("myfiles.txt")), fixture("worked_input.txt"));
    EXPECT_EQ(read_file(dir.file("bbs.lst")), fixture("worked_scan.lst"));
    EXPECT_NE(read_file(dir.file("r.tsv")).find("\texact\n"), std::string::npos);
    EXPECT_NE(read_file(dir.file("err.txt")).find("nothing was replaced"), std::string::npos);
    for (const char* gone : {"jextemp.$$$", "jexrep.$$$", "out.txt~"}) EXPECT_FALSE(exists(dir.file(gone))) << gone;
}

TEST_F(ScreenE2eTest, TheTerminalsColoursFollowTheAttributes) {
    write_file(dir.file("myfiles.txt"), fixture("worked_input.txt"));
    write_file(dir.file("bbs.lst"), fixture("worked_scan.lst"));
    ASSERT_TRUE(tmux->start(command("myfiles.txt bbs out.txt", "JEX_DISPLAY=vga")));
    ASSERT_TRUE(wait_until([&] { return tmux->screen().find("DONE") != std::string::npos; }));
    // The top band is black on light grey (attribute 0x70), the box body
    // too, and the DONE button black on green (0x20): tmux sends only what
    // changes from one cell to the next.
    const std::string coloured = tmux->output("capture-pane -p -e -t t");
    // rfind with position 0 tests whether the capture begins with this text. In 0x70 the high
    // digit 7 is the background (47) and the low digit 0 the foreground (30); the three bytes
    // after them are the upper half block.
    EXPECT_EQ(coloured.rfind("\x1b[30m\x1b[47m\xE2\x96\x80", 0), 0u) << coloured;
    EXPECT_NE(coloured.find("\x1b[30m\x1b[47m                              \xE2\x96\x88"), std::string::npos) << coloured;
    // Only the background code 42 comes before DONE because black is already the foreground. The
    // button is 12 cells wide, and the lower half block after it is dark grey (90) on light grey.
    EXPECT_NE(coloured.find("\x1b[42m    DONE    \x1b[90m\x1b[47m\xE2\x96\x84"), std::string::npos) << coloured;
    tmux->keys("Enter");
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    EXPECT_EQ(status(), 0);
    expect_terminal_restored();
}

TEST_F(ScreenE2eTest, EscDuringALargeRunLeavesTheOutputFileUntouched) {
    // A listing large enough that the run is still going when ESC comes.
    std::string scan, input;
    scan.reserve(40u << 20);
    char line[96];
    // The scan file gets 800000 names in rising order, the input every odd one in falling order: i
    // = 0 gives F0799999 and i = 799998 gives F0000001. So all 400000 input names occur in the
    // listing, and the first one only on its last line.
    for (int i = 0; i < 800000; ++i) {
        std::snprintf(line, sizeof line, "F%07d.ZIP                        Description of file %d\r\n", i, i);
        scan += line;
        if (i % 2 == 0) {
            std::snprintf(line, sizeof line, "F%07d ZIP     1234 01-01-91\r\n", 799999 - i);
            input += line;
        }
    }
    write_file(dir.file("big.lst"), scan);
    write_file(dir.file("input.txt"), input);
    write_file(dir.file("out.txt"), "the old output\r\n");
    ASSERT_TRUE(tmux->start(command("input.txt big.lst out.txt")));
    // The question appears because out.txt already exists. Answering r lets the run start, so the
    // old text found at the end shows that an aborted run does not replace the file even after
    // consent.
    ASSERT_TRUE(wait_until([&] { return tmux->screen().find("[R]eplace it or [ESC] Abort?") != std::string::npos; }));
    tmux->keys("r");
    // ESC may only be sent once the main screen is up; sent earlier, it would answer the question
    // instead of interrupting the run.
    ASSERT_TRUE(wait_until([&] { return tmux->screen().find("Statistics") != std::string::npos; }, 20000));
    tmux->keys("Escape");
    ASSERT_TRUE(wait_until([&] { return finished(); }, 60000));
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(read_file(dir.file("out.txt")), "the old output\r\n");
    EXPECT_FALSE(exists(dir.file("jextemp.$$$")));
    expect_terminal_restored();
}

TEST_F(ScreenE2eTest, JexAloneShowsTheHelpPages) {
    ASSERT_TRUE(tmux->start(command("")));
    ASSERT_TRUE(wait_until([&] { return tmux->screen().find("More...") != std::string::npos; }));
    std::string page = tmux->screen();
    EXPECT_NE(page.find("Usage:"), std::string::npos) << page;
    EXPECT_NE(page.find("/F=#           Fuzzy match minumum threshold % {75}"), std::string::npos) << page;
    // The help pages stay on the normal screen, with only the cursor hidden. That is why the last
    // page can still be read after the program ends.
    EXPECT_EQ(tmux->format("#{alternate_on} #{cursor_flag}"), "0 0\n");
    // tmux sends a cursor key as several bytes beginning with ESC. The program must take them as
    // one key: neither as a lone ESC, which ends the help, nor as several keys, which would skip
    // pages.
    tmux->keys("Down");
    ASSERT_TRUE(wait_until([&] { return tmux->screen().find("Filetypes:") != std::string::npos; }));
    EXPECT_NE(tmux->screen().find("A .LST extension is assumed if none is specified."), std::string::npos);
    EXPECT_FALSE(finished());  // the second byte of the cursor key did not turn page 2
    tmux->keys("x");
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    EXPECT_EQ(status(), 0);
    // The last page stays on the screen, in its closed box.
    page = tmux->screen();
    EXPECT_NE(page.find("Examples:"), std::string::npos) << page;
    EXPECT_NE(page.find("JEX MYFILES.TXT BBSFILES.LST /IF /F=50 /COS=30"), std::string::npos) << page;
    EXPECT_NE(page.find("\xE2\x94\x94\xE2\x94\x80"), std::string::npos) << page;  // the box's corner
    EXPECT_EQ(page.find("More..."), std::string::npos) << page;
    expect_terminal_restored();
}

// The counterpart of the cursor key case: an ESC with nothing after it ends the help, leaving the
// first page on the screen without its More... prompt.
TEST_F(ScreenE2eTest, EscOnTheFirstHelpPageEndsAtOnce) {
    ASSERT_TRUE(tmux->start(command("/?")));
    ASSERT_TRUE(wait_until([&] { return tmux->screen().find("More...") != std::string::npos; }));
    tmux->keys("Escape");
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    EXPECT_EQ(status(), 0);
    const std::string page = tmux->screen();
    EXPECT_NE(page.find("Options:"), std::string::npos) << page;
    EXPECT_EQ(page.find("More..."), std::string::npos) << page;
    expect_terminal_restored();
}

TEST_F(ScreenE2eTest, AFatalErrorRestoresTheTerminalBeforeItsMessage) {
    write_file(dir.file("myfiles.txt"), fixture("worked_input.txt"));
    write_file(dir.file("bbs.lst"), fixture("worked_scan.lst"));
    // The test never creates nodir, so the output file cannot be created. No key is sent: the
    // program has to end by itself.
    ASSERT_TRUE(tmux->start(command("myfiles.txt bbs.lst nodir/out.txt")));
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    // The exit status is one less than the number in the message: 5 for error 6 here, and in the
    // cases below 10 for error 11 and 1 for error 2.
    EXPECT_EQ(status(), 5);
    const std::string shown = tmux->screen();
    EXPECT_NE(shown.find("JEX Error #6: Cannot create output file: nodir/out.txt"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Statistics"), std::string::npos) << shown;
    expect_terminal_restored();
}

// The scan file cut short during the main loop: the terminal as a real one
// shows it afterwards is the normal screen with the error 11 message.
TEST_F(ScreenE2eTest, AScanFileCutShortDuringTheRunGivesError11OnTheNormalScreen) {
    test_support::write_long_job(dir.file("big.lst"), dir.file("input.txt"));
    ASSERT_TRUE(tmux->start(command("input.txt big.lst out.txt")));
    // The file may be cut only once the main loop is reading it; cut before that, it would simply
    // be a short scan file.
    ASSERT_TRUE(wait_until([&] { return tmux->screen().find("Searching") != std::string::npos; })) << tmux->screen();
    ASSERT_EQ(::truncate(dir.file("big.lst").c_str(), 1000), 0);
    ASSERT_TRUE(wait_until([&] { return finished(); }, 60000));
    // A status of 0 means the run won the race against the cut. This check stops the case with
    // that reason before the next one can report a wrong error code.
    ASSERT_NE(status(), 0) << "the main loop ended before the file was cut";
    EXPECT_EQ(status(), 10);
    const std::string shown = tmux->screen();
    // The spelling is the program's own, and the text has to match it exactly.
    EXPECT_NE(shown.find("JEX Error #11: Disk read/write faliure: big.lst"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Statistics"), std::string::npos) << shown;
    EXPECT_FALSE(exists(dir.file("out.txt")));
    expect_terminal_restored();
}

// Memory that runs out in the main loop (an input line that --smart holds
// whole, larger than the address space left): error 2 on the normal screen,
// the terminal given back.
TEST_F(ScreenE2eTest, MemoryRunningOutDuringTheRunGivesError2OnTheNormalScreen) {
    if (!test_support::address_space_limits_work) GTEST_SKIP() << "the sanitizers need more address space";
    write_file(dir.file("bbs.lst"), fixture("worked_scan.lst"));
    // A line of 64 MB after the entries: blanks (a file with a zero byte in
    // its first 64 KiB is no text), then a hole.
    write_file(dir.file("myfiles.txt"), fixture("worked_input.txt") + std::string(64 * 1024, ' '));
    ASSERT_EQ(::truncate(dir.file("myfiles.txt").c_str(), 64 << 20), 0);
    write_file(dir.file("out.txt"), "the old output\r\n");
    ASSERT_TRUE(tmux->start("ulimit -v 49152 && " + command("--smart myfiles.txt bbs.lst out.txt")));
    ASSERT_TRUE(wait_until([&] { return tmux->screen().find("[R]eplace it or [ESC] Abort?") != std::string::npos; }));
    tmux->keys("r");
    ASSERT_TRUE(wait_until([&] { return finished(); }, 60000));
    EXPECT_EQ(status(), 1);
    const std::string shown = tmux->screen();
    EXPECT_NE(shown.find("JEX Error #2: Insufficient core/expanded memory"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Statistics"), std::string::npos) << shown;
    EXPECT_EQ(read_file(dir.file("out.txt")), "the old output\r\n");
    expect_terminal_restored();
}

TEST_F(ScreenE2eTest, AResizeWhileTheBoxWaitsRepaintsAndKeepsWaiting) {
    write_file(dir.file("myfiles.txt"), fixture("worked_input.txt"));
    write_file(dir.file("bbs.lst"), fixture("worked_scan.lst"));
    ASSERT_TRUE(tmux->start(command("myfiles.txt bbs.lst out.txt")));
    ASSERT_TRUE(wait_until([&] { return tmux->screen().find("DONE") != std::string::npos; }));
    tmux->run("resize-window -t t -x 60 -y 20");
    // The pause gives the program time to notice the small size; without it, the two changes could
    // reach it as one, with the size it already had.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tmux->run("resize-window -t t -x 80 -y 25");
    // Both texts are looked for in one capture, so the main screen and the box must be there
    // together and not in turn.
    ASSERT_TRUE(wait_until([&] {
        const std::string s = tmux->screen();
        return s.find("Statistics") != std::string::npos && s.find("DONE") != std::string::npos;
    })) << tmux->screen();
    // A resize must not count as the key the box is waiting for.
    EXPECT_FALSE(finished());
    tmux->keys("x");
    ASSERT_TRUE(wait_until([&] { return finished(); }));
    EXPECT_EQ(status(), 0);
    expect_terminal_restored();
}

// Piped, the help names what the pages leave out: every long option the
// option reader takes and every variable of the environment jex reads (its
// own, found in the sources), one line each, and where to read more.
TEST(ScreenPlainE2eTest, HelpPipedNamesTheLongOptionsAndTheEnvironment) {
    TempDir dir;
    test_support::RunResult r = test_support::run_program(JEX_BINARY, {"--help"}, dir.path(), "", {"JEX_DISPLAY="});
    EXPECT_EQ(r.status, 0);
    const std::string pages = plain_help_text();
    ASSERT_EQ(r.out.substr(0, 22 + pages.size()), "JEX: Brindlemar v1.0\n\n" + pages);
    const std::string beyond = r.out.substr(22 + pages.size());
    std::vector<std::string> names = long_option_names();
    names.insert(names.end(), {"--version", "--help", "--", "NO_COLOR"});
    const std::regex variable("\"(JEX_[A-Z_]+)\"");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(JEX_SOURCES)) {
        const std::string source = read_file(entry.path().string());
        for (std::sregex_iterator m(source.begin(), source.end(), variable), end; m != end; ++m)
            names.push_back((*m)[1]);
    }
    ASSERT_NE(std::find(names.begin(), names.end(), "JEX_THREADS"), names.end()) << "the sources were read";
    for (const std::string& name : names) {
        const std::string line = "\n        " + name;
        const size_t at = beyond.find(line + " ") != std::string::npos ? beyond.find(line + " ") : beyond.find(line + "=");
        EXPECT_NE(at, std::string::npos) << name << " is not named in\n" << beyond;
    }
    EXPECT_NE(beyond.find("man jex"), std::string::npos);
    EXPECT_NE(beyond.find("JEX.DOC"), std::string::npos);
    for (size_t at = 0, end; at < beyond.size(); at = end + 1) {
        end = beyond.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        EXPECT_LT(end - at, 80u) << beyond.substr(at, end - at);
    }
}

// Uses TEST and not the fixture, as no tmux is needed, so this case also runs where tmux is not
// installed. With no arguments the program prints its help, and the absence of any ESC byte shows
// that no terminal control codes are mixed in.
TEST(ScreenPlainE2eTest, HelpIsPlainLinesWhenOutputIsNotATerminal) {
    TempDir dir;
    test_support::RunResult r = test_support::run_program(JEX_BINARY, {}, dir.path(), "", {"JEX_DISPLAY="});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("JEX <inputfile> <scanfile[.lst]> [outputfile] [options]"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
}

}  // namespace
