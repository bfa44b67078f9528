// End to end: configuration files and file lists, run through the built
// binary in a fresh directory with the time zone pinned to UTC.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

#include "support/test_support.h"
#include <iterator>
#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Sandbox::run copies the two values it needs from test_support::RunResult into this type. The -1
// stands until a run has given its own status, and no test expects it.
struct RunResult {
    std::string out;  // standard output and standard error, as one stream
    int status = -1;
};

// Owns one fresh directory: the constructor makes it, the tests fill it and run the program inside
// it, and the destructor deletes it with all it holds. Names passed to the methods are relative to
// that directory.
class Sandbox {
public:
    // mkdtemp replaces the six X characters in place, so the template goes into a writable buffer
    // with its own NUL. An unset and an empty TMPDIR both fall back to /tmp. On failure root_
    // stays empty, which ok() reports.
    Sandbox() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/jex_e2e_cfl_XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) != nullptr) root_ = buf.data();
    }
    ~Sandbox() {
        if (!root_.empty()) remove_tree(root_);
    }
    // A copy would delete the same directory a second time, and the first copy to go would take it
    // from the other.
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    bool ok() const { return !root_.empty(); }
    std::string path(const std::string& name) const { return root_ + "/" + name; }

    // Replaces what the file held. The stream is a temporary, so it is flushed and closed at the
    // end of the statement, before a date is set or a program reads the file.
    void write(const std::string& name, const std::string& bytes) {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    // The date has to come after the bytes, since writing them sets the modification time to now.
    void write_sized(const std::string& name, size_t size, int year, int month, int day) {
        write(name, std::string(size, 'x'));
        set_date(name, year, month, day);
    }
    // Takes the year and month as people write them; tm counts years from 1900 and months from 0,
    // so 1991, 3, 15 becomes 91, 2, 15. timegm reads the fields as UTC, the zone that run() gives
    // the program, so the listing shows the same day.
    void set_date(const std::string& name, int year, int month, int day) {
        tm t {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = 12;
        time_t when = timegm(&t);
        timeval times[2] = {{when, 0}, {when, 0}};
        ::utimes(path(name).c_str(), times);
    }
    void make_dir(const std::string& name) { ::mkdir(path(name).c_str(), 0755); }
    // The target is stored as given and is resolved from the directory the link stands in, not
    // from the root.
    void link(const std::string& target, const std::string& name) { ::symlink(target.c_str(), path(name).c_str()); }

    // Every entry left below the root: regular files with their bytes,
    // directories as "name/", links as "name@" with their target.
    std::map<std::string, std::string> tree() const {
        std::map<std::string, std::string> entries;
        collect("", entries);
        return entries;
    }

    // The program starts with root_ as its working directory, so relative names in args and the
    // default filelist.txt land in the sandbox, where tree() sees them.
    RunResult run(const std::vector<std::string>& args, const std::string& input) const {
        // File dates are local: a fixed zone keeps the expected bytes stable.
        test_support::RunResult r = test_support::run_program(JEX_BINARY, args, root_, input, {"TZ=UTC"});
        return RunResult {r.out, r.status};
    }

private:
    // Deletes depth first, because rmdir takes only an empty directory. Failures are passed over,
    // so whatever cannot be deleted stays behind.
    static void remove_tree(const std::string& dir) {
        if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string name = e->d_name;
                if (name == "." || name == "..") continue;
                std::string p = dir + "/" + name;
                struct stat st {};
                // lstat looks at the entry itself: a link to a directory is unlinked as a link,
                // and the deletion never goes through it into files outside.
                if (::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                    remove_tree(p);
                else
                    ::unlink(p.c_str());
            }
            ::closedir(d);
        }
        ::rmdir(dir.c_str());
    }

    // Adds the entries below rel, a path relative to the root; an empty rel is the root itself.
    // Keys are full relative paths such as "files/README", so the order in which readdir delivers
    // them does not matter to the map.
    void collect(const std::string& rel, std::map<std::string, std::string>& entries) const {
        DIR* d = ::opendir((rel.empty() ? root_ : path(rel)).c_str());
        if (d == nullptr) return;
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string r = rel.empty() ? name : rel + "/" + name;
            struct stat st {};
            if (::lstat(path(r).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                entries[r + "/"] = "";
                collect(r, entries);
            } else if (S_ISLNK(st.st_mode)) {
                // readlink writes no NUL, so the string is built from the count it returns. A
                // failure, -1, gives an empty target instead of a huge length.
                char target[4096];
                ssize_t n = ::readlink(path(r).c_str(), target, sizeof target);
                entries[r + "@"] = std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
            } else {
                // The second iterator is in parentheses because the line would otherwise declare a
                // function named bytes. The digest below is only compared with others from this
                // same process, so it need not be the same on other libraries.
                std::ifstream in(path(r), std::ios::binary);
                std::string bytes(std::istreambuf_iterator<char>(in), (std::istreambuf_iterator<char>()));
                // The large files the fixture lists are kept as size and
                // digest, so that a failure message stays readable.
                if (r.compare(0, 6, "files/") == 0 && bytes.size() > 256)
                    bytes = std::to_string(bytes.size()) + " bytes, digest " +
                            std::to_string(std::hash<std::string> {}(bytes));
                entries[r] = bytes;
            }
        }
        ::closedir(d);
    }

    std::string root_;
};

