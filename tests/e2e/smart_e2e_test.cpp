// The smart mode end to end: each part alone on a small listing of its
// own, then --smart on one listing of each format. Every case also runs
// without the option, so that the fault the part mends is shown on the
// same bytes and the default behaviour is seen to stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Lines joined with CR LF, as listings and jex's output have them.
std::string crlf(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    return text;
}

struct Result {
    std::vector<std::string> lines;  // the output file's lines
    std::string written;             // the "Total Entries Written" figure
    std::string out;                 // everything printed
};

Result run(const std::string& input, const std::string& scan, const std::vector<std::string>& options,
           const std::vector<std::string>& env = {}) {
    TempDir dir;
    write_file(dir.file("in.txt"), input);
    write_file(dir.file("scan.lst"), scan);
    std::vector<std::string> args = {"/m"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"in.txt", "scan.lst", "out.txt"});
    const test_support::RunResult r = test_support::run_program(JEX_BINARY, args, dir.path(), "", env);
    EXPECT_EQ(r.status, 0) << r.out;
    Result result;
    result.out = r.out;
    std::istringstream text(read_file(dir.file("out.txt")));
    for (std::string line; std::getline(text, line);) {
        EXPECT_TRUE(!line.empty() && line.back() == '\r') << line;
        if (!line.empty()) line.pop_back();
        result.lines.push_back(line);
    }
    const std::string key = "Total Entries Written: ";
    const size_t at = r.out.find(key);
    if (at != std::string::npos) result.written = r.out.substr(at + key.size(), r.out.find('\n', at) - at - key.size());
    return result;
}

// The line padded to the 0-based column, then the text.
std::string at_column(const std::string& line, size_t column, const std::string& text) {
    return line + std::string(column - line.size(), ' ') + text;
}

// The line as the merge leaves it for an empty comment at the column: blanks
// through column + 1.
std::string padded(const std::string& line, size_t column) { return line + std::string(column + 2 - line.size(), ' '); }

TEST(SmartMode, FindDescriptionsAfterTheNameAndItsFields) {
    const std::string scan = crlf({
        "CMP30.LBR    Compares two files",
        "LT31.LBR Types squeezed files",
        "ORCHARD.ZIP    48213  03-01-91   Orchard planner",
        "name.zip  12/15/2010 06:34 PM  11258 Bytes",
        "TAX.ZIP 1988 tax tables",
        "RS232TS2     7168 reads the status byte",
        "CYR.TXT   \x8f\xe0\xae\xa3\xe0\xa0\xac\xac\xa0 \xa4\xab\xef DOS",  // code page 866
    });
    const std::string input = crlf({"CMP30", "LT31", "ORCHARD", "NAME", "TAX", "RS232TS2", "CYR"});
    const Result smart = run(input, scan, {"--find-descriptions"});
    EXPECT_EQ(smart.lines, (std::vector<std::string> {
                               at_column("CMP30", 33, "Compares two files"),
                               at_column("LT31", 33, "Types squeezed files"),
                               at_column("ORCHARD", 33, "Orchard planner"),
                               padded("NAME", 33),  // its line holds no description
                               at_column("TAX", 33, "1988 tax tables"),
                               at_column("RS232TS2", 33, "reads the status byte"),
                               at_column("CYR", 33, "\x8f\xe0\xae\xa3\xe0\xa0\xac\xac\xa0 \xa4\xab\xef DOS"),
                           }));
    EXPECT_EQ(smart.written, "7");
    // The fixed column: the size of a file area's header line is taken for
    // its description, and FILES.BBS descriptions are lost.
    const Result fixed = run(input, scan, {});
    EXPECT_EQ(fixed.lines[3], at_column("NAME", 33, "258 Bytes"));
    EXPECT_EQ(fixed.lines[0], padded("CMP30", 33));
    // A column given explicitly wins.
    const Result given = run(input, scan, {"--find-descriptions", "/cos=14"});
    EXPECT_EQ(given.lines[0], at_column("CMP30", 33, "Compares two files"));
    EXPECT_EQ(given.lines[1], at_column("LT31", 33, "s squeezed files"));
}

