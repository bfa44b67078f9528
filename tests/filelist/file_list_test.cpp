/*
 * Compares date texts and whole list sections byte for byte by calling the file list code inside
 * the test process. The fixture builds a temporary tree and points the process-wide run state at a
 * list inside it. A test plants files of chosen size and date, then run passes a specification to
 * append_file_list and hands back the exit status and the printed text. The test checks those and
 * what the list file now holds. The run state is reset before and after each test, so a test that
 * wants another list name must set it before calling run.
 */
#include "filelist/file_list.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <gtest/gtest.h>

#include "support/test_support.h"
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "run/fatal.h"
#include "run/run_state.h"

namespace {

// Packs the day into bits 0 to 4, the month into bits 5 to 8 and the year from bit 9 up: (11, 3,
// 15) gives 5632 + 96 + 15 = 5743. Nothing is masked, so a month above 15 would spill into the
// year.
uint16_t word(unsigned years_since_1980, unsigned month, unsigned day) {
    return static_cast<uint16_t>((years_since_1980 << 9) | (month << 5) | day);
}

TEST(FormatFileDate, WritesMonthDayAndTheYearsLastTwoDigits) {
    struct Case {
        uint16_t word;
        const char* text;
    };
    // The year is 1980 plus the top seven bits, cut to two digits: 20 gives 2000 and "00". 0xFFFF
    // has every field full: year 127, month 15, day 31.
    const Case cases[] = {
        {word(11, 3, 15), "03-15-91"},
        {word(0, 1, 1), "01-01-80"},
        {word(19, 12, 31), "12-31-99"},
        {word(20, 7, 4), "07-04-00"},
        {word(21, 1, 9), "01-09-01"},
        {word(23, 7, 4), "07-04-03"},
        {word(43, 11, 2), "11-02-23"},
        {word(119, 6, 30), "06-30-99"},   // 2099
        {word(120, 6, 30), "06-30-00"},   // 2100
        {word(127, 12, 31), "12-31-07"},  // 2107, the word's last year
        // Out-of-range month and day values are written as they stand.
        {word(10, 0, 0), "00-00-90"},
        {word(10, 15, 31), "15-31-90"},
        {0xFFFF, "15-31-07"},
    };
    for (const Case& c : cases) EXPECT_STREQ(format_file_date(c.word), c.text) << std::hex << c.word;
}

// Callback for nftw. remove takes files and empty directories alike, and a nonzero result stops
// the walk.
int remove_entry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

// Binary mode keeps each CR LF for the comparison. A file that cannot be opened reads as an empty
// string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// In-process runs of append_file_list over a fixture directory, without the
// question: each test starts with no list file (the question is covered end
// to end, where the keyboard can be fed).
class AppendFileList : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/jex_file_list_XXXXXX";
        // mkdtemp writes the final name into its argument, hence the array.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_EQ(::mkdir((root_ + "/files").c_str(), 0755), 0);
        reset_run_state();
        run_state().settings.input_name = root_ + "/list.txt";
    }
    void TearDown() override {
        // FTW_DEPTH visits a directory after its contents, when it can be removed; FTW_PHYS keeps
        // the walk from following symbolic links.
        nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
        reset_run_state();
    }

    void make_file(const std::string& name, uint64_t size, int year, int month, int day) {
        std::string path = root_ + "/files/" + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path;
        // Sets the length without writing data, so even the 12345678901-byte file needs no such
        // amount of output.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
        tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = 12;
        timeval times[2] = {{timegm(&t), 0}, {timegm(&t), 0}};
        ASSERT_EQ(::utimes(path.c_str(), times), 0);
    }

    // Runs the call with standard output captured; returns the exit status,
    // or -1 when the call returned.
    int run(const std::string& specification, std::string& printed) {
        int status = -1;
        ::testing::internal::CaptureStdout();
        status = test_support::exit_status_of([&] {
            // Any result but written leaves a mark in abort_requested, which a test can check
            // after a normal return.
            if (append_file_list(specification, run_state().settings.input_name, run_state().temp_name) !=
                ListResult::written)
                run_state().abort_requested = 1;
        });
        std::fflush(stdout);
        printed = ::testing::internal::GetCapturedStdout();
        return status;
    }

    std::string root_;