const std::string banner = "JEX: Brindlemar v1.0\n\n";
const std::string phases =
    "Analyzing file\nBuilding index\nSorting index\nAnalyzing file\nSearching filenames\nCreating output\n";
const std::string see_doc = "See ERROR MESSAGES in JEX.DOC for more information\n";
// Ends in a space without a line feed: what the program echoes for the key follows on the same
// line, and the tests append it.
const std::string list_question =
    "Input file `filelist.txt' exists\nWould you like to [R]eplace it, [A]ppend it, or [ESC] Abort? ";

// The message, and its line on standard error (standard output is no
// terminal here), which a configuration line shows without its line end.
std::string fatal(const std::string& message, const std::string& detail) {
    // Without a line end find_first_of returns npos and substr keeps the whole detail. For
    // "/zap\r\n" the first message shows the bytes as they are, while the line on standard error
    // ends in "/zap".
    const std::string line = detail.substr(0, detail.find_first_of("\r\n"));
    // The message carries its own number, as in "13: Invalid pathname or filespec". In the cases
    // tested here the exit status is that number less one, so 13 goes with 12.
    return "\nJEX Error #" + message + ": " + detail + "\n\n" + see_doc + "jex: " + message + ": " + line + "\n";
}

// The count is of entries that received a description, not of lines in the output.
std::string written(int count) { return "Total Entries Written: " + std::to_string(count) + "\n"; }

// Scan lines with the comment from column 34.
std::string scan_line(const std::string& name, const std::string& comment) {
    // Padding to 33 characters puts the comment at column 34, counted from 1. A name longer than
    // 33 characters would be cut by the same resize.
    std::string line = name;
    line.resize(33, ' ');
    return line + comment + "\r\n";
}

// The fixture: files of set sizes and dates, a file without extension, an
// empty file, a read-only file, and entries a list leaves out (a dot-file and
// a subdirectory that match, a link that is listed with its target's data).
class FileListRun : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works on an empty
        // root.
        ASSERT_TRUE(box_.ok());
        box_.make_dir("files");
        box_.write_sized("files/ORCHARD.ZIP", 48213, 1991, 3, 15);
        box_.write_sized("files/README", 1200, 2023, 7, 4);
        box_.write_sized("files/empty.txt", 0, 2000, 1, 1);
        // The date lies before 1980 on purpose: the listing is expected to show 01-01-80 for it.
        box_.write_sized("files/Old.Arc", 10, 1975, 6, 1);
        // Made read-only only after its bytes and date are in place, as opening it for writing
        // could fail afterwards.
        ASSERT_EQ(::chmod(box_.path("files/Old.Arc").c_str(), 0444), 0);
        box_.write_sized("files/y1999.zip", 99, 1999, 12, 31);
        box_.write("files/.hidden.zip", "hidden\n");
        box_.make_dir("files/sub.zip");
        // Resolved inside files/, so it leads to the ORCHARD.ZIP there. The list shows it under
        // its own name with that file's size of 48213 and its date.
        box_.link("ORCHARD.ZIP", "files/link.zip");
        // The names are in upper case while some files are not: Y1999.ZIP has to match y1999.zip.
        // The link and empty.txt have no line here, so they stay without a description.
        box_.write("bbs.lst", scan_line("ORCHARD.ZIP", "Fruit trees of all kinds") +
                                  scan_line("README", "Read this first") +
                                  scan_line("Y1999.ZIP", "Last year of the century") +
                                  scan_line("OLD.ARC", "An old archive"));
        // Taken last, so that it holds the whole fixture. A test that adds files of its own must
        // take it again before its run, or name them in left_with.
        before_ = box_.tree();
    }

    // The entries a run is expected to leave, given the files it writes.
    std::map<std::string, std::string> left_with(const std::map<std::string, std::string>& changes) const {
        // Starts from the snapshot and adds or replaces entries. It cannot express a removal, and
        // as the whole tree is compared, a stray temporary file fails the test too.
        std::map<std::string, std::string> expected = before_;
        for (const auto& [name, bytes] : changes) expected[name] = bytes;
        return expected;
    }

    static std::string header(const std::string& spec) { return "\r\nFilespec: " + spec + "\r\n\r\n"; }

    Sandbox box_;
    std::map<std::string, std::string> before_;

    // Names keep their case and are sorted by byte value, so capitals come before small letters.
    // The pattern matches without regard to case, which is how *.zip finds ORCHARD.ZIP; the
    // dot-file and the directory sub.zip are absent.
    const std::string zip_section = header("files/*.zip") +
                                    "ORCHARD  ZIP     48213 03-15-91\r\n"
                                    "link     zip     48213 03-15-91\r\n"
                                    "y1999    zip        99 12-31-99\r\n";
    const std::string zip_merged = header("files/*.zip") +
                                   "ORCHARD  ZIP     48213 03-15-91  Fruit trees of all kinds\r\n"
                                   "link     zip     48213 03-15-91\r\n"
                                   "y1999    zip        99 12-31-99  Last year of the century\r\n";
    const std::string readme_section = header("files/READ*") + "README            1200 07-04-23\r\n";
    const std::string readme_merged = header("files/READ*") + "README            1200 07-04-23  Read this first\r\n";
};