TEST(SmartMode, ContinuationLinesJoinTheirRecord) {
    const std::string scan = crlf({
        "GRID64.BEE        128  10-31-87  Draws a 64 by 32 grid of small cells in",
        "                               | glyphs for the panel",
        "SWAP4.BEE         256  10-31-87  ",
        "                               |   Swaps video modes",
        "                               + and keyboard routines",
        "NOTE.TXT          100  10-31-87  Short note",
        "",
        "   After a blank line",
        "WIDE.TXT          100  10-31-87  Has text",
        "    indented more",
        "LAST.TXT          100  10-31-87  Own text",
        " Banner title",
        " ---------------",
        "BANNER.TXT        100  10-31-87  Own",
        "  Area two",
        "  ---------",
        "EMPTY.TXT         100  10-31-87  ",
        " one-blank text",
        "TAIL.TXT          100  10-31-87  Ends the file",
        "                               | with a last line",
        "KA9Q.ARC        12416  03-02-91  KA9Q TCP/IP Software Package.  The package",
        "                               | supports IP routing",
        "NOBLANK.TXT       100  10-31-87  Averyveryverylongwordthatrunsonwithoutanyblank",
        "                               | at all",
    });
    const std::string input =
        crlf({"GRID64", "SWAP4", "NOTE", "WIDE", "LAST", "BANNER", "EMPTY", "TAIL", "KA9Q", "NOBLANK"});
    const Result joined = run(input, scan, {"--join-continuations"});
    EXPECT_EQ(joined.lines, (std::vector<std::string> {
                                // Pieces joined whole, then cut once at the comment
                                // length, 45, at the last word that fits.
                                at_column("GRID64", 33, "Draws a 64 by 32 grid of small cells in"),
                                // A record whose own line is empty takes its text from them.
                                at_column("SWAP4", 33, "Swaps video modes and keyboard routines"),
                                // A blank line ends the record.
                                at_column("NOTE", 33, "Short note"),
                                at_column("WIDE", 33, "Has text indented more"),
                                // A banner: indented by one blank, or ended by an indented rule.
                                at_column("LAST", 33, "Own text"),
                                at_column("BANNER", 33, "Own"),
                                at_column("EMPTY", 33, "one-blank text"),
                                at_column("TAIL", 33, "Ends the file with a last line"),
                                at_column("KA9Q", 33, "KA9Q TCP/IP Software Package.  The package"),
                                // No blank to cut at: the comment length.
                                at_column("NOBLANK", 33, "Averyveryverylongwordthatrunsonwithoutanyblan"),
                            }));
    const Result fixed = run(input, scan, {});
    EXPECT_EQ(fixed.lines[0], at_column("GRID64", 33, "Draws a 64 by 32 grid of small cells in"));
    EXPECT_EQ(fixed.lines[1], padded("SWAP4", 33));
    // A shorter comment length cuts the joined text; the blank before a cut
    // word does not stay at the end.
    const Result short_comment = run(input, scan, {"--join-continuations", "/cls=40"});
    EXPECT_EQ(short_comment.lines[0], at_column("GRID64", 33, "Draws a 64 by 32 grid of small cells in"));
    EXPECT_EQ(short_comment.lines[8], at_column("KA9Q", 33, "KA9Q TCP/IP Software Package.  The"));
}

TEST(SmartMode, OnlyFileEntriesAreIndexedAndLookedUp) {
    const std::string scan = crlf({
        "Basic Arcade games",
        "path: \\games\\arcade",
        "Name          Size    Date       Description",
        "-----------   ----   ----   ------",
        "GAMEDIR.M         640  10-31-87  Directory lister",
        "SUBDIR       <DIR>        08-23-94   8:23p",
        "NUMBASE.MWB      1536  10-31-87  Converts between number bases",
    });
    const std::vector<std::string> held = {
        " Volume in drive C is HELD",
        " Directory of C:\\DL",
        "",
        ".            <DIR>        08-23-94   8:23p",
        "..           <DIR>        08-23-94   8:23p",
        "SUBDIR       <DIR>        08-23-94   8:23p",
        "BASIC    BAS         1,024 08-23-94   8:23p",
        "GAMEDIR  M             640 08-23-94   8:23p",
        "NAME     TXT           100 08-23-94   8:23p",
        "        3 file(s)        1,764 bytes",
    };
    for (const char* strip : {"/m", "/s"}) {
        const Result entries = run(crlf(held), scan, {"--entries-only", "/coo=45", strip});
        std::vector<std::string> expected = held;
        expected[7] = held[7] + " Directory lister";
        EXPECT_EQ(entries.lines, expected) << strip;
        EXPECT_EQ(entries.written, "1") << strip;
    }
    // Without it the title, the header and the directory are records, and
    // the held directory is looked up.
    const Result fixed = run(crlf(held), scan, {"/coo=45"});
    EXPECT_EQ(fixed.lines[8], held[8] + " Description");
    EXPECT_EQ(fixed.lines[6], held[6] + "   ");
    EXPECT_EQ(fixed.written, "4");
}

