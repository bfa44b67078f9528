#include "run/config_file.h"

#include <cstdio>
#include <fstream>
#include <ftw.h>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run/command_line.h"
#include "run/fatal.h"
#include "run/run_state.h"
#include "support/test_support.h"

namespace {

int remove_entry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

// Configuration files in a fresh directory, read through the command-line
// parser as a run reads them, so the settings are those the run would see.
class ConfigFile : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/jex_config_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        reset_run_state();
    }
    void TearDown() override {
        nftw(root_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
        reset_run_state();
    }

    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = root_ + "/" + name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Parses the arguments with standard output captured; returns the exit
    // status, or -1 when the parser returned.
    int parse(std::vector<std::string> args) {
        args.insert(args.begin(), "jex");
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int status = -1;
        ::testing::internal::CaptureStdout();
        status = test_support::exit_status_of([&] {
            parse_command_line(static_cast<int>(args.size()), argv.data());
        });
        std::fflush(stdout);
        printed_ = ::testing::internal::GetCapturedStdout();
        return status;
    }

    // The settings after a configuration file of these bytes alone.
    const Settings& settings_after(const std::string& bytes) {
        reset_run_state();
        EXPECT_EQ(parse({"/c=" + write("one.cfg", bytes)}), -1) << printed_;
        return run_state().settings;
    }

    static std::string fatal(const std::string& message, const std::string& detail) {
        return "\nJEX Error #" + message + ": " + detail + "\n\nSee ERROR MESSAGES in JEX.DOC for more information\n";
    }

    std::string root_;
    std::string printed_;
};

TEST_F(ConfigFile, CommentEmptyAndIndentedLinesAreIgnored) {
    const Settings& s = settings_after("; columns of our listing\n\n\r\n. also a comment\n/fos=1\n/cos=32\n/cls=44\n"
                                       "  /o\n /x\n");
    EXPECT_EQ(s.scan_name_offset, 0);
    EXPECT_EQ(s.scan_comment_offset, 31);
    EXPECT_EQ(s.comment_length, 44);
    EXPECT_EQ(s.overwrite_comments, 0);
    EXPECT_EQ(s.input_given, 0);
    EXPECT_EQ(printed_, "");
}

TEST_F(ConfigFile, OptionsTakeTheirEffect) {
    struct Case {
        const char* bytes;
        int8_t Settings::*field;
        int8_t value;
    };
    const Case small[] = {
        {"-F=50\n", &Settings::fuzzy_threshold, 50},
        {"/F=150\r\n", &Settings::fuzzy_threshold, 100},
        {"/f=-3 below\n", &Settings::fuzzy_threshold, 0},
        {"/t=4\n", &Settings::tab_width, 4},
        {"/T=260\n", &Settings::tab_width, 4},  // low 8 bits
        {"/t=200\n", &Settings::tab_width, 1},  // -56, forced up
        {"/t=0\n", &Settings::tab_width, 1},
        {"/t=127\n", &Settings::tab_width, 127},
        {"/t=\n", &Settings::tab_width, 1},
    };
    for (const Case& c : small) EXPECT_EQ(settings_after(c.bytes).*c.field, c.value) << c.bytes;

    struct Flag {
        const char* bytes;
        uint8_t Settings::*field;
    };
    const Flag flags[] = {
        {"/c=other\n", &Settings::case_sensitive},  // reads no other file
        {"/C\n", &Settings::case_sensitive},
        {"/cos\n", &Settings::case_sensitive},
        {"/o\n", &Settings::overwrite_comments},
        {"/IF\n", &Settings::mark_fuzzy},
        {"-ie\n", &Settings::mark_exact},
        {"/strip\n", &Settings::strip_spaces},
    };
    for (const Flag& f : flags) EXPECT_EQ(settings_after(f.bytes).*f.field, 1) << f.bytes;

    const Settings& s = settings_after("/FOI=3\n/fli=5\n/coo=40\n/fls=12\n/ems=64\n");
    EXPECT_EQ(s.input_name_offset, 2);
    EXPECT_EQ(s.input_name_length, 5);
    EXPECT_EQ(s.output_comment_offset, 39);
    EXPECT_EQ(s.scan_name_length, 12);
    EXPECT_EQ(s.ems_limit, 64);
}

TEST_F(ConfigFile, NamesFillTheFreeSlotsAsWritten) {
    EXPECT_EQ(parse({"in.txt", "/c=" + write("names.cfg", "Scan.LST\r\nOut.TXT\nFourth.txt\n")}), -1);
    const Settings& s = run_state().settings;
    EXPECT_EQ(s.input_name, "in.txt");
    EXPECT_EQ(s.scan_name, "Scan.LST");
    EXPECT_EQ(s.output_name, "Out.TXT");

    struct Case {
        std::string bytes;
        std::string name;
    };
    const Case cases[] = {
        {"\tTabbed\n", "\tTabbed"},      // a tab does not make a line ignored
        {"a\r\r\n", "a\r"},              // only one CR before the LF goes
        {"last", "last"},                // a final line without LF is applied
        {"last\r", "last"},
        {std::string("last\x1a"), "last"},  // the end-of-file mark is dropped
        {std::string("ab\0cd\n", 6), "ab"},  // a zero byte ends the line
        {std::string(300, 'n') + "\n", std::string(249, 'n')},
        {"/srv/bbs/Files.LST\r\n", "/srv/bbs/Files.LST"},  // a path, no option
    };
    for (const Case& c : cases) EXPECT_EQ(settings_after(c.bytes).input_name, c.name) << c.bytes;
}