TEST_F(FileListRun, ListIsWrittenAndThenUsedAsTheInput) {
    // The wildcard argument is a specification, bbs.lst the scan file and final.txt the output.
    // The list goes to filelist.txt, which does not exist yet, so nothing is asked.
    RunResult r = box_.run({"files/*.*", "bbs.lst", "final.txt"}, "");
    // Six files are listed and four counted: empty.txt and the link find no line in the scan file.
    // *.* also takes README, which has no extension.
    EXPECT_EQ(r.out, banner + "Creating File List: files/*.*\n" + phases + written(4));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(box_.tree(), left_with({
                               {"filelist.txt", header("files/*.*") +
                                                    "ORCHARD  ZIP     48213 03-15-91\r\n"
                                                    "Old      Arc        10 01-01-80\r\n"
                                                    "README            1200 07-04-23\r\n"
                                                    "empty    txt         0 01-01-00\r\n"
                                                    "link     zip     48213 03-15-91\r\n"
                                                    "y1999    zip        99 12-31-99\r\n"},
                               {"final.txt", header("files/*.*") +
                                                 "ORCHARD  ZIP     48213 03-15-91  Fruit trees of all kinds\r\n"
                                                 "Old      Arc        10 01-01-80  An old archive\r\n"
                                                 "README            1200 07-04-23  Read this first\r\n"
                                                 "empty    txt         0 01-01-00\r\n"
                                                 "link     zip     48213 03-15-91\r\n"
                                                 "y1999    zip        99 12-31-99  Last year of the century\r\n"},
                           }));
}

