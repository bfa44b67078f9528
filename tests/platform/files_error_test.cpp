#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/input_file.h"
#include "platform/output_file.h"
#include "support/test_support.h"

namespace {

using platform::InputFile;
using platform::OutputFile;

// The reason of a failed call is taken where it failed and survives the
// closing of the streams that a fatal error does before its message.
TEST(FileErrors, TheFailedCallsErrorIsKeptThroughClose) {
    test_support::TempDir dir;
    ::mkdir(dir.file("adir").c_str(), 0755);
    ::mkfifo(dir.file("fifo").c_str(), 0644);
    struct Case {
        std::string name;
        int error;
    } cases[] = {{dir.file("missing"), ENOENT}, {dir.file("adir"), EISDIR}, {dir.file("fifo"), platform::not_a_regular_file}};
    for (const Case& c : cases) {
        InputFile in;
        EXPECT_FALSE(in.open(c.name, true)) << c.name;
        in.close();
        EXPECT_EQ(in.error(), c.error) << c.name;
    }
    OutputFile out;
    EXPECT_FALSE(out.open(dir.file("nodir/out.txt"), OutputFile::Mode::truncate));
    EXPECT_EQ(out.error(), ENOENT);
    if (::access("/dev/full", W_OK) == 0) {
        ASSERT_TRUE(out.open("/dev/full", OutputFile::Mode::truncate));
        out.write("x", 1);
        EXPECT_FALSE(out.close());
        EXPECT_EQ(out.error(), ENOSPC);
        EXPECT_EQ(platform::error_text(out.error()), "No space left on device");
    }
    EXPECT_EQ(platform::error_text(platform::not_a_regular_file), "Not a regular file");
}

}  // namespace