TEST(SmartMode, TheExtensionDecidesBetweenRecordsOfOneName) {
    const std::vector<std::string> entries = {
        "FOO.DOC          100  01-01-94   Documentation for foo",
        "FOO.ZIP          100  01-01-94   The foo program",
        "FOO.TXT          100  01-01-94   Read me for foo",
    };
    const std::string input = crlf({"FOO      ZIP     100 01-01-94", "FOO.TXT", "foo.doc", "FOO      EXE     100 01-01-94"});
    // Whatever order the listing has.
    for (int order = 0; order < 3; ++order) {
        std::vector<std::string> listing = entries;
        std::rotate(listing.begin(), listing.begin() + order, listing.end());
        const Result r = run(input, crlf(listing), {"--match-extensions"});
        EXPECT_EQ(r.lines, (std::vector<std::string> {
                               at_column("FOO      ZIP     100 01-01-94", 33, "The foo program"),
                               at_column("FOO.TXT", 33, "Read me for foo"),
                               at_column("foo.doc", 33, "Documentation for foo"),
                               // No record agrees: the first of the name in the listing.
                               at_column("FOO      EXE     100 01-01-94", 33, listing[0].substr(33)),
                           }))
            << order;
    }
}

TEST(SmartMode, TheNearestNameIsSearchedOnBothSides) {
    const struct {
        std::vector<std::string> listing;
        std::string held;
        std::string found;  // with --near-names
        bool lands_there;   // the search by halving lands on it anyway
    } cases[] = {
        // The search lands on viewicon, the older version stands to its left.
        {{"VBRUN300.ZIP  Visual runtime 3.00", "VIEWICON.ZIP  Icon viewer"}, "VBRUN301", "Visual runtime 3.00", false},
        // It lands on aaa, the older version stands to its right.
        {{"AAA.ZIP  First", "TOOL20.ZIP  Tool two", "ZZZ.ZIP  Last"}, "TOOL10", "Tool two", false},
        // Equal scores: the longer common start wins.
        {{"ACCTMN13.ZIP  Thirteen", "ACCTMN22.ZIP  Twenty-two"}, "ACCTMN12", "Thirteen", true},
        // Nothing near enough.
        {{"AAA.ZIP  First", "ZZZ.ZIP  Last"}, "MIDDLE", "", false},
    };
    for (const auto& c : cases) {
        const Result near = run(crlf({c.held}), crlf(c.listing), {"--near-names", "--find-descriptions", "/if"});
        EXPECT_EQ(near.lines[0], c.found.empty() ? c.held : at_column(c.held, 32, "*" + c.found)) << c.held;
        const Result fixed = run(crlf({c.held}), crlf(c.listing), {"--find-descriptions", "/if"});
        EXPECT_EQ(fixed.lines[0], c.lands_there ? near.lines[0] : c.held) << c.held;
    }
    // Names that tie for the best score: the extension, then a
    // description, decide before the common start.
    const std::string listing = crlf({"ACCTMN13.DOC  Thirteen's notes", "ACCTMN14.LBR", "ACCTMN22.LBR  Twenty-two"});
    const std::string held = crlf({"ACCTMN12.LBR", "ACCTMN12.DOC", "ACCTMN15.LBR"});
    const Result tied = run(held, listing, {"--near-names", "--find-descriptions", "--match-extensions", "--skip-empty"});
    EXPECT_EQ(tied.lines, (std::vector<std::string> {at_column("ACCTMN12.LBR", 33, "Twenty-two"),
                                                     at_column("ACCTMN12.DOC", 33, "Thirteen's notes"),
                                                     // ACCTMN14.LBR agrees in the extension: it
                                                     // has no description, and nothing is written.
                                                     "ACCTMN15.LBR"}));
}

TEST(SmartMode, TheOutputColumnFitsTheLongestEntry) {
    const std::string scan = crlf({
        "ACCTMN12.ZIP     48213  08-23-94  Account manager",
        "VBRUN301.ZIP   1024000  08-23-94  Visual runtime",
        "SHORT.TXT          100  08-23-94  Short one",
    });
    const std::vector<std::string> held = {
        " Volume in drive C is A VERY LONG VOLUME NAME INDEED",
        "ACCTMN12 ZIP        48,213 08-23-94   8:23p",
        "VBRUN301 ZIP     1,024,000 08-23-94  10:05a",
        "SHORT    TXT           100 08-23-94",
    };
    const Result fitted = run(crlf(held), scan, {"--fit-column"});
    EXPECT_EQ(fitted.lines, (std::vector<std::string> {
                                held[0],
                                held[1] + " Account manager",
                                held[2] + " Visual runtime",
                                at_column(held[3], 44, "Short one"),
                            }));
    // The fixed column stands in the date: the lines are refused.
    const Result fixed = run(crlf(held), scan, {});
    EXPECT_EQ(fixed.lines, held);
    EXPECT_EQ(fixed.written, "0");
    const Result given = run(crlf(held), scan, {"--fit-column", "/coo=50"});
    EXPECT_EQ(given.lines[1], at_column(held[1], 49, "Account manager"));
}