TEST_F(FileListRun, QuestionAboutAnExistingListTakesOneKey) {
    const std::string old_list = "\r\nkept from before\r\n";
    struct Case {
        const char* what;
        std::string keys;
        std::string echo;  // printed after the question, and on standard error
        bool append;
        bool runs;
    };
    // Only a and A append, and only ESC or the end of input stops the run; the other keys tried
    // replace the list.
    const Case cases[] = {
        {"a appends", "a", "a\n", true, true},
        {"A appends", "A", "A\n", true, true},
        {"r replaces", "r", "r\n", false, true},
        {"Enter replaces", "\n", "\n", false, true},
        {"another key replaces", "x", "x\n", false, true},
        {"ESC aborts", "\x1b", "\n", false, false},
        {"end of input aborts", "", "\njex: no answer came (standard input ended), so the run stopped and nothing was changed\n",
         false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from the same list, because the one before may have changed it.
        // final.txt is removed as well, or a second question, about the output, would come up.
        box_.write("filelist.txt", old_list);
        ::unlink(box_.path("final.txt").c_str());
        RunResult r = box_.run({"files/*.zip", "bbs.lst", "final.txt"}, c.keys);
        std::string shown = banner + "Creating File List: files/*.zip\n" + list_question + c.echo;
        // An abort at the question is no error, so the status is 0 whether or not the run went on.
        EXPECT_EQ(r.status, 0);
        if (!c.runs) {
            // Nothing written, and the run does nothing further.
            EXPECT_EQ(r.out, shown);
            EXPECT_EQ(box_.tree(), left_with({{"filelist.txt", old_list}}));
        } else if (c.append) {
            // The old lines count as input like the new ones and pass into final.txt unchanged.
            // Two entries are counted, ORCHARD.ZIP and y1999.zip, since the link has no
            // description.
            EXPECT_EQ(r.out, shown + phases + written(2));
            EXPECT_EQ(box_.tree(), left_with({{"filelist.txt", old_list + zip_section},
                                              {"final.txt", old_list + zip_merged}}));
        } else {
            EXPECT_EQ(r.out, shown + phases + written(2));
            EXPECT_EQ(box_.tree(), left_with({{"filelist.txt", zip_section}, {"final.txt", zip_merged}}));
        }
    }
}

TEST_F(FileListRun, TwoSpecificationsAppendOrReplaceSections) {
    const std::string shown = banner + "Creating File List: files/*.zip\nCreating File List: files/READ*\n" + list_question;

    // The first specification creates the list unasked; the question comes at the second, which
    // finds the file the first has just made. Appending keeps both sections, giving 2 + 1 = 3
    // described entries.
    RunResult r = box_.run({"files/*.zip", "files/READ*", "bbs.lst", "final.txt"}, "a");
    EXPECT_EQ(r.out, shown + "a\n" + phases + written(3));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(box_.tree(), left_with({{"filelist.txt", zip_section + readme_section},
                                      {"final.txt", zip_merged + readme_merged}}));

    ::unlink(box_.path("filelist.txt").c_str());
    ::unlink(box_.path("final.txt").c_str());
    // Replacing drops the section the first specification wrote in this same run, so only README
    // is left to be described.
    r = box_.run({"files/*.zip", "files/READ*", "bbs.lst", "final.txt"}, "r");
    EXPECT_EQ(r.out, shown + "r\n" + phases + written(1));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(box_.tree(), left_with({{"filelist.txt", readme_section}, {"final.txt", readme_merged}}));
}

TEST_F(FileListRun, EscapeLeavesLaterSpecificationsWorkingButEndsTheRun) {
    // The literal is split because "\x1ba" would be read as one longer hexadecimal escape. ESC
    // answers for READ* and the letter a for *.txt.
    RunResult r = box_.run({"files/*.zip", "files/READ*", "files/*.txt", "bbs.lst", "final.txt"}, "\x1b" "a");
    EXPECT_EQ(r.out, banner + "Creating File List: files/*.zip\n" + "Creating File List: files/READ*\n" +
                         list_question + "\n" + "Creating File List: files/*.txt\n" + list_question + "a\n");
    EXPECT_EQ(r.status, 0);
    // The section of READ* is missing, the one after it was still appended, and final.txt was
    // never made: the ESC ended the run once the list was done.
    EXPECT_EQ(box_.tree(),
              left_with({{"filelist.txt", zip_section + header("files/*.txt") + "empty    txt         0 01-01-00\r\n"}}));
}

TEST_F(FileListRun, SpecificationThatFindsNothingIsError13) {
    // An existing list shows that the error comes before the question: the r stays unused and the
    // file keeps its bytes.
    box_.write("filelist.txt", "untouched\r\n");
    // In turn: no match, a dot-file, a directory, a wildcard in the directory part, a directory
    // that does not exist, and a wildcard followed by a further path. None of them yields an
    // entry.
    for (const char* spec : {"files/*.none", "files/.hidden.*", "files/sub.z?p", "fil?s/*.zip", "nodir/*.zip", "*.ZIP/x"}) {
        SCOPED_TRACE(spec);
        RunResult r = box_.run({spec, "bbs.lst"}, "r");
        EXPECT_EQ(r.out, banner + "Creating File List: " + spec + "\n" + fatal("13: Invalid pathname or filespec", spec));
        EXPECT_EQ(r.status, 12);
        EXPECT_EQ(box_.tree(), left_with({{"filelist.txt", "untouched\r\n"}}));
    }
}

TEST_F(FileListRun, ListThatCannotBeOpenedIsError7) {
    // A plain name in front of the specification takes the place of filelist.txt as the list to
    // write.
    RunResult r = box_.run({"nodir/list.txt", "files/*.zip", "bbs.lst"}, "");
    EXPECT_EQ(r.out, banner + "Creating File List: files/*.zip\n" + fatal("7: Cannot access input file", "nodir/list.txt") +
                         "jex: nodir/list.txt: No such file or directory\n");
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(box_.tree(), before_);

    // A directory exists, so the question comes first.
    r = box_.run({"files", "files/*.zip", "bbs.lst"}, "r");
    EXPECT_EQ(r.out, banner + "Creating File List: files/*.zip\n" +
                         "Input file `files' exists\nWould you like to [R]eplace it, [A]ppend it, or [ESC] Abort? r\n" +
                         fatal("7: Cannot access input file", "files") + "jex: files: Is a directory\n");
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(box_.tree(), before_);
}

TEST_F(FileListRun, ConfigurationFileGivesLayoutNamesAndSpecification) {
    // Comments from column 20 in this scan file; the output gets them at
    // column 40 with exact matches marked.
    const std::string cfg =
        "; pcboard layout\r\n"
        "\r\n"
        "-COS=20\r\n"
        "/coo=40\r\n"
        "/IE\r\n"
        "  /x an indented line is ignored\r\n"
        "files/*.ZIP\r\n"
        "Board.LST\r\n"
        "Final.TXT";
    // The argument /c=pcboard finds this file by adding .cfg. Options may begin with - or / in
    // either case, the plain lines are names in the order of the command line, and the last line
    // counts without a line end.
    box_.write("pcboard.cfg", cfg);
    box_.write("Board.LST", "ORCHARD.ZIP        Fruit trees\r\n");
    // Taken again so that the two files just added count as present before the run.
    before_ = box_.tree();
    RunResult r = box_.run({"/c=pcboard"}, "");
    // This scan file describes ORCHARD.ZIP alone, so y1999.zip goes without a comment. The >
    // stands in column 39, just before the comment at 40.
    EXPECT_EQ(r.out, banner + "Creating File List: files/*.ZIP\n" + phases + written(1));
    EXPECT_EQ(r.status, 0);
    const std::string section = header("files/*.ZIP") +
                                "ORCHARD  ZIP     48213 03-15-91\r\n"
                                "link     zip     48213 03-15-91\r\n"
                                "y1999    zip        99 12-31-99\r\n";
    EXPECT_EQ(box_.tree(), left_with({{"filelist.txt", section},
                                      {"Final.TXT", header("files/*.ZIP") +
                                                        "ORCHARD  ZIP     48213 03-15-91       >Fruit trees\r\n"
                                                        "link     zip     48213 03-15-91\r\n"
                                                        "y1999    zip        99 12-31-99\r\n"}}));
}

TEST_F(FileListRun, ConfigurationFileSetsTheLayoutOfARun) {
    box_.write("pcboard.cfg", "/cos=13\n/coo=40\n/t=4\n");
    box_.write("myfiles.txt", "ORCHARD.ZIP\r\nOTHER.ZIP\n");
    box_.write("Board.lst", "ORCHARD.ZIP\tFruit trees\r\n");
    before_ = box_.tree();
    // Without an output name the input file is the output, which is why the question names
    // myfiles.txt.
    RunResult r = box_.run({"/c=pcboard", "myfiles.txt", "Board"}, "r");
    EXPECT_EQ(r.out, banner + "Output file `myfiles.txt' exits\nWould you like to [R]eplace it or [ESC] Abort? r\n" +
                         phases + written(1));
    EXPECT_EQ(r.status, 0);
    // At tab width 4 the tab after the 11-character name reaches column 13,
    // where the comment is taken from (at width 8 it would reach column 17).
    EXPECT_EQ(box_.tree(), left_with({{"myfiles.txt", "ORCHARD.ZIP                            Fruit trees\r\n"
                                                      "OTHER.ZIP\r\n"}}));
}

TEST_F(FileListRun, ConfigurationErrorsEndTheRun) {
    // The first line is a valid option, so the error has to come from the second. It is reported
    // as /zap, with the prefix and case changed and its line end still attached.
    box_.write("bad.cfg", "/o\n-Zap\r\n");
    struct Case {
        const char* arg;
        std::string out;
        int status;
    };
    // A name is tried as given and then with .cfg, and the reason lists both attempts. A directory
    // of that name does not end the search.
    const Case cases[] = {
        {"/c=missing",
         fatal("8: Cannot access config file", "missing.cfg") + "jex: missing, missing.cfg: No such file or directory\n",
         7},
        {"/c=files",
         fatal("8: Cannot access config file", "files.cfg") +
             "jex: files: Is a directory; files.cfg: No such file or directory\n",
         7},
        {"/c=bad", fatal("10: Invalid config file option", "/zap\r\n"), 9},
    };
    for (const Case& c : cases) {
        // myfiles.txt does not exist either, yet the configuration error is the one reported, so
        // the configuration file is read first.
        RunResult r = box_.run({c.arg, "myfiles.txt", "bbs.lst"}, "");
        EXPECT_EQ(r.out, banner + c.out) << c.arg;
        EXPECT_EQ(r.status, c.status) << c.arg;
    }
    EXPECT_EQ(box_.tree(), left_with({{"bad.cfg", "/o\n-Zap\r\n"}}));
}

}  // namespace