private:
    test_support::ScopedUtc utc_;
};

TEST_F(AppendFileList, WritesTheSectionWithoutAskingWhenNoListExists) {
    make_file("ORCHARD.ZIP", 48213, 1991, 3, 15);
    make_file("README", 1200, 2003, 7, 4);
    make_file("empty.txt", 0, 2000, 1, 1);
    make_file("archive.tar.gz", 5, 1999, 12, 31);
    make_file("LongBaseName.jpeg", 7, 2023, 11, 2);
    make_file("huge.iso", 12345678901ULL, 2023, 11, 2);
    make_file("old.", 3, 1975, 6, 1);

    const std::string spec = root_ + "/files/*.*";
    std::string printed;
    EXPECT_EQ(run(spec, printed), -1);
    EXPECT_EQ(printed, "Creating File List: " + spec + "\n");
    // Names stand in byte order, capitals first, and *.* also takes README, which has no dot. The
    // last dot splits off the extension, long fields widen the line instead of being cut, and the
    // 1975 date is raised to 01-01-80.
    EXPECT_EQ(read_file(root_ + "/list.txt"),
              "\r\nFilespec: " + spec + "\r\n\r\n"
              "LongBaseName jpeg        7 11-02-23\r\n"
              "ORCHARD  ZIP     48213 03-15-91\r\n"
              "README            1200 07-04-03\r\n"
              "archive.tar gz          5 12-31-99\r\n"
              "empty    txt         0 01-01-00\r\n"
              "huge     iso  12345678901 11-02-23\r\n"
              "old                  3 01-01-80\r\n");
    EXPECT_EQ(run_state().abort_requested, 0);
    EXPECT_EQ(run_state().settings.input_given, 0);  // the parsers set it
}

// The pattern's capital X finds both -Xa and -xB, so matching ignores case, while the heading
// keeps the specification's own spelling.
TEST_F(AppendFileList, SpecificationIsUsedAndShownAsReceived) {
    make_file("-Xa", 1, 1991, 3, 15);
    make_file("-xB", 2, 1991, 3, 15);
    const std::string spec = root_ + "/files/-X?";
    std::string printed;
    EXPECT_EQ(run(spec, printed), -1);
    EXPECT_EQ(read_file(root_ + "/list.txt"),
              "\r\nFilespec: " + spec + "\r\n\r\n"
              "-Xa                  1 03-15-91\r\n"
              "-xB                  2 03-15-91\r\n");
}

TEST_F(AppendFileList, NothingFoundIsError13AndTouchesNoFile) {
    make_file("a.zip", 1, 1991, 3, 15);
    const std::string list = root_ + "/list.txt";
    {
        std::ofstream(list, std::ios::binary) << "OLD\r\n";
    }
    // The cases are no match in an existing folder, a wildcard in the folder part, which is not
    // expanded although files holds a.zip, and a missing folder. The exit status is the error
    // number less one.
    for (const std::string& spec : {root_ + "/files/*.arc", root_ + "/fil?s/*.zip", root_ + "/nodir/*.zip"}) {
        std::string printed;
        EXPECT_EQ(run(spec, printed), 12);
        EXPECT_EQ(printed, "Creating File List: " + spec + "\n\nJEX Error #13: Invalid pathname or filespec: " + spec +
                               "\n\nSee ERROR MESSAGES in JEX.DOC for more information\n");
        EXPECT_EQ(read_file(list), "OLD\r\n");
    }
}

TEST_F(AppendFileList, ListThatCannotBeOpenedIsError7) {
    make_file("a.zip", 1, 1991, 3, 15);
    const std::string list = root_ + "/nodir/list.txt";
    // The specification does find a.zip, so the failure comes from the list's missing folder.
    run_state().settings.input_name = list;
    const std::string spec = root_ + "/files/*.zip";
    std::string printed;
    EXPECT_EQ(run(spec, printed), 6);
    EXPECT_EQ(printed, "Creating File List: " + spec + "\n\nJEX Error #7: Cannot access input file: " + list +
                           "\n\nSee ERROR MESSAGES in JEX.DOC for more information\n");
}

}  // namespace