TEST(SmartMode, NothingEmptyIsWritten) {
    const std::string scan = crlf({
        "EMPTY.TXT         100  10-31-87  ",
        "BLANKS.TXT        100  10-31-87        ",
        "FULL.TXT          100  10-31-87  Has one",
        "DUP.TXT           100  10-31-87  ",
        "DUP.TXT           100  10-31-87  Described",
    });
    const std::string input = crlf({"EMPTY", "BLANKS", "FULL", "DUP"});
    const Result skip = run(input, scan, {"--skip-empty", "/ie"});
    EXPECT_EQ(skip.lines, (std::vector<std::string> {"EMPTY", "BLANKS", at_column("FULL", 32, ">Has one"),
                                                     at_column("DUP", 32, ">Described")}));
    EXPECT_EQ(skip.written, "2");
    EXPECT_NE(skip.out.find("Total Entries Written: 2\n"), std::string::npos);
    const Result fixed = run(input, scan, {"/ie"});
    EXPECT_EQ(fixed.lines[0], at_column("EMPTY", 32, ">  "));
    EXPECT_EQ(fixed.written, "4");
}

// One listing of each format, read with --smart alone, and a DIR listing
// of held files: listed, with a changed version digit, absent.
TEST(SmartMode, SmartReadsEachListingFormat) {
    const std::vector<std::string> held = {
        " Volume in drive C is HELD",
        " Directory of C:\\DL",
        "",
        ".            <DIR>        08-23-94   8:23p",
        "..           <DIR>        08-23-94   8:23p",
        "CLOCK23  LBR         1,024 08-23-94   8:23p",
        "CON20    LBR         1,024 08-23-94  10:05a",
        "CON20    DOC           512 08-23-94  10:05a",
        "QWERTY   ZIP         2,048 08-23-94   8:23p",
        "        4 file(s)        4,608 bytes",
        "                     1,234,567 bytes free",
    };
    const std::string index = crlf({
        "Utilities",
        "path: \\utils",
        "--------------------------------------",
        "Name             Size    Date    Description",
        "------------     ----    ----    -----",
        "CLOCK22.LBR      9216  05-05-88  Sets and reads the clock chip",
        "CON20.DOC        2048  01-01-89  ",
        "                               | Notes on CON20",
        "CON20.LBR        4096  01-01-89  Fast file concatenation",
        "--------------------------------------",
    });
    const std::string files_bbs = crlf({
        " Uploads",
        " path: \\uploads",
        " -----------------",
        "CLOCK22.LBR  Sets and reads the clock chip",
        "CON20.DOC    Notes on CON20",
        "CON20.LBR    Fast file concatenation",
    });
    const std::string area = crlf({
        "=====================================",
        " File area: UTILS",
        "=====================================",
        "",
        "clock22.lbr  12/15/2010 06:34 PM  9216 Bytes",
        "    Sets and reads",
        "    the clock chip",
        "con20.doc  12/15/2010 06:35 PM  2048 Bytes",
        "    Notes on CON20",
        "",
        "con20.lbr  12/15/2010 06:36 PM  4096 Bytes",
        "    Fast file",
        "    concatenation",
    });
    const std::string descript = crlf({
        "clock22.lbr Sets and reads the clock chip",
        "con20.doc Notes on CON20",
        "con20.lbr Fast file concatenation",
    });
    std::vector<std::string> expected = held;
    expected[5] = held[5] + " Sets and reads the clock chip";
    expected[6] = held[6] + " Fast file concatenation";
    expected[7] = held[7] + " Notes on CON20";
    for (const std::string& listing : {index, files_bbs, area, descript}) {
        const Result r = run(crlf(held), listing, {"--smart"});
        EXPECT_EQ(r.lines, expected) << listing;
        EXPECT_EQ(r.written, "3") << listing;
        // Keys longer than the sorted prefixes, and records in expanded
        // memory (the heap holding the references alone), read alike.
        EXPECT_EQ(run(crlf(held), listing, {"--smart", "/fls=12", "/fli=12"}).lines, expected) << listing;
        const size_t reads = static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n')) + 1;
        EXPECT_EQ(run(crlf(held), listing, {"--smart"}, {"JEX_CONVENTIONAL=" + std::to_string(4 * reads)}).lines,
                  expected)
            << listing;
    }
}

