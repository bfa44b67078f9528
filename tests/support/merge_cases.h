// The merge of one input line, case by case: the scan file, the line as
// read, the options, and the line written with the counters it leaves. The
// merge's own test and the main loops' test run every row.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace merge_cases {

struct Counts {
    uint32_t exact = 0;
    uint32_t fuzzy = 0;
    uint32_t written = 0;
    bool operator==(const Counts&) const = default;
};

inline void PrintTo(const Counts& c, std::ostream* os) {
    *os << "{exact " << c.exact << ", fuzzy " << c.fuzzy << ", written " << c.written << "}";
}

struct Case {
    const char* name;
    std::string scan;                  // the scan file
    std::string line;                  // the input line as read, line end included
    std::vector<std::string> options;  // as on the command line
    std::string expected;              // the line written, without its CR LF
    Counts counts;
    bool indexed = true;               // the scan file gives a record
    // The line's row of --report, without its line number: key, found,
    // scan_line, score, outcome.
    std::string report;
};

inline const std::vector<Case>& rows() {
    const std::string orchard_scan = "ORCHARD.ZIP    48213  03-01-91   Orchard planner: tree spacing and yields\r\n";
    const std::string orchard_line = "ORCHARD  ZIP     48213 03-15-91\r\n";
    const std::string orchard_comment = "Orchard planner: tree spacing and yields";
    const std::string orchard_merged = "ORCHARD  ZIP     48213 03-15-91  " + orchard_comment;
    const std::string occupied = "ORCHARD  ZIP     48213 03-15-91  old text that is quite long";
    const std::string at_offset = "ORCHARD" + std::string(25, ' ') + "|";  // exactly 33 characters
    const std::string long_line = "ORCHARD" + std::string(593, 'x');
    const std::string dots = "ORCHARD" + std::string(240, '.');
    const auto spaces = [](size_t n) { return std::string(n, ' '); };

    const std::string d_to_g_scan =
        "AAAA     ZIP   Comment of aaaa\r\nBBBB     ZIP   Comment of bbbb\r\nCCCC     ZIP   Comment of cccc\r\n"
        "DDDDDDDD.ZIP   Comment of dddddddd\r\nEEEE     ZIP   Comment of eeee\r\nFFFF     ZIP   Comment of ffff\r\n"
        "GGGG     ZIP   Comment of gggg\r\n";
    const std::string foo_scan = "FOO.DOC          100  01-01-94   Documentation for foo\r\n"
                                 "FOO.ZIP          100  01-01-94   The foo program\r\n"
                                 "FOO.TXT          100  01-01-94   Read me for foo\r\n";
    const std::string amiga_scan = "| made-up archive index\r\n|\r\n"
                                   "corral30.lha       comm/bbs    54K   6+Catch the horse door\r\n"
                                   "tinyplay.lha       mus/play   120K  12+A small module player\r\n"
                                   "ideas.lha          util/misc  1.2M 149+Ideas from everywhere\r\n"
                                   "nocount.lha        util/misc    9K     Lacks the count column\r\n";
    const std::string catalog_scan = "Volume 1\r\n0012  AD      .COM  Assembler and debugger\r\n"
                                     "0013  XMODEM  .COM  Sends files\r\n0014  ZAP     .DOC  Notes on zap\r\n"
                                     "0015  ZAP     .COM  Zaps sectors\r\n";
    const std::string tabbed_scan = "Games for the Amiga\r\n\r\nCycles\tA bicycle racing game\r\n\tfor two players\r\n"
                                    "Chess\tPlays chess\r\nTetris\tFalling blocks\r\n";
    const std::string blocks_scan =
        "[10001,1] A. Writer\r\nCLIP.100\r\n  Text, Bytes:     2655, Count:   117, 29-Jan-89\r\n\r\n"
        "  Title   : Appends to the paste buffer\r\n  Keywords: PASTE BUFFER APPEND\r\n\r\n"
        "   Append to the paste buffer from many files.\r\n\r\n[10001,2]\r\nCAPS.100\r\n"
        "  Text, Bytes:     1980, Count:   246, 08-Jan-84\r\n\r\n  Title   :\r\n  Keywords: BASIC CAPITAL\r\n"
        "            ROUTINE\r\n\r\n  A routine that capitalizes\r\nlower case text.\r\n\r\n[10001,3]\r\n"
        "EMPTY.100\r\n  Text, Bytes:     1425, Count:   571, 11-Nov-83\r\n\r\n  Title   :\r\n";
    const std::string tool_scan = "TOOL.ZIP         1200  03-02-91  The first tool\r\n"
                                  "TOOL.ZIP         4096  06-11-88  The second tool\r\n"
                                  "TOOL.ZIP         1200  07-01-92  The third tool\r\n"
                                  "TOOL.DOC         4096  06-11-88  The tool's notes\r\n";
    const std::string long_scan = "documentary.avi      A film about films\r\n"
                                  "SuperLongAmigaProgramName_v1.lha  First version\r\n"
                                  "SuperLongAmigaProgramName_v2.lha  Second version\r\n";
    const std::vector<std::string> smart = {"--smart", "/coo=45"};
    const auto at_44 = [](const std::string& line, const std::string& text) {
        return line + std::string(44 - line.size(), ' ') + text;
    };
    static const std::vector<Case> rows = {
        // Matches, counted and marked as asked.
        {"exact", orchard_scan, orchard_line, {}, orchard_merged, {1, 0, 1}, true, "orchard\torchard\t1\t100\texact"},
        {"exact marked", orchard_scan, orchard_line, {"/ie"},
         "ORCHARD  ZIP     48213 03-15-91 >" + orchard_comment, {1, 0, 1}, true, "orchard\torchard\t1\t100\texact"},
        {"exact not marked as fuzzy", orchard_scan, orchard_line, {"/if"}, orchard_merged, {1, 0, 1}, true, "orchard\torchard\t1\t100\texact"},
        {"fuzzy marked", orchard_scan, "ORCHART  ZIP     48213 03-15-91\r\n", {"/if", "/ie"},
         "ORCHART  ZIP     48213 03-15-91 *" + orchard_comment, {0, 1, 1}, true, "orchart\torchard\t1\t85\tfuzzy"},
        {"fuzzy below the threshold", orchard_scan, "ORCHART  ZIP     48213 03-15-91\r\n", {"/f=90"},
         "ORCHART  ZIP     48213 03-15-91", {0, 0, 0}, true, "orchart\torchard\t1\t85\tbelow"},
        // Lines that are not looked up go out as they came.
        {"empty line", orchard_scan, "\r\n", {}, "", {0, 0, 0}, true, "\t\t\t\tno-name"},
        {"blank before the name", orchard_scan, " ORCHARD\r\n", {}, " ORCHARD", {0, 0, 0}, true, "\t\t\t\tno-name"},
        {"star before the name", orchard_scan, "*ORCHARD\n", {}, "*ORCHARD", {0, 0, 0}, true, "\t\t\t\tno-name"},
        {"full stop before the name", orchard_scan, ".ORCHARD\n", {}, ".ORCHARD", {0, 0, 0}, true, "\t\t\t\tno-name"},
        {"tilde before the name", orchard_scan, "~ORCHARD\n", {}, "~ORCHARD", {0, 0, 0}, true, "\t\t\t\tno-name"},
        {"shorter than the filename offset", orchard_scan, "AB\n", {"/foi=10"}, "AB", {0, 0, 0}, true, "\t\t\t\tno-name"},
        // Stripping spaces looks up an empty field, which only threshold 0 takes.
        {"stripped empty field", orchard_scan, " X\n", {"/s"}, " X", {0, 0, 0}, true, "\torchard.\t1\t0\tbelow"},
        {"stripped empty field at threshold 0", orchard_scan, " X\n", {"/s", "/f=0"},
         " X" + spaces(31) + orchard_comment, {0, 1, 1}, true, "\torchard.\t1\t0\tfuzzy"},
        // Keys are lower-cased unless case-sensitive.
        {"case-sensitive", "orchard.zip" + spaces(22) + "lower\n", orchard_line, {"/c"},
         "ORCHARD  ZIP     48213 03-15-91", {0, 0, 0}, true, "ORCHARD\torchard\t1\t0\tbelow"},
        {"folded case", "orchard.zip" + spaces(22) + "lower\n", orchard_line, {},
         "ORCHARD  ZIP     48213 03-15-91  lower", {1, 0, 1}, true, "orchard\torchard\t1\t100\texact"},
        // An occupied slot: the match counts, the line is kept unless
        // overwriting; a shorter new comment leaves the old tail.
        {"occupied slot", orchard_scan, occupied + "\r\n", {}, occupied, {1, 0, 0}, true, "orchard\torchard\t1\t100\toccupied"},
        {"occupied slot overwritten", "ORCHARD.ZIP" + spaces(22) + "New\r\n", occupied + "\r\n", {"/o"},
         "ORCHARD  ZIP     48213 03-15-91  New text that is quite long", {1, 0, 1}, true, "orchard\torchard\t1\t100\texact"},
        // Columns.
        {"scan line ending before the comment", "ORCHARD.ZIP   short\r\n", "ORCHARD\n", {"/ie"},
         "ORCHARD" + spaces(25) + ">  ", {1, 0, 1}, true, "orchard\torchard\t1\t100\texact"},
        {"one-character comment", "ORCHARD.ZIP" + spaces(22) + "Q\n", "ORCHARD\n", {},
         "ORCHARD" + spaces(26) + "Q ", {1, 0, 1}, true, "orchard\torchard\t1\t100\texact"},
        {"line of exactly the offset", orchard_scan, at_offset + "\n", {"/ie"},
         at_offset.substr(0, 32) + ">" + orchard_comment, {1, 0, 1}, true, "orchard\torchard\t1\t100\texact"},
        {"comment cut at its length", orchard_scan, "ORCHARD\n", {"/cls=7"}, "ORCHARD" + spaces(26) + "Orchard",
         {1, 0, 1}, true, "orchard\torchard\t1\t100\texact"},
        {"comment offset 0, the name in the slot", orchard_scan, "ORCHARD\n", {"/coo=1", "/ie"}, "ORCHARD",
         {1, 0, 0}, true, "orchard\torchard\t1\t100\toccupied"},
        {"comment offset 0 overwritten, no mark", orchard_scan, "ORCHARD\n", {"/coo=1", "/ie", "/o"}, orchard_comment,
         {1, 0, 1}, true, "orchard\torchard\t1\t100\texact"},
        {"tabs expanded in the scan line", "ORCHARD\t\t\t\t Tabbed comment\n", "ORCHARD\n", {},
         "ORCHARD" + spaces(26) + "Tabbed comment", {1, 0, 1}, true, "orchard\torchard\t1\t100\texact"},
        {"far offsets and lengths", dots + "\n", "ORCHARD\n", {"/coo=251", "/cos=1", "/cls=250", "/fli=250", "/ie"},
         "ORCHARD" + spaces(242) + ">" + (dots + "\n").substr(0, 247), {1, 0, 1}, true, "orchard\torchard\t1\t100\texact"},
        // The whole line counts; only its line end is cut.
        {"a line longer than a read", orchard_scan, long_line + "\n", {}, long_line, {0, 1, 0}, true, "orchardx\torchard\t1\t87\toccupied"},
        {"carriage returns inside the line", orchard_scan, "ORCHARD\rinner\r\r\n", {},
         "ORCHARD\rinner\r" + spaces(19) + orchard_comment, {1, 0, 1}, true, "orchard\torchard\t1\t100\texact"},
        // Sought keys longer than the index keys (/fli above /fls): a record
        // whose key is the first part of the sought key is smaller than it,
        // and the halving goes on past it.
        {"sought key longer than its first part in the index", d_to_g_scan, "DDDDDDDDX ZIP\r\n",
         {"/fli=12", "/cos=16", "/coo=16"}, "DDDDDDDDX ZIP", {0, 0, 0}, true, "ddddddddx\teeee\t5\t0\tbelow"},
        {"sought key longer than records of one key", "ABCDEFGH.DOC   one\r\nABCDEFGH.ZIP   two\r\n",
         "ABCDEFGHX\r\n", {"/fli=12", "/cos=16", "/coo=16"}, "ABCDEFGHX      one", {0, 1, 1}, true, "abcdefghx\tabcdefgh\t1\t88\tfuzzy"},
        // Long keys with their spaces removed, read past their prefixes.
        {"stripped long keys", "ORCHARD PLA         first\r\nORCHARD PLAN        second\r\nORCHARDPLANZ        third\r\n",
         "ORCHARDPLANS\r\n", {"/s", "/fls=12", "/fli=12", "/cos=21", "/coo=21"}, "ORCHARDPLANS        third",
         {0, 1, 1}, true, "orchardplans\torchardplanz\t3\t91\tfuzzy"},
        // Case-sensitive keys: upper case sorts before lower case.
        {"case-sensitive halving", "ORCHARD.ZIP" + spaces(22) + "upper\r\norchard.zip" + spaces(22) + "lower\r\n",
         "Orchard\r\n", {"/c"}, "Orchard" + spaces(26) + "lower", {0, 1, 1}, true, "Orchard\torchard\t2\t85\tfuzzy"},
        // Bytes above 0x7F (kept in stripped keys) sort after every other.
        {"key bytes above 0x7F", "ABC\x80" + spaces(29) + "high\r\nABC" + spaces(30) + "plain\r\nABCD" + spaces(29) +
                                     "fourth\r\n",
         "ABCE\r\n", {"/s"}, "ABCE" + spaces(29) + "high", {0, 1, 1}, true, "abce\tabc\x80" "\t1\t75\tfuzzy"},
        // The smart mode's parts, through its own loops.
        {"extension decides", foo_scan, "FOO.TXT\r\n", {"--match-extensions"}, "FOO.TXT" + spaces(26) + "Read me for foo",
         {1, 0, 1}, true, "foo\tfoo\t3\t100\texact"},
        {"nearest name on the other side", "VBRUN300.ZIP  Visual runtime 3.00\r\nVIEWICON.ZIP  Icon viewer\r\n",
         "VBRUN301\r\n", {"--near-names", "--find-descriptions", "/if"}, "VBRUN301" + spaces(24) + "*Visual runtime 3.00",
         {0, 1, 1}, true, "vbrun301\tvbrun300\t1\t87\tfuzzy"},
        {"descriptions found, sought key longer", d_to_g_scan, "DDDDDDDDX\r\n", {"--find-descriptions", "/fli=12"},
         "DDDDDDDDX", {0, 0, 0}, true, "ddddddddx\teeee\t5\t0\tbelow"},
        // What --smart learns of a listing, through every loop: its columns,
        // its names' shapes and columns, its blocks, its names' lengths;
        // records of one name told apart by the held size; the held text
        // never written over; descriptions joined whole, then cut.
        {"learned columns", amiga_scan, "tinyplay.lha\r\n", smart, at_44("tinyplay.lha", "A small module player"),
         {1, 0, 1}, true, "tinyplay\ttinyplay\t4\t100\texact"},
        {"padded names after an index number", catalog_scan, "ZAP.DOC\r\n", smart, at_44("ZAP.DOC", "Notes on zap"),
         {1, 0, 1}, true, "zap\tzap\t4\t100\texact"},
        {"names without an extension before a TAB", tabbed_scan, "CYCLES\r\n", smart,
         at_44("CYCLES", "A bicycle racing game for two players"), {1, 0, 1}, true, "cycles\tcycles\t3\t100\texact"},
        {"a block's title", blocks_scan, "CLIP.100\r\n", smart, at_44("CLIP.100", "Appends to the paste buffer"),
         {1, 0, 1}, true, "clip\tclip\t2\t100\texact"},
        {"a block's paragraph", blocks_scan, "CAPS.100\r\n", smart,
         at_44("CAPS.100", "A routine that capitalizes lower case text."), {1, 0, 1}, true, "caps\tcaps\t11\t100\texact"},
        {"the held size picks the record", tool_scan, "TOOL     ZIP         4,096 01-01-95   8:23p\r\n", smart,
         at_44("TOOL     ZIP         4,096 01-01-95   8:23p", "The second tool"), {1, 0, 1}, true, "tool\ttool\t2\t100\texact"},
        {"long names told apart", long_scan, "SuperLongAmigaProgramName_v2.lha\r\n", smart,
         at_44("SuperLongAmigaProgramName_v2.lha", "Second version"), {1, 0, 1}, true, "superlongamigaprogramname_v2\tsuperlongamigaprogramname_v2\t3\t100\texact"},
        {"held text not written over", amiga_scan, "tinyplay.lha  2048 ----rwed 03-Feb-95\r\n", {"--smart", "/coo=20"},
         "tinyplay.lha  2048 ----rwed 03-Feb-95", {1, 0, 0}, true, "tinyplay\ttinyplay\t4\t100\toccupied"},
        {"joined whole, cut after a word",
         "KA9Q.ARC        12416  03-02-91  KA9Q TCP/IP Software Package.  The package\r\n"
         "                               | supports IP routing\r\n",
         "KA9Q\r\n", smart, at_44("KA9Q", "KA9Q TCP/IP Software Package.  The package"), {1, 0, 1}, true, "ka9q\tka9q\t1\t100\texact"},
        // The smart mode's lines that get nothing of the index.
        {"no file entry", orchard_scan, "FILES        <DIR>     01-01-95\r\n", {"--entries-only"},
         "FILES        <DIR>     01-01-95", {0, 0, 0}, true, "\t\t\t\tnot-entry"},
        {"empty description skipped", "ORCHARD.ZIP\r\n", orchard_line, {"--skip-empty"},
         "ORCHARD  ZIP     48213 03-15-91", {1, 0, 0}, true, "orchard\torchard\t1\t100\tempty"},
        // No record to land on.
        {"empty index", " no filename here\n", orchard_line, {}, "ORCHARD  ZIP     48213 03-15-91", {0, 0, 0}, false, "orchard\t\t\t\tno-index"},
    };
    return rows;
}

}  // namespace merge_cases
