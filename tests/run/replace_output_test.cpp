// The end of a run in-process, with the file layer's calls made to fail one
// at a time: what becomes of the output and of the temporary file, and
// which numbered error is given.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "index/build_index.h"
#include "platform/input_file.h"
#include "platform/output_file.h"
#include "platform/system_calls.h"
#include "run/driver.h"
#include "run/fatal.h"
#include "run/file_faults_support.h"
#include "run/replace_output.h"
#include "run/run_state.h"
#include "support/test_support.h"

namespace {

using platform::faults::Call;
using namespace file_faults;
using test_support::read_file;
using test_support::write_file;

// cut: the copy in place stopped part way; the temporary file has it all.
enum class Output { old_content, new_content, cut };

struct Case {
    const char* name;
    bool second_link;           // the output has a second hard link: written in place
    bool in_main_loop;          // the faults are armed before the main loop, else before the copy
    std::vector<Fault> faults;
    int status;
    std::string message;        // the error line, empty for a completed run
    std::string reason;         // the line on standard error after it
    bool temp_kept;
    Output output;
    Inode inode;
    bool other_owner = false;   // the output belongs to another user (needs root)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ReplaceOutput : public testing::TestWithParam<Case> {};

TEST_P(ReplaceOutput, KeepsTheOutputOrTheResult) {
    const Case& c = GetParam();
    test_support::TempDir dir;
    test_support::ScopedChdir here(dir.path());
    write_file("in.txt", input);
    write_file("bbs.lst", scan);
    test_support::fresh_run();
    test_support::parse_args({"/m", "in.txt", "bbs.lst", "out.txt"});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ino_t before = 0;
    int status = test_support::exit_status_of([&] {
        open_files();
        // Made after the question would have been asked; the replace meets
        // it as it stands then.
        write_file("out.txt", old_output);
        ASSERT_EQ(::chmod("out.txt", 0640), 0);
        if (c.second_link) {
            ASSERT_EQ(::link("out.txt", "second.txt"), 0);
        }
        if (c.other_owner) {
            if (::geteuid() != 0) {
                testing::internal::GetCapturedStdout();
                testing::internal::GetCapturedStderr();
                GTEST_SKIP() << "only root can give the output another owner";
            }
            ASSERT_EQ(::chown("out.txt", nobody, nobody), 0);
        }
        struct stat st {};
        ASSERT_EQ(::stat("out.txt", &st), 0);
        before = st.st_ino;
        build_index(index_phase(run_state()));
        if (c.in_main_loop)
            for (const Fault& f : c.faults) platform::faults::make_fail(f.call, f.nth, f.error_number);
        search_filenames();
        if (!c.in_main_loop)
            for (const Fault& f : c.faults) platform::faults::make_fail(f.call, f.nth, f.error_number);
        create_output();
        clean_up();
    });
    if (status < 0) status = 0;  // the run completed
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string reason = testing::internal::GetCapturedStderr();
    platform::faults::reset();
    EXPECT_EQ(status, c.status) << printed;
    // Standard output is no terminal here: the message has its line on
    // standard error before the reason.
    EXPECT_EQ(reason, c.message.empty() ? c.reason : "jex: " + c.message + "\n" + c.reason);
    if (c.message.empty()) {
        EXPECT_EQ(printed.find("JEX Error"), std::string::npos) << printed;
    } else {
        EXPECT_NE(printed.find("JEX Error #" + c.message + "\n"), std::string::npos) << printed;
    }
    if (c.output != Output::cut) {
        EXPECT_EQ(read_file("out.txt"), c.output == Output::new_content ? result : old_output);
    }
    EXPECT_EQ(read_file("in.txt"), input);
    if (c.temp_kept) {
        EXPECT_EQ(read_file("jextemp.$$$"), result) << "the complete result is kept";
    } else {
        EXPECT_FALSE(test_support::exists("jextemp.$$$"));
    }
    struct stat st {};
    ASSERT_EQ(::stat("out.txt", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the mode is kept either way";
    if (c.inode == Inode::kept) {
        EXPECT_EQ(st.st_ino, before) << "written in place";
    }
    if (c.inode == Inode::replaced) {
        EXPECT_NE(st.st_ino, before) << "renamed over";
    }
    if (c.second_link) {
        EXPECT_EQ(read_file("second.txt"), read_file("out.txt")) << "the links stay one file";
    }
    if (c.other_owner) {
        EXPECT_EQ(st.st_uid, nobody);
        EXPECT_EQ(st.st_gid, nobody);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReplaceOutput,
    testing::Values(
        Case {"RenamedOver", false, false, {}, 0, "", "", false, Output::new_content, Inode::replaced},
        Case {"WrittenInPlace", true, false, {}, 0, "", "", false, Output::new_content, Inode::kept},
        Case {"RenamedOverKeepingAnotherOwner", false, false, {}, 0, "", "", false, Output::new_content,
              Inode::replaced, true},
        // The failed rename leaves the way in place.
        Case {"RenameRefused", false, false, {{Call::rename, 1, EXDEV}}, 0, "", "", false, Output::new_content,
              Inode::kept},
        Case {"KernelCopyRefused", true, false, {{Call::copy, 1, EXDEV}}, 0, "", "", false, Output::new_content,
              Inode::kept},
        Case {"MapRefused", false, true, {{Call::map, 1, ENOMEM}}, 0, "", "", false, Output::new_content,
              Inode::any},
        // The result is not yet complete: the temporary file goes.
        Case {"TemporaryWriteFails", false, true, {{Call::write, 1, ENOSPC}}, 10, temp_failed,
              "jex: jextemp.$$$: No space left on device\n", false, Output::old_content, Inode::kept},
        // A read of the input that fails in the main loop (its counting pass
        // reads first).
        Case {"InputReadFails", false, true, {{Call::positioned_read, 1, EIO}}, 10, "11: Disk read/write faliure: in.txt",
              "jex: in.txt: Input/output error\n", false, Output::old_content, Inode::kept},
        // From here on the temporary file holds the complete result.
        Case {"TemporaryFsyncFails", false, false, {{Call::fsync, 1, EIO}}, 10, temp_failed,
              kept("jextemp.$$$: Input/output error"), true, Output::old_content, Inode::kept},
        // The check of the start is made again at the copy.
        Case {"OutputNoLongerWritable", false, false, {{Call::open, 1, EACCES}}, 5, not_opened,
              kept("out.txt: Permission denied"), true, Output::old_content, Inode::kept},
        Case {"OutputOpenForTheCopyFails", true, false, {{Call::open, 2, EROFS}}, 5, not_opened,
              kept("out.txt: Read-only file system"), true, Output::old_content, Inode::kept},
        Case {"OutputWriteFails", true, false, {{Call::copy, 1, ENOSPC}}, 10, output_failed,
              kept("out.txt: No space left on device"), true, Output::cut, Inode::kept},
        // The first write is the last piece of the temporary file.
        Case {"OutputWriteFailsWithoutKernelCopy", true, false, {{Call::copy, 1, EINVAL}, {Call::write, 2, EFBIG}},
              10, output_failed, kept("out.txt: File too large"), true, Output::cut, Inode::kept},
        Case {"TemporaryReadFails", true, false, {{Call::copy, 1, EINVAL}, {Call::positioned_read, 1, EIO}}, 10,
              temp_failed, kept("jextemp.$$$: Input/output error"), true, Output::cut, Inode::kept},
        Case {"OutputFsyncFails", true, false, {{Call::fsync, 2, EIO}}, 10, output_failed,
              kept("out.txt: Input/output error"), true, Output::new_content, Inode::kept},
        // Before it: the input, the scan file, the check of the output.
        Case {"OutputCloseFails", true, false, {{Call::close, 4, EDQUOT}}, 10, output_failed,
              kept("out.txt: Disk quota exceeded"), true, Output::new_content, Inode::kept}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// An output that does not exist yet is created by the rename, with the mode
// a new file gets, never the temporary file's 0600.
TEST(ReplaceOutputNew, ANewOutputGetsTheModeOfANewFile) {
    for (mode_t mask : {022, 077, 002}) {
        SCOPED_TRACE(mask);
        test_support::TempDir dir;
        test_support::ScopedChdir here(dir.path());
        write_file("in.txt", input);
        write_file("bbs.lst", scan);
        const mode_t saved = ::umask(mask);
        test_support::fresh_run();
        test_support::parse_args({"/m", "in.txt", "bbs.lst", "out.txt"});
        testing::internal::CaptureStdout();
        open_files();
        build_index(index_phase(run_state()));
        search_filenames();
        create_output();
        clean_up();
        testing::internal::GetCapturedStdout();
        ::umask(saved);
        struct stat st {};
        ASSERT_EQ(::stat("out.txt", &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
        EXPECT_EQ(read_file("out.txt"), result);
        EXPECT_EQ(test_support::list_dir("."), (std::vector<std::string> {"bbs.lst", "in.txt", "out.txt"}));
    }
}

// The hook fails the chosen call once, with the chosen errno, and counts
// every call.
TEST(FileFaults, TheNthCallFailsOnceWithTheChosenError) {
    test_support::TempDir dir;
    write_file(dir.file("a"), "abc\n");
    platform::faults::reset();
    platform::faults::make_fail(Call::open, 2, ENOENT);
    platform::InputFile f;
    EXPECT_TRUE(f.open(dir.file("a"), true));
    errno = 0;
    EXPECT_FALSE(f.open(dir.file("a"), true));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(f.open(dir.file("a"), true));
    EXPECT_EQ(platform::faults::calls(Call::open), 3u);
    platform::faults::reset();
    EXPECT_EQ(platform::faults::calls(Call::open), 0u);
}

}  // namespace

namespace {

std::atomic<bool> stop_asked {false};
bool stop_is_asked() { return stop_asked.load(); }
void no_progress() {}

}  // namespace

// A fifo output without a reader: a stop that came before the open (a
// signal just before it, ESC) ends the wait, and the output is untouched.
// The open blocked until a reader came, so such a stop was lost and the run
// waited for ever. A reader that comes gets the result.
TEST(ReplaceOutputFifo, AStopThatCameBeforeTheOpenEndsTheWaitForAReader) {
    for (bool stop : {true, false}) {
        SCOPED_TRACE(stop ? "stopped" : "a reader comes");
        test_support::TempDir dir;
        test_support::ScopedChdir here(dir.path());
        ASSERT_EQ(::mkfifo("out.fifo", 0666), 0);
        platform::OutputFile temp;
        ASSERT_TRUE(temp.open("jextemp.$$$", platform::OutputFile::Mode::exclusive_temp));
        temp.write(result);
        stop_asked = stop;
        const ReplaceCalls calls {no_progress, stop_is_asked, stop_is_asked};
        std::atomic<bool> returned {false};
        ReplaceResult replaced = ReplaceResult::replaced;
        int error = 0;
        std::thread replacing([&] {
            replaced = replace_output(temp, "out.fifo", calls, error, "");
            returned = true;
        });
        std::string read_back;
        if (!stop) {
            const int reader = ::open("out.fifo", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(reader, 0);
            char piece[4096];
            for (ssize_t n; (n = ::read(reader, piece, sizeof piece)) > 0;) read_back.append(piece, static_cast<size_t>(n));
            ::close(reader);
        }
        for (int waited = 0; !returned && waited < 2000; waited += 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool waited_for_ever = !returned;
        if (waited_for_ever) {
            // A reader lets the open return, so that the test can end.
            const int reader = ::open("out.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            stop_asked = true;
            replacing.join();
            ::close(reader);
        } else {
            replacing.join();
        }
        EXPECT_FALSE(waited_for_ever) << "the open waited for a reader";
        if (stop) {
            EXPECT_EQ(replaced, ReplaceResult::stopped_before_writing);
        } else {
            EXPECT_EQ(replaced, ReplaceResult::replaced) << platform::error_text(error);
            EXPECT_EQ(read_back, result);
        }
        temp.close();
        temp.remove_created();
        stop_asked = false;
    }
}
