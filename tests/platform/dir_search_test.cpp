/*
 * Checks wildcard matching, the packing of dates into 16-bit words, and directory searches over
 * real files. Matching is driven by a plain table and needs no fixture. The date tests run in a
 * fixture that holds the zone, since the expected words are worked out from UTC dates. The search
 * fixture builds on that one: it makes a directory for the test, the test fills it through
 * make_file, and what find_files returns is compared by name, size and date word.
 */
#include "platform/dir_search.h"

#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>

#include "support/test_support.h"
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using platform::DirEntry;
using platform::dos_date_word;
using platform::find_files;
using platform::wildcard_match;

struct MatchCase {
    const char* pattern;
    const char* name;
    bool matches;
};

TEST(WildcardMatch, FollowsTheDosRules) {
    const MatchCase cases[] = {
        {"*.zip", "orchard.zip", true},
        {"*.ZIP", "orchard.zip", true},
        {"*.zip", "ORCHARD.ZIP", true},
        {"OrChArD.zip", "orchard.ZIP", true},
        {"*.zip", "orchard.zi", false},
        {"*.zip", "zip", false},
        {"*.zip", "a.zip.bak", false},
        {"*", "archive.tar.gz", true},            // "*" crosses full stops
        {"*.gz", "archive.tar.gz", true},
        {"a*b", "aXXb", true},
        {"a*b", "aXXbc", false},
        {"*a*a*a", "aaa", true},
        {"*a*a*a", "aa", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"?.txt", ".txt", false},
        {"a?c", "ac", false},
        {"a?c", "a.c", true},                      // "?" takes a full stop too
        {"readme.*", "readme", true},              // ".*" may match nothing
        {"readme.*", "README.TXT", true},
        {"readme.*", "readme.", true},
        {"readme.*", "readmes", false},
        {"data.*", "database", false},
        {"*.*", "README", true},
        {"*.*", "a.b", true},
        {"*.tar.*", "x.tar", true},
        {"*.tar.*", "x.tar.gz", true},
        {"*.tar.*", "x.tgz", false},
        {"[ab]*", "a1", false},                    // no character classes
        {"[ab]*", "[ab]1", true},
        {"-x?", "-xy", true},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the streamed pattern and name tell
    // which row failed.
    for (const MatchCase& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
}

// Dates are local; the tests pin the zone so the expected words hold
// everywhere.
class UtcZone : public ::testing::Test {
protected:
    void SetUp() override {}
    void TearDown() override {}

    // timegm reads the fields as UTC whatever TZ says, so the value does not depend on the zone in
    // force. Noon keeps the day the same in a zone less than twelve hours away.
    static time_t utc(int year, int month, int day) {
        tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = 12;
        return timegm(&t);
    }

    // Years since 1980 go in the top seven bits, the month in the next four, the day in the low
    // five. 15 March 1991 gives 11 << 9 | 3 << 5 | 15, which is 0x166F. Only 1980 to 2107 fit, so
    // tests of dates outside that range pass the end date here.
    static uint16_t word(int year, int month, int day) {
        return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    }

private:
    // gtest builds a new fixture object for each test, so this is constructed before SetUp runs
    // and destroyed after TearDown.
    test_support::ScopedUtc utc_;
};

TEST_F(UtcZone, DateWordPacksTheLocalDate) {
    // A literal, so that this check does not rest on word(): year 0, month 1 << 5 is 0x20, and day
    // 1 makes 0x21.
    EXPECT_EQ(dos_date_word(utc(1980, 1, 1)), 0x0021);
    EXPECT_EQ(dos_date_word(utc(1991, 3, 15)), word(1991, 3, 15));
    EXPECT_EQ(dos_date_word(utc(1999, 12, 31)), word(1999, 12, 31));
    EXPECT_EQ(dos_date_word(utc(2000, 2, 29)), word(2000, 2, 29));
    EXPECT_EQ(dos_date_word(utc(2023, 11, 2)), word(2023, 11, 2));
    EXPECT_EQ(dos_date_word(utc(2107, 12, 31)), word(2107, 12, 31));
}

TEST_F(UtcZone, DatesTheWordCannotHoldArePinnedToItsEnds) {
    // The whole date is pinned, not just the year: 31 December 1979 becomes 1 January 1980, not 31
    // December 1980.
    EXPECT_EQ(dos_date_word(utc(1979, 12, 31)), word(1980, 1, 1));
    EXPECT_EQ(dos_date_word(utc(1970, 1, 1)), word(1980, 1, 1));
    EXPECT_EQ(dos_date_word(utc(1901, 6, 1)), word(1980, 1, 1));
    // Unpinned, 2108 would give 128 << 9, which is 65536, and the year would wrap to 1980 in 16
    // bits.
    EXPECT_EQ(dos_date_word(utc(2108, 1, 1)), word(2107, 12, 31));
    EXPECT_EQ(dos_date_word(utc(2500, 6, 1)), word(2107, 12, 31));
}

TEST_F(UtcZone, DateWordUsesTheLocalZone) {
    // 23:30 UTC on 31 Dec 1999 is already 2000 east of Greenwich.
    tm t {};
    t.tm_year = 99;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 30;
    time_t late = timegm(&t);
    EXPECT_EQ(dos_date_word(late), word(1999, 12, 31));
    // POSIX zone strings count hours west as positive, so "UTC-2" is two hours ahead and 23:30
    // becomes 01:30 the next day. tzset makes the C library take up the new value.
    setenv("TZ", "UTC-2", 1);
    tzset();
    EXPECT_EQ(dos_date_word(late), word(2000, 1, 1));
}

// Callback for nftw. remove handles both files and empty directories; a failure returns nonzero,
// which ends the walk with the rest left in place.
int remove_entry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

class DirSearch : public UtcZone {
protected:
    void SetUp() override {
        UtcZone::SetUp();
        char tmpl[] = "/tmp/jex_dir_search_XXXXXX";
        // mkdtemp writes the final name over the Xs, so it needs a writable array, not a string
        // literal.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
    }
    // The mode is put back first because a directory with no permissions could not be read and
    // emptied; where there is no such directory the chmod just fails.
    void TearDown() override {
        ::chmod((root_ + "/locked").c_str(), 0755);
        // FTW_DEPTH visits a directory after its contents, so it is empty when removed. FTW_PHYS
        // removes links themselves instead of following them.
        nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
        UtcZone::TearDown();
    }

    // The name may contain a directory part, but that directory must exist already. A failed
    // ASSERT returns from this helper only, not from the calling test.
    void make_file(const std::string& name, size_t size, time_t modified) {
        std::string path = root_ + "/" + name;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << path;
        // Sets the length without writing data, so a file of 3000000000 bytes needs no such write.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
        ::close(fd);
        // Set last, since creating or resizing the file stamps it with the current time.
        timeval times[2] = {{modified, 0}, {modified, 0}};
        ASSERT_EQ(::utimes(path.c_str(), times), 0);
    }

    std::string root_;
};

TEST_F(DirSearch, ListsRegularFilesAndLinksToThemInByteOrder) {
    make_file("b.txt", 5, utc(1999, 12, 31));
    make_file("A.TXT", 0, utc(1975, 6, 1));
    make_file("c.TXT", 3000000000ULL, utc(2023, 11, 2));  // sparse, wider than 32 bits
    make_file("readonly.txt", 12, utc(2000, 1, 1));
    ASSERT_EQ(::chmod((root_ + "/readonly.txt").c_str(), 0444), 0);
    // Fits "*.txt" as text, yet is not among the expected entries: dot files are left out.
    make_file(".hidden.txt", 1, utc(2000, 1, 1));
    make_file("other.zip", 1, utc(2000, 1, 1));
    // From here on the names fit the pattern but must not be listed: a directory, a link to one, a
    // link to nothing and a pipe. Only link.txt, which leads to a regular file, is expected.
    ASSERT_EQ(::mkdir((root_ + "/sub.txt").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("b.txt", (root_ + "/link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("sub.txt", (root_ + "/dirlink.txt").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (root_ + "/broken.txt").c_str()), 0);
    ASSERT_EQ(::mkfifo((root_ + "/pipe.txt").c_str(), 0644), 0);

    std::vector<DirEntry> found = find_files(root_ + "/*.txt");
    struct Expected {
        const char* name;
        uint64_t size;
        uint16_t date;
    };
    const Expected expected[] = {
        {"A.TXT", 0, word(1980, 1, 1)},
        {"b.txt", 5, word(1999, 12, 31)},
        {"c.TXT", 3000000000ULL, word(2023, 11, 2)},
        {"link.txt", 5, word(1999, 12, 31)},  // the target's size and date
        {"readonly.txt", 12, word(2000, 1, 1)},
    };
    // Must stop the test on a mismatch, because the loop indexes expected by the number found.
    ASSERT_EQ(found.size(), std::size(expected));
    for (size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].name, expected[i].name);
        EXPECT_EQ(found[i].size, expected[i].size) << found[i].name;
        EXPECT_EQ(found[i].dos_date, expected[i].date) << found[i].name;
    }
}

TEST_F(DirSearch, MatchesTheLastComponentOnly) {
    ASSERT_EQ(::mkdir((root_ + "/dl").c_str(), 0755), 0);
    make_file("dl/one.zip", 1, utc(1991, 3, 15));
    make_file("dl/README", 1, utc(1991, 3, 15));

    std::vector<DirEntry> found = find_files(root_ + "/dl/*.ZIP");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "one.zip");
    found = find_files(root_ + "/dl/readme.*");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "README");
    EXPECT_EQ(find_files(root_ + "/dl//*.zip").size(), 1u);  // the directory part as typed
    EXPECT_EQ(find_files(root_ + "/./dl/../dl/*.zip").size(), 1u);

    // A wildcard in a directory part, a missing directory, a file as the
    // directory and an empty last component find nothing.
    EXPECT_TRUE(find_files(root_ + "/d?/*.zip").empty());
    // dl/one.zip exists, so this would find it if the directory part were matched as a pattern.
    EXPECT_TRUE(find_files(root_ + "/*/one.zip").empty());
    EXPECT_TRUE(find_files(root_ + "/nodir/*.zip").empty());
    EXPECT_TRUE(find_files(root_ + "/dl/one.zip/*").empty());
    EXPECT_TRUE(find_files(root_ + "/d*/").empty());
    EXPECT_TRUE(find_files(root_ + "/dl/").empty());
}

TEST_F(DirSearch, LeavesOutTheFilesNamedToLeaveOutUnderAnyName) {
    ASSERT_EQ(::mkdir((root_ + "/dl").c_str(), 0755), 0);
    make_file("dl/list.txt", 1, utc(1991, 3, 15));
    make_file("dl/mine.txt", 1, utc(1991, 3, 15));
    make_file("list.txt", 1, utc(1991, 3, 15));  // the same name, another file
    ASSERT_EQ(::symlink("list.txt", (root_ + "/dl/link.txt").c_str()), 0);
    // list.txt is left out although its path is spelled differently, and link.txt goes with it
    // because it leads to the same file. A path that does not exist leaves nothing out.
    std::vector<DirEntry> found = find_files(root_ + "/dl/*.txt", {root_ + "/./dl/list.txt", root_ + "/missing"});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "mine.txt");
    // The list.txt in the root stays: files are told apart by identity, not by name.
    EXPECT_EQ(find_files(root_ + "/*.txt", {root_ + "/dl/list.txt"}).size(), 1u);
}

TEST_F(DirSearch, UnreadableDirectoryFindsNothing) {
    ASSERT_EQ(::mkdir((root_ + "/locked").c_str(), 0755), 0);
    make_file("locked/a.zip", 1, utc(1991, 3, 15));
    // Comes after make_file, which could not create a file in a directory without permissions.
    ASSERT_EQ(::chmod((root_ + "/locked").c_str(), 0), 0);
    // The superuser passes permission checks, so the directory would still be readable and the
    // test would prove nothing.
    if (::access((root_ + "/locked").c_str(), R_OK) == 0) GTEST_SKIP() << "permissions are not enforced for this user";
    EXPECT_TRUE(find_files(root_ + "/locked/*.zip").empty());
}

}  // namespace