TEST_F(ConfigFile, RestOfALongLineIsIgnored) {
    // Without the cut, the tail would be a line of its own: an unknown
    // option, or the second name.
    const Settings& s = settings_after(std::string(249, 'x') + "/bogus\n" + std::string(249, 'y') + "\nscan\n/o");
    EXPECT_EQ(s.input_name, std::string(249, 'x'));
    EXPECT_EQ(s.scan_name, std::string(249, 'y'));
    EXPECT_EQ(s.output_name, "scan");
    EXPECT_EQ(s.overwrite_comments, 1);
}

TEST_F(ConfigFile, CommandLineAroundTheFileDecidesPrecedence) {
    const std::string cfg = "/c=" + write("layout.cfg", "/f=80\n/cos=20\n");
    ASSERT_EQ(parse({"/f=60", "/cos=10", cfg}), -1);
    EXPECT_EQ(run_state().settings.fuzzy_threshold, 80);
    EXPECT_EQ(run_state().settings.scan_comment_offset, 19);
    reset_run_state();
    ASSERT_EQ(parse({cfg, "/f=90", "/cos=10"}), -1);
    EXPECT_EQ(run_state().settings.fuzzy_threshold, 90);
    EXPECT_EQ(run_state().settings.scan_comment_offset, 9);
}

TEST_F(ConfigFile, NameIsRetriedWithCfg) {
    write("Layout.cfg", "/o\n");
    ASSERT_EQ(parse({"/c=" + root_ + "/Layout"}), -1);
    EXPECT_EQ(run_state().settings.overwrite_comments, 1);

    // A directory of the name counts as not opened, so the retry reads the
    // file beside it.
    reset_run_state();
    ASSERT_EQ(::mkdir((root_ + "/dir").c_str(), 0755), 0);
    write("dir.cfg", "/s\n");
    ASSERT_EQ(parse({"/c=" + root_ + "/dir"}), -1);
    EXPECT_EQ(run_state().settings.strip_spaces, 1);
}

TEST_F(ConfigFile, FileMissingUnderBothNamesIsError8) {
    ASSERT_EQ(::mkdir((root_ + "/only_dir").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root_ + "/only_dir.cfg").c_str(), 0755), 0);
    write("Missing", "/o\n");  // the case of the name matters
    struct Case {
        std::string name;
        std::string detail;
    };
    const Case cases[] = {
        {root_ + "/missing", root_ + "/missing.cfg"},
        {root_ + "/layout.cfg", root_ + "/layout.cfg.cfg"},
        {root_ + "/only_dir", root_ + "/only_dir.cfg"},
        {"", ".cfg"},
    };
    for (const Case& c : cases) {
        reset_run_state();
        EXPECT_EQ(parse({"/o", "/c=" + c.name}), 7);
        EXPECT_EQ(printed_, fatal("8: Cannot access config file", c.detail));
    }
}

TEST_F(ConfigFile, UnknownOptionIsError10WithTheLineAsRead) {
    const std::string cfg = "/c=" + write("bad.cfg", "/O\n-BoGuS Option\r\n/s\n");
    EXPECT_EQ(parse({cfg}), 9);
    EXPECT_EQ(printed_, fatal("10: Invalid config file option", "/bogus option\r\n"));
    EXPECT_EQ(run_state().settings.overwrite_comments, 1);  // lines before it took effect
    EXPECT_EQ(run_state().settings.strip_spaces, 0);

    reset_run_state();
    EXPECT_EQ(parse({"/c=" + write("last.cfg", "/x")}), 9);
    EXPECT_EQ(printed_, fatal("10: Invalid config file option", "/x"));
}

TEST_F(ConfigFile, WildcardLineWritesAListIntoTheInputFile) {
    // Names that begin with "/" are options, so this test works with
    // relative names from inside its directory.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    ASSERT_EQ(::mkdir("files", 0755), 0);
    write("files/Orchard.ZIP", "12345");
    write("wild.cfg", "files/*.Zip\r\nbbs\n");
    int status = parse({"List.txt", "/c=wild"});
    std::ifstream in("List.txt", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string wrong_list_name = ::access("filelist.txt", F_OK) == 0 ? "filelist.txt" : "";
    ASSERT_EQ(::chdir(cwd), 0);

    EXPECT_EQ(status, -1) << printed_;
    EXPECT_EQ(printed_, "Creating File List: files/*.Zip\n");
    // The specification without its line end, and one line for the file.
    EXPECT_EQ(bytes.substr(0, 50), "\r\nFilespec: files/*.Zip\r\n\r\nOrchard  ZIP         5 ");
    EXPECT_EQ(bytes.size(), 27u + 33u);
    EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");
    EXPECT_EQ(wrong_list_name, "");
    const Settings& s = run_state().settings;
    EXPECT_EQ(s.input_name, "List.txt");
    EXPECT_EQ(s.scan_name, "bbs");
    EXPECT_EQ(s.output_name, "filelist.txt");

    // The specification keeps its case and a leading '-'; here it finds
    // nothing (the test's working directory has no such files).
    reset_run_state();
    EXPECT_EQ(parse({"/c=" + write("wild2.cfg", "-X?\nbbs\n")}), 12);
    EXPECT_EQ(printed_, "Creating File List: -X?\n" + fatal("13: Invalid pathname or filespec", "-X?"));
}

}  // namespace
