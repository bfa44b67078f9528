// Every kind of call the run makes on files, made to fail where the run
// makes it: the run ends with the numbered error and the reason it owes, or
// goes another way to the same result, and it loses nothing: the old output
// stays unless the new one took its place, the complete result is kept
// wherever it is not in place, and no file is left that a run without the
// failure would not leave.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/tuning.h"
#include "index/build_index.h"
#include "index/file_chunks.h"
#include "platform/system_calls.h"
#include "platform/threads.h"
#include "run/driver.h"
#include "run/file_faults_support.h"
#include "run/run_state.h"
#include "screen/screen_fixture.h"
#include "support/test_support.h"

namespace {

using platform::faults::Call;
using namespace file_faults;
using test_support::read_file;
using test_support::write_file;

// When the faults are armed: before the phase named, counting from there.
enum class Stage { command_line, open, index, main_loop, copy };
// What stands at the output's name before the run.
enum class Setup {
    plain,        // a file of one link
    second_link,  // a file with a second hard link: written in place
    link,         // a symbolic link to real.txt
    other_owner,  // a file of another user (needs root)
    missing,      // nothing
};
enum class Output { as_before, new_content };

struct Case {
    const char* name;
    Stage stage;
    std::vector<Fault> faults = {};
    int status = 0;             // 0: the run completed
    std::string message = {};   // after "JEX Error #"; empty for a completed run
    std::string reason = {};    // the line on standard error after it
    bool temp_kept = false;     // the temporary file stays, holding the complete result
    Output output = Output::new_content;
    Inode inode = Inode::any;
    Setup setup = Setup::plain;
    std::vector<std::string> args = {"/m", "in.txt", "bbs.lst", "out.txt"};
    const char* absent = nullptr;  // a file the run without the failure writes, this one not
    // How the run goes: the umask, the main loop line by line (the scan
    // file mapped), the passes in chunks of this many bytes, the threads,
    // an input large enough that the temporary file's writing out to disk
    // is started.
    mode_t umask = 022;
    bool line_by_line = false;
    uint64_t chunk_bytes = Tuning {}.chunk_bytes;
    unsigned threads = 0;
    bool large = false;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// A line per entry, none of which the scan file matches: 10 MB, past the
// 8 MB after which the temporary file's writing out to disk is started.
std::string large_input() {
    std::string lines;
    char line[40];
    for (int k = 0; k < 300000; ++k) {
        std::snprintf(line, sizeof line, "Q%07d TXT     %8d 01-01-99\r\n", k, k);
        lines += line;
    }
    return lines;
}

void lay_out(const Case& c) {
    write_file("in.txt", c.large ? large_input() : input);
    write_file("bbs.lst", scan);
    write_file("my.cfg", "in.txt\r\nbbs.lst\r\nout.txt\r\n");
    write_file("a.zip", "zip");
    const struct timespec dates[2] = {{677000000, 0}, {677000000, 0}};  // 1991
    ASSERT_EQ(::utimensat(AT_FDCWD, "a.zip", dates, 0), 0);
    if (c.setup == Setup::missing) return;
    const char* file = c.setup == Setup::link ? "real.txt" : "out.txt";
    write_file(file, old_output);
    ASSERT_EQ(::chmod(file, 0640), 0);
    if (c.setup == Setup::second_link) {
        ASSERT_EQ(::link("out.txt", "second.txt"), 0);
    }
    if (c.setup == Setup::link) {
        ASSERT_EQ(::symlink("real.txt", "out.txt"), 0);
    }
    if (c.setup == Setup::other_owner) {
        ASSERT_EQ(::chown("out.txt", nobody, nobody), 0);
    }
}

// The sizes and paths a case asks for, given back after the run.
class ScopedRunKnobs {
public:
    explicit ScopedRunKnobs(const Case& c)
        : umask_(::umask(c.umask)),
          tuned_(Tuning {.chunk_bytes = c.chunk_bytes, .threads = c.threads, .line_by_line = c.line_by_line}) {}
    ~ScopedRunKnobs() { ::umask(umask_); }
    ScopedRunKnobs(const ScopedRunKnobs&) = delete;
    ScopedRunKnobs& operator=(const ScopedRunKnobs&) = delete;

private:
    mode_t umask_;
    ScopedTuning tuned_;
};

struct Outcome {
    int status = 0;
    std::string printed;
    std::string reason;
    std::map<std::string, std::string> files;  // every file of the directory, by name, as read
};

// Runs the case in the current directory, laid out for it, as the program
// runs its phases, with its faults or without them.
Outcome run_case(const Case& c, bool with_faults) {
    ScopedRunKnobs knobs(c);
    test_support::fresh_run();
    // The question before an existing output is answered: replace it.
    std::optional<screen_test::ScriptedKeys> keys;
    if (c.setup != Setup::missing) keys.emplace("r", false);
    // The count each fault's call reaches when it fails.
    std::vector<uint64_t> due;
    const auto arm = [&](Stage stage) {
        if (!with_faults || stage != c.stage) return;
        for (const Fault& f : c.faults) {
            due.push_back(platform::faults::calls(f.call) + f.nth);
            platform::faults::make_fail(f.call, f.nth, f.error_number);
        }
    };
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Outcome o;
    o.status = test_support::exit_status_of([&] {
        arm(Stage::command_line);
        test_support::parse_args(c.args);
        arm(Stage::open);
        open_files();
        arm(Stage::index);
        build_index(index_phase(run_state()));
        arm(Stage::main_loop);
        search_filenames();
        arm(Stage::copy);
        create_output();
        clean_up();
    });
    if (o.status < 0) o.status = 0;  // the run completed
    o.printed = testing::internal::GetCapturedStdout();
    o.reason = testing::internal::GetCapturedStderr();
    if (with_faults) {
        EXPECT_EQ(due.size(), c.faults.size()) << "armed";
        for (size_t k = 0; k < due.size(); ++k)
            EXPECT_GE(platform::faults::calls(c.faults[k].call), due[k]) << "the failure came: fault " << k;
    }
    platform::faults::reset();
    for (const std::string& name : test_support::list_dir(".")) o.files[name] = read_file(name);
    return o;
}

std::vector<std::string> names_of(const std::map<std::string, std::string>& files) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) names.push_back(name);
    return names;
}