TEST(SmartMode, SmartFromAConfigurationFile) {
    TempDir dir;
    write_file(dir.file("smart.cfg"), crlf({"; real listings", "--smart"}));
    write_file(dir.file("in.txt"), crlf({"CON20    LBR         1,024 08-23-94  10:05a"}));
    write_file(dir.file("scan.lst"), crlf({"CON20.LBR    Fast file concatenation"}));
    const test_support::RunResult r =
        test_support::run_program(JEX_BINARY, {"/m", "/c=smart", "in.txt", "scan.lst", "out.txt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(read_file(dir.file("out.txt")), "CON20    LBR         1,024 08-23-94  10:05a Fast file concatenation\r\n");
}

// The README's four listing formats with their held files, read as it says:
// by --smart, and by the parts it names for each format, which with held
// files from DOS DIR need --fit-column as well.
TEST(Manual, TheReadmesListingFormatsAreReadByThePartsItNames) {
    const std::string readme = read_file(JEX_README);
    auto block_after = [&](const std::string& marker) {
        const size_t at = readme.find(marker);
        EXPECT_NE(at, std::string::npos) << marker;
        const size_t from = readme.find("```\n", at) + 4;
        return readme.substr(from, readme.find("\n```", from) - from);
    };
    auto lines_of = [](const std::string& text) {
        std::vector<std::string> lines;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    // A title line, then the file, for each: the held files first.
    std::vector<std::vector<std::string>> files;
    const std::string formats = block_after("The four listing formats it reads");
    for (size_t from = 0; from < formats.size();) {
        size_t end = formats.find("\n\n", from);
        if (end == std::string::npos) end = formats.size();
        std::vector<std::string> lines = lines_of(formats.substr(from, end - from));
        lines.erase(lines.begin());
        files.push_back(lines);
        from = end + 2;
    }
    ASSERT_EQ(files.size(), 5u);
    const std::vector<std::string> expected = lines_of(block_after("gives the same for each of them"));
    const size_t said = readme.find("Every format is read with `--smart` alone.");
    ASSERT_NE(said, std::string::npos);
    const std::string sentence = readme.substr(said, readme.find("\n\n", said) - said);
    ASSERT_NE(sentence.find("each also needs\n`--fit-column`"), std::string::npos) << sentence;
    const char* const named[] = {"the index needs", "FILES.BBS", "the file area", "DESCRIPT.ION"};
    for (size_t k = 0; k < 4; ++k) {
        std::smatch m;
        const std::string pattern = std::string(named[k]) + "\\s+`([^`]+)`";
        ASSERT_TRUE(std::regex_search(sentence, m, std::regex(std::regex_replace(pattern, std::regex("\\."), "\\."))))
            << named[k];
        std::vector<std::string> parts;
        std::istringstream words(m[1].str());
        for (std::string w; words >> w;) parts.push_back(w);
        const std::string held = crlf(files[0]);
        const std::string listing = crlf(files[k + 1]);
        const Result smart = run(held, listing, {"--smart"});
        EXPECT_EQ(smart.lines, expected) << named[k];
        EXPECT_EQ(smart.written, "2") << named[k];
        std::vector<std::string> fitted = parts;
        fitted.push_back("--fit-column");
        EXPECT_EQ(run(held, listing, fitted).lines, expected) << named[k];
        EXPECT_EQ(run(held, listing, parts).written, "0") << named[k];
    }
}

// The README on the demo: the search for ORCHART lands next to ORCHARD, so
// the demo leaves it without a comment; --near-names finds ORCHARD.
TEST(Manual, TheDemoLeavesOrchartToTheNearNames) {
    const std::string input = read_file(std::string(JEX_EXAMPLES) + "/myfiles.txt");
    const std::string scan = read_file(std::string(JEX_EXAMPLES) + "/bbs.lst");
    auto orchart = [](const Result& r) {
        for (const std::string& line : r.lines)
            if (line.rfind("ORCHART", 0) == 0) return line;
        return std::string("none");
    };
    EXPECT_EQ(orchart(run(input, scan, {"/ie", "/if"})), "ORCHART  ZIP     48213 03-15-91");
    EXPECT_EQ(orchart(run(input, scan, {"/ie", "/if", "--near-names"})),
              "ORCHART  ZIP     48213 03-15-91 *Orchard planner: tree spacing and yields");
}

}  // namespace

// Held lines of a layout other than DOS DIR (an AmigaDOS List): the column
// goes one blank after the longest held line's whole text, and a
// description never lands on a byte the held line holds.
TEST(SmartMode, HeldLinesOfAnyLayoutAreNeverWrittenOver) {
    const std::string scan = crlf({
        "stolenideas.lha  Ideas collected from everywhere",
        "tinyplay.lha     A small module player",
    });
    const std::vector<std::string> held = {
        "stolenideas.lha        98304 ----rwed 12-Jan-95 10:12:33",
        "tinyplay.lha            2048 ----rwed 03-Feb-95 09:01:12",
    };
    const Result fitted = run(crlf(held), scan, {"--smart"});
    EXPECT_EQ(fitted.lines, (std::vector<std::string> {held[0] + " Ideas collected from everywhere",
                                                       held[1] + " A small module player"}));
    // A column given inside the held text: the lines are matched, not written.
    const Result given = run(crlf(held), scan, {"--smart", "/coo=20", "/ie"});
    EXPECT_EQ(given.lines, held);
    EXPECT_EQ(given.written, "0");
    // Unless overwriting is asked for.
    const Result overwritten = run(crlf(held), scan, {"--smart", "/coo=20", "/o"});
    EXPECT_EQ(overwritten.lines[1], held[1].substr(0, 19) + "A small module player" + held[1].substr(40));
    // A mark does not land on the held text either: it is left out.
    const Result marked = run(crlf({"tinyplay.lha  old", "tinyplay.lha"}), scan, {"--smart", "/coo=18", "/ie"});
    EXPECT_EQ(marked.lines, (std::vector<std::string> {"tinyplay.lha  oldA small module player",
                                                       "tinyplay.lha    >A small module player"}));
}

// Every record of the landing name is a candidate for its extension, however
// many there are: 300 parts of one catalog, held in another order.
TEST(SmartMode, EveryRecordOfTheNameIsACandidateForItsExtension) {
    std::vector<std::string> listing;
    std::vector<std::string> held;
    std::vector<std::string> expected;
    std::vector<std::string> fitted;  // --smart's column: one blank after the names
    for (int k = 1; k <= 300; ++k) {
        char ext[8];
        std::snprintf(ext, sizeof ext, "%03d", k);
        listing.push_back(std::string("-CATALOG.") + ext + "  Catalog part " + std::to_string(k));
    }
    for (int k = 300; k >= 1; k -= 7) {
        char ext[8];
        std::snprintf(ext, sizeof ext, "%03d", k);
        held.push_back(std::string("-CATALOG.") + ext);
        expected.push_back(at_column(held.back(), 33, "Catalog part " + std::to_string(k)));
        fitted.push_back(held.back() + " Catalog part " + std::to_string(k));
    }
    EXPECT_EQ(run(crlf(held), crlf(listing), {"--smart"}).lines, fitted);
    EXPECT_EQ(run(crlf(held), crlf(listing), {"--match-extensions", "--find-descriptions"}).lines, expected);
}

// A name listed several times: the held line's size picks the record, then
// its date, then the first in the listing; a size given in K counts as any
// size that rounds to it.
TEST(SmartMode, RecordsOfOneNameAreToldApartBySizeThenDate) {
    const std::string scan = crlf({
        "TOOL.ZIP         1200  03-02-91  The first tool",
        "TOOL.ZIP         4096  06-11-88  The second tool",
        "TOOL.ZIP         1200  07-01-92  The third tool",
        "TOOL.DOC         4096  06-11-88  The tool's notes",
        "tunes.lha    98K  Tunes of the year",
        "tunes.lha    12K  Other tunes",
    });
    const struct {
        std::string held;
        std::string found;
    } cases[] = {
        {"TOOL     ZIP         4,096 01-01-95   8:23p", "The second tool"},
        {"TOOL     ZIP         1,200 07-01-92   8:23p", "The third tool"},
        {"TOOL     ZIP         9,999 06-11-88   8:23p", "The second tool"},
        {"TOOL     ZIP         9,999 01-01-80   8:23p", "The first tool"},
        {"tunes.lha   100352 12-Jan-95", "Tunes of the year"},
        {"tunes.lha    12000 12-Jan-95", "Other tunes"},
    };
    for (const auto& c : cases) {
        const Result r = run(crlf({c.held}), scan, {"--smart"});
        EXPECT_EQ(r.lines, (std::vector<std::string> {c.held + " " + c.found}));
    }
    // Without --match-extensions the first record of the name.
    const Result plain = run(crlf({cases[0].held}), scan, {"--find-descriptions", "/coo=50"});
    EXPECT_EQ(plain.lines[0], at_column(cases[0].held, 49, "The first tool"));
}

// Listings whose columns no fixed field shape knows: learned from the
// listing, each line's description starts after the last of them it has.
TEST(SmartMode, ColumnsLearnedFromTheListingComeBeforeTheDescription) {
    const struct {
        const char* layout;
        std::vector<std::string> listing;
        std::vector<std::string> held;
        std::vector<std::string> found;
    } cases[] = {
        {"a directory, a size with its unit, a count with the text after its '+'",
         {"| made-up archive index", "|", "corral30.lha       comm/bbs    54K   6+Catch the horse door",
          "tinyplay.lha       mus/play   120K  12+A small module player",
          "ideas.lha          util/misc  1.2M 149+Ideas from everywhere",
          "counted.lha        util/misc    9K 126 A count and a blank",
          "nocount.lha        util/misc    9K     Lacks the count column"},
         {"corral30.lha", "tinyplay.lha", "ideas.lha", "counted.lha", "nocount.lha"},
         {"Catch the horse door", "A small module player", "Ideas from everywhere", "A count and a blank",
          "Lacks the count column"}},
        {"a record count and a CRC",
         {"ARCHIVE.ZIP    12  BA9A  03-02-91  Packs files", "BASE.ZIP      140  BEEF  03-02-91  Numbers in bases",
          "CHESS.ZIP       7  0F3C  03-02-91  Plays chess", "DUMP.ZIP       33  1234  03-02-91  Dumps in hex",
          "EDIT.ZIP       40  7E1D  03-02-91  Edits text", "FIND.ZIP        9  A0B1  03-02-91  Finds files"},
         // In a column of CRCs, one of letters or of digits alone is a CRC too.
         {"ARCHIVE.ZIP", "BASE.ZIP", "CHESS.ZIP", "DUMP.ZIP", "EDIT.ZIP"},
         {"Packs files", "Numbers in bases", "Plays chess", "Dumps in hex", "Edits text"}},
    };
    for (const auto& c : cases) {
        const Result r = run(crlf(c.held), crlf(c.listing), {"--find-descriptions", "/coo=40"});
        ASSERT_EQ(r.lines.size(), c.held.size()) << c.layout;
        for (size_t k = 0; k < c.held.size(); ++k) EXPECT_EQ(r.lines[k], at_column(c.held[k], 39, c.found[k])) << c.layout;
    }
}

// Names with no extension and their text after a TAB, names padded before
// the dot, names after an index number: entries all, read as one name.
TEST(SmartMode, EntriesOfTheListingsOwnShapeAreRead) {
    const std::string tabbed = crlf({"Games for the Amiga", "", "Cycles\tA bicycle racing game", "\tfor two players",
                                     "Chess\tPlays chess", "Longname\tA name to the next tab stop",
                                     "Tetris\tFalling blocks"});
    const Result r = run(crlf({"CYCLES", "CHESS", "LONGNAME", "GAMES", "TETRIS"}), tabbed, {"--smart", "/coo=20"});
    EXPECT_EQ(r.lines, (std::vector<std::string> {
                           at_column("CYCLES", 19, "A bicycle racing game for two players"),
                           at_column("CHESS", 19, "Plays chess"),
                           at_column("LONGNAME", 19, "A name to the next tab stop"),
                           // A title is no entry.
                           "GAMES",
                           at_column("TETRIS", 19, "Falling blocks"),
                       }));
    const std::vector<std::string> padded = {"AD      .COM  Assembler and debugger", "XMODEM  .COM  Sends files",
                                             "ZAP     .DOC  Notes on zap", "ZAP     .COM  Zaps sectors"};
    std::vector<std::string> numbered;
    for (size_t k = 0; k < padded.size(); ++k) numbered.push_back("00" + std::to_string(12 + k) + "  " + padded[k]);
    const std::string held = crlf({"AD.COM", "XMODEM.COM", "ZAP.COM", "ZAP.DOC"});
    const std::vector<std::string> expected = {
        at_column("AD.COM", 19, "Assembler and debugger"), at_column("XMODEM.COM", 19, "Sends files"),
        at_column("ZAP.COM", 19, "Zaps sectors"), at_column("ZAP.DOC", 19, "Notes on zap")};
    EXPECT_EQ(run(held, crlf(padded), {"--smart", "/coo=20"}).lines, expected);
    EXPECT_EQ(run(held, crlf(numbered), {"--smart", "/coo=20"}).lines, expected);
    // A name column given wins: the index numbers are the keys then.
    EXPECT_EQ(run(held, crlf(numbered), {"--smart", "/coo=20", "/fos=1"}).lines,
              (std::vector<std::string> {"AD.COM", "XMODEM.COM", "ZAP.COM", "ZAP.DOC"}));
}

// Entries that are blocks: the title's value where it has one, else the
// first paragraph; counts, dates and keywords are no description.
TEST(SmartMode, TheDescriptionOfABlockIsItsTitleElseItsParagraph) {
    const std::string listing = crlf({
        "LIB 1 - Tools",
        "",
        "[10001,1] A. Writer",
        "CLIP.100",
        "  Text, Bytes:     2655, Count:   117, 29-Jan-89",
        "",
        "  Title   : Appends to the paste buffer",
        "  Keywords: PASTE BUFFER APPEND",
        "",
        "   Append to the paste buffer from many files.",
        "",
        "[10001,2]",
        "CAPS.100",
        "  Text, Bytes:     1980, Count:   246, 08-Jan-84",
        "",
        "  Title   :",
        "  Keywords: BASIC CAPITAL",
        "            ROUTINE",
        "",
        "  A routine that capitalizes",
        "lower case text.",
        "",
        "[10001,3]",
        "EMPTY.100",
        "  Text, Bytes:     1425, Count:   571, 11-Nov-83",
        "",
        "  Title   :",
        "  Keywords: NOTHING",
        "",
        "[10001,4]",
        "LAST.100",
        "  Text, Bytes:      570, Count:   163, 28-Nov-85",
        "",
        "  Title   : A title that goes on",
        "            over two lines",
        "  Keywords: LAST",
    });
    const Result r = run(crlf({"CLIP.100", "CAPS.100", "EMPTY.100", "LAST.100"}), listing, {"--smart", "/coo=20"});
    EXPECT_EQ(r.lines, (std::vector<std::string> {
                           at_column("CLIP.100", 19, "Appends to the paste buffer"),
                           at_column("CAPS.100", 19, "A routine that capitalizes lower case text."),
                           "EMPTY.100",
                           at_column("LAST.100", 19, "A title that goes on over two lines"),
                       }));
}

// Keys as long as the names: a longer held name is no exact match of a
// shorter listed one, and names that share their first eight characters
// are told apart; lengths given win.
TEST(SmartMode, KeysHoldTheWholeNames) {
    const std::string listing = crlf({"documentary.avi      A film about films",
                                      "SuperLongAmigaProgramName_v1.lha  First version",
                                      "SuperLongAmigaProgramName_v2.lha  Second version"});
    const std::string held = crlf({"documentation-v2.pdf", "SuperLongAmigaProgramName_v2.lha"});
    EXPECT_EQ(run(held, listing, {"--smart", "/coo=40"}).lines,
              (std::vector<std::string> {"documentation-v2.pdf",
                                         at_column("SuperLongAmigaProgramName_v2.lha", 39, "Second version")}));
    const Result short_keys = run(held, listing, {"--smart", "/coo=40", "/fls=8", "/fli=8"});
    EXPECT_EQ(short_keys.lines[0], at_column("documentation-v2.pdf", 39, "A film about films"));
}

// A cut never splits a character of a UTF-8 listing, and lines that end in
// a line feed alone are written so again.
TEST(SmartMode, TextStaysText) {
    std::string accents;
    for (int k = 0; k < 30; ++k) accents += "\xc3\xa9";
    TempDir dir;
    write_file(dir.file("in.txt"), "NOTE\nOTHER\r\nNOTE\n");
    write_file(dir.file("scan.lst"), "NOTE.TXT  " + accents + "\nOTHER.TXT  Plain text\n");
    const test_support::RunResult r =
        test_support::run_program(JEX_BINARY, {"/m", "--smart", "/coo=10", "in.txt", "scan.lst", "out.txt"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.out;
    // 45 bytes would end inside the 23rd character: 22 of them.
    const std::string cut = accents.substr(0, 44);
    EXPECT_EQ(read_file(dir.file("out.txt")), "NOTE     " + cut + "\nOTHER    Plain text\r\nNOTE     " + cut + "\n");
    // Without --smart every line ends in CR LF.
    const test_support::RunResult plain =
        test_support::run_program(JEX_BINARY, {"/m", "/coo=10", "/cos=11", "in.txt", "scan.lst", "out2.txt"}, dir.path());
    ASSERT_EQ(plain.status, 0) << plain.out;
    const std::string written = read_file(dir.file("out2.txt"));
    for (size_t k = 0; k < written.size(); ++k)
        if (written[k] == '\n') {
            EXPECT_TRUE(k > 0 && written[k - 1] == '\r') << k;
        }
}