const std::vector<std::string> backup_args = {"/m", "in.txt", "bbs.lst", "out.txt", "--backup"};
std::string backup_not_made(const std::string& reason) {
    return "the backup out.txt~ could not be made (" + reason + "), so out.txt was left as it was";
}

class FileCallFaults : public testing::TestWithParam<Case> {};

TEST_P(FileCallFaults, EndWithTheirErrorOrTheSameResultAndLoseNothing) {
    const Case& c = GetParam();
    if (c.setup == Setup::other_owner && ::geteuid() != 0) {
        GTEST_SKIP() << "only root can give the output another owner";
    }
    Outcome clean;
    {
        test_support::TempDir dir;
        test_support::ScopedChdir here(dir.path());
        lay_out(c);
        clean = run_case(c, false);
    }
    ASSERT_EQ(clean.status, 0) << clean.printed << clean.reason;
    ASSERT_TRUE(clean.files.count("out.txt")) << "the run without the failure writes the output";
    const std::string& complete = clean.files["out.txt"];

    test_support::TempDir dir;
    test_support::ScopedChdir here(dir.path());
    lay_out(c);
    // The output's file as it stands before the run (through a link).
    struct stat before {};
    const bool output_there = c.setup != Setup::missing;
    if (output_there) {
        ASSERT_EQ(::stat("out.txt", &before), 0);
    }
    const Outcome o = run_case(c, true);
    EXPECT_EQ(o.status, c.status) << o.printed;
    // With standard output not a terminal (here a capture), a numbered
    // error is said on standard error too, before its reason.
    EXPECT_EQ(o.reason, (c.message.empty() ? "" : "jex: " + c.message + "\n") + c.reason);
    if (c.message.empty()) {
        EXPECT_EQ(o.printed.find("JEX Error"), std::string::npos) << o.printed;
    } else {
        EXPECT_NE(o.printed.find("JEX Error #" + c.message + "\n"), std::string::npos) << o.printed;
    }

    // Nothing more than the run without the failure leaves, and no less
    // but the file named and the result kept.
    std::map<std::string, std::string> expected = clean.files;
    if (c.absent != nullptr) expected.erase(c.absent);
    if (!output_there && c.output == Output::as_before) expected.erase("out.txt");
    if (c.temp_kept) expected["jextemp.$$$"] = complete;
    EXPECT_EQ(names_of(o.files), names_of(expected));
    for (const auto& [name, bytes] : o.files) {
        if (name == "out.txt" || name == "real.txt" || name == "second.txt") continue;
        EXPECT_EQ(bytes, expected[name]) << name;
    }

    if (output_there) {
        EXPECT_EQ(read_file("out.txt"), c.output == Output::new_content ? complete : old_output);
        struct stat st {};
        ASSERT_EQ(::stat("out.txt", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode is kept either way";
        EXPECT_EQ(st.st_uid, before.st_uid) << "and so is the owner";
        if (c.inode == Inode::kept) {
            EXPECT_EQ(st.st_ino, before.st_ino) << "written in place";
        }
        if (c.inode == Inode::replaced) {
            EXPECT_NE(st.st_ino, before.st_ino) << "renamed over";
        }
    } else if (c.output == Output::new_content) {
        EXPECT_EQ(read_file("out.txt"), complete);
    }
    if (c.setup == Setup::link) {
        struct stat st {};
        ASSERT_EQ(::lstat("out.txt", &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    }
    if (c.setup == Setup::second_link) {
        EXPECT_EQ(read_file("second.txt"), read_file("out.txt")) << "the links stay one file";
    }
}

const std::vector<std::string> list_args = {"/m", "*.zip", "bbs.lst", "out.txt"};
const std::string list_failed = "11: Disk read/write faliure: *.zip";

// In the order the run makes the calls. Where a phase makes several calls
// of a kind, the count says which: see the comment of each group.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, FileCallFaults,
    testing::Values(
        // The file list: the status of the files it leaves out (the list
        // itself and the temporary file, two calls), the directory opened,
        // its entries read and each matching one's status taken, the
        // directory closed.
        Case {.name = "ListDirectoryNotOpened", .stage = Stage::command_line, .faults = {{Call::open_dir, 1, EACCES}},
              .status = 12, .message = "13: Invalid pathname or filespec: *.zip", .output = Output::as_before,
              .args = list_args, .absent = "filelist.txt"},
        Case {.name = "ListDirectoryReadFails", .stage = Stage::command_line, .faults = {{Call::read_dir, 1, EIO}},
              .status = 10, .message = list_failed,
              .reason = "jex: *.zip: Input/output error\n",
              .output = Output::as_before, .args = list_args, .absent = "filelist.txt"},
        Case {.name = "ListEntryStatusFails", .stage = Stage::command_line, .faults = {{Call::stat, 3, EIO}},
              .status = 10, .message = list_failed,
              .reason = "jex: *.zip: Input/output error\n",
              .output = Output::as_before, .args = list_args, .absent = "filelist.txt"},
        // Gone since the directory was read: no file to list, and the only one.
        Case {.name = "ListEntryGone", .stage = Stage::command_line, .faults = {{Call::stat, 3, ENOENT}}, .status = 12,
              .message = "13: Invalid pathname or filespec: *.zip", .output = Output::as_before, .args = list_args,
              .absent = "filelist.txt"},
        Case {.name = "ListDirectoryCloseFails", .stage = Stage::command_line, .faults = {{Call::close_dir, 1, EIO}},
              .args = list_args},
        Case {.name = "ConfigFileStatusFails", .stage = Stage::command_line, .faults = {{Call::fstat, 1, EIO}},
              .status = 7, .message = "8: Cannot access config file: my.cfg.cfg",
              .reason = "jex: my.cfg: Input/output error; my.cfg.cfg: No such file or directory\n",
              .output = Output::as_before, .args = {"/m", "/c=my.cfg"}},
        // The files opened: an existing output read for its first bytes,
        // the input (its status, then its flags read and set), the scan
        // file likewise, the temporary file (its status, and its mode where
        // the umask took some of it), the output checked.
        Case {.name = "InputStatusFails", .stage = Stage::open, .faults = {{Call::fstat, 2, EIO}}, .status = 2,
              .message = "3: Cannot access input file: in.txt", .reason = "jex: in.txt: Input/output error\n",
              .output = Output::as_before, .inode = Inode::kept},
        // A regular file reads the same without waiting or not.
        Case {.name = "InputFlagsNotSet", .stage = Stage::open, .faults = {{Call::fcntl, 4, EBADF}}},
        Case {.name = "TemporaryStatusFails", .stage = Stage::open, .faults = {{Call::fstat, 4, EIO}}, .status = 4,
              .message = "5: Cannot create temporary file: jextemp.$$$",
              .reason = "jex: jextemp.$$$: Input/output error\n", .output = Output::as_before, .inode = Inode::kept},
        Case {.name = "TemporaryModeNotSet", .stage = Stage::open, .faults = {{Call::fchmod, 1, EPERM}}, .status = 4,
              .message = "5: Cannot create temporary file: jextemp.$$$",
              .reason = "jex: jextemp.$$$: Operation not permitted\n", .output = Output::as_before,
              .inode = Inode::kept, .umask = 0277},
        Case {.name = "OutputStatusFails", .stage = Stage::open, .faults = {{Call::stat, 2, EACCES}}, .status = 5,
              .message = not_opened, .reason = "jex: out.txt: Permission denied\n", .output = Output::as_before,
              .inode = Inode::kept},
        // A new output: its name is not a link, and its directory must let
        // the user create it.
        Case {.name = "NewOutputsDirectoryNotWritable", .stage = Stage::open, .faults = {{Call::access, 1, EACCES}},
              .status = 5, .message = not_opened, .reason = "jex: out.txt: Permission denied\n",
              .output = Output::as_before, .setup = Setup::missing},
        // Whether the name leads to a descriptor of the run is not known.
        Case {.name = "DescriptorNotTold", .stage = Stage::open, .faults = {{Call::lstat, 1, EIO}}, .status = 5,
              .message = not_opened, .reason = "jex: out.txt: Input/output error\n", .output = Output::as_before,
              .inode = Inode::kept},
        Case {.name = "NewOutputsLinkCheckFails", .stage = Stage::open, .faults = {{Call::lstat, 2, EIO}},
              .setup = Setup::missing},
        // The index: the memory figure of the system, read from a file; a
        // pass in chunks checks the file's size at its end.
        Case {.name = "MemoryFigureNotRead", .stage = Stage::index, .faults = {{Call::read, 1, EIO}}},
        Case {.name = "ChunkedPassCannotCheckTheSize", .stage = Stage::index, .faults = {{Call::fstat, 1, EIO}},
              .chunk_bytes = 16, .threads = 4},
        // The main loop: the check that the scan file was not cut short;
        // line by line, the scan file's mapping (status, map, advice); in
        // blocks for --smart, each window's descriptor of its own (open,
        // its status and the file's, close); past 8 MB of the temporary
        // file, the start of its writing out.
        Case {.name = "ScanCutShortCheckFails", .stage = Stage::main_loop, .faults = {{Call::fstat, 1, EIO}}},
        Case {.name = "MappingStatusFails", .stage = Stage::main_loop, .faults = {{Call::fstat, 1, EIO}},
              .line_by_line = true},
        Case {.name = "MappingAdviceRefused", .stage = Stage::main_loop, .faults = {{Call::advise, 1, EINVAL}},
              .line_by_line = true},
        Case {.name = "WindowsOwnDescriptorNotOpened", .stage = Stage::main_loop, .faults = {{Call::open, 1, EMFILE}},
              .args = {"/m", "--smart", "in.txt", "bbs.lst", "out.txt"}, .threads = 2},
        Case {.name = "WindowsOwnDescriptorStatusFails", .stage = Stage::main_loop, .faults = {{Call::fstat, 1, EIO}},
              .args = {"/m", "--smart", "in.txt", "bbs.lst", "out.txt"}, .threads = 2},
        Case {.name = "WindowsOwnDescriptorCloseFails", .stage = Stage::main_loop, .faults = {{Call::close, 1, EIO}},
              .args = {"/m", "--smart", "in.txt", "bbs.lst", "out.txt"}, .threads = 2},
        Case {.name = "WritingOutNotStarted", .stage = Stage::main_loop, .faults = {{Call::sync_range, 1, EIO}},
              .large = true},
        // The copy: the temporary file's status and the output's check;
        // the rename's look at both files (the temporary file's status, the
        // output's, its link followed, its attributes), the temporary file
        // given the output's mode and owner, its name checked again; the
        // temporary file removed after a copy in place; the mapping of the
        // scan file given back as the streams close.
        Case {.name = "UnmapFails", .stage = Stage::copy, .faults = {{Call::unmap, 1, EINVAL}}, .line_by_line = true},
        Case {.name = "TemporaryStatusFailsAtTheCopy", .stage = Stage::copy, .faults = {{Call::fstat, 1, EIO}},
              .status = 10, .message = temp_failed, .reason = kept("jextemp.$$$: Input/output error"),
              .temp_kept = true, .output = Output::as_before, .inode = Inode::kept},
        Case {.name = "OutputStatusFailsAtTheCopy", .stage = Stage::copy, .faults = {{Call::stat, 2, EACCES}},
              .status = 5, .message = not_opened, .reason = kept("out.txt: Permission denied"), .temp_kept = true,
              .output = Output::as_before, .inode = Inode::kept},
        Case {.name = "NewOutputsDirectoryNotWritableAtTheCopy", .stage = Stage::copy,
              .faults = {{Call::access, 1, EACCES}}, .status = 5, .message = not_opened,
              .reason = kept("out.txt: Permission denied"), .temp_kept = true, .output = Output::as_before,
              .setup = Setup::missing},
        // Whether the name, or the link it is, leads to a descriptor of the
        // run (looked at by the check, then by the replace).
        Case {.name = "DescriptorNotToldAtTheCopy", .stage = Stage::copy, .faults = {{Call::lstat, 1, EIO}},
              .status = 5, .message = not_opened, .reason = kept("out.txt: Input/output error"), .temp_kept = true,
              .output = Output::as_before, .inode = Inode::kept},
        Case {.name = "LinkNotRead", .stage = Stage::copy, .faults = {{Call::readlink, 2, EIO}}, .status = 5,
              .message = not_opened, .reason = kept("out.txt: Input/output error"), .temp_kept = true,
              .output = Output::as_before, .inode = Inode::kept, .setup = Setup::link},
        // Any doubt about the rename leaves the way in place.
        Case {.name = "RenameCannotSeeTheTemporary", .stage = Stage::copy, .faults = {{Call::fstat, 2, EIO}},
              .inode = Inode::kept},
        Case {.name = "RenameCannotSeeTheOutput", .stage = Stage::copy, .faults = {{Call::lstat, 3, EIO}},
              .inode = Inode::kept},
        Case {.name = "LinkNotResolved", .stage = Stage::copy, .faults = {{Call::realpath, 1, ENOMEM}},
              .inode = Inode::kept, .setup = Setup::link},
        // A file system without extended attributes says so by an error.
        Case {.name = "AttributesNotListed", .stage = Stage::copy, .faults = {{Call::list_attributes, 1, EIO}},
              .inode = Inode::replaced},
        Case {.name = "ModeNotTaken", .stage = Stage::copy, .faults = {{Call::fchmod, 1, EPERM}}, .inode = Inode::kept},
        Case {.name = "OwnerNotTaken", .stage = Stage::copy, .faults = {{Call::fchown, 1, EPERM}}, .inode = Inode::kept,
              .setup = Setup::other_owner},
        // Its name is then checked by an open of the name itself.
        Case {.name = "TemporaryNotSeenAtItsName", .stage = Stage::copy, .faults = {{Call::lstat, 4, EIO}},
              .inode = Inode::replaced},
        // In place: the lock on the output, the room for the result (where
        // none can be set aside, the part past the old end written first,
        // after the last piece of the temporary file).
        Case {.name = "OutputNotLocked", .stage = Stage::copy, .faults = {{Call::lock, 1, EIO}}, .status = 5,
              .message = not_opened, .reason = kept("out.txt: Input/output error"), .temp_kept = true,
              .output = Output::as_before, .inode = Inode::kept, .setup = Setup::second_link},
        Case {.name = "NoRoomForTheResult", .stage = Stage::copy, .faults = {{Call::reserve_space, 1, ENOSPC}},
              .status = 10, .message = output_failed, .reason = kept("out.txt: No space left on device"),
              .temp_kept = true, .output = Output::as_before, .inode = Inode::kept, .setup = Setup::second_link},
        Case {.name = "RoomNotSetAside", .stage = Stage::copy, .faults = {{Call::reserve_space, 1, EOPNOTSUPP}},
              .inode = Inode::kept, .setup = Setup::second_link},
        Case {.name = "NoRoomPastTheOldEnd", .stage = Stage::copy,
              .faults = {{Call::reserve_space, 1, EOPNOTSUPP}, {Call::write, 2, ENOSPC}}, .status = 10,
              .message = output_failed, .reason = kept("out.txt: No space left on device"), .temp_kept = true,
              .output = Output::as_before, .inode = Inode::kept, .setup = Setup::second_link},
        // The result is in place and in the temporary file, which stays.
        Case {.name = "TemporaryNotRemoved", .stage = Stage::copy, .faults = {{Call::unlink, 1, EPERM}},
              .temp_kept = true, .inode = Inode::kept, .setup = Setup::second_link},
        // --backup: a second name refused is a copy instead; a backup that
        // cannot be put in place or written leaves the output as it was.
        Case {.name = "BackupLinkRefused", .stage = Stage::copy, .faults = {{Call::link, 1, EPERM}},
              .inode = Inode::replaced, .args = backup_args},
        Case {.name = "BackupNotRenamedIntoPlace", .stage = Stage::copy, .faults = {{Call::rename, 1, EIO}},
              .status = 5, .message = not_opened, .reason = kept(backup_not_made("Input/output error")),
              .temp_kept = true, .output = Output::as_before, .inode = Inode::kept, .args = backup_args,
              .absent = "out.txt~"},
        Case {.name = "BackupCopyFails", .stage = Stage::copy, .faults = {{Call::copy, 1, ENOSPC}}, .status = 5,
              .message = not_opened, .reason = kept(backup_not_made("No space left on device")), .temp_kept = true,
              .output = Output::as_before, .inode = Inode::kept, .setup = Setup::second_link, .args = backup_args,
              .absent = "out.txt~"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
