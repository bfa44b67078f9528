#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/build_index.h"
#include "match/merge.h"
#include "run/run_state.h"
#include "support/test_support.h"

namespace {

using test_support::TempDir;

struct MergeResult {
    std::string output;
    RunCounters counters;
};

// Indexes the scan text, merges each input line as the main loop hands it
// over, and returns what went to the temporary file.
MergeResult merge(const std::string& scan, const std::vector<std::string>& input_lines,
                  const std::vector<std::string>& options = {}) {
    TempDir dir;
    test_support::ScopedChdir in_dir(dir.path());
    test_support::write_file("scan.lst", scan);
    RunState& rs = test_support::fresh_run();
    std::vector<std::string> args = {"in.txt", "scan.lst", "out.txt"};
    args.insert(args.end(), options.begin(), options.end());
    test_support::parse_args(args);
    EXPECT_TRUE(rs.scan_stream.open(rs.settings.scan_name, true));
    EXPECT_TRUE(rs.temp_stream.open("temp", platform::OutputFile::Mode::truncate));
    testing::internal::CaptureStdout();
    build_index();
    testing::internal::GetCapturedStdout();
    for (const std::string& line : input_lines) {
        rs.line_buffer.assign_line(line.data(), line.size(), !line.empty() && line.back() == '\n');
        merge_comment();
    }
    rs.temp_stream.close();
    MergeResult r {test_support::read_file("temp"), rs.counters};
    rs.scan_stream.close();
    return r;
}

const std::string orchard_scan =
    "ORCHARD.ZIP    48213  03-01-91   Orchard planner: tree spacing and yields\r\n";
const std::string orchard_line = "ORCHARD  ZIP     48213 03-15-91\r\n";

TEST(Merge, WorkedExampleExactMatch) {
    MergeResult r = merge(orchard_scan, {orchard_line});
    EXPECT_EQ(r.output, "ORCHARD  ZIP     48213 03-15-91  Orchard planner: tree spacing and yields\r\n");
    EXPECT_EQ(r.counters.exact_matches, 1u);
    EXPECT_EQ(r.counters.fuzzy_matches, 0u);
    EXPECT_EQ(r.counters.lines_written, 1u);

    r = merge(orchard_scan, {orchard_line}, {"/ie"});
    EXPECT_EQ(r.output, "ORCHARD  ZIP     48213 03-15-91 >Orchard planner: tree spacing and yields\r\n");
}

TEST(Merge, FuzzyMatchIsCountedAndMarkedOnlyWhenAsked) {
    const std::string line = "ORCHART  ZIP     48213 03-15-91\r\n";
    MergeResult r = merge(orchard_scan, {line}, {"/if", "/ie"});
    EXPECT_EQ(r.output, "ORCHART  ZIP     48213 03-15-91 *Orchard planner: tree spacing and yields\r\n");
    EXPECT_EQ(r.counters.fuzzy_matches, 1u);
    EXPECT_EQ(r.counters.exact_matches, 0u);

    r = merge(orchard_scan, {line}, {"/f=90"});
    EXPECT_EQ(r.output, "ORCHART  ZIP     48213 03-15-91\r\n") << "85 is below a threshold of 90";
    EXPECT_EQ(r.counters.fuzzy_matches, 0u);
}

TEST(Merge, LinesWithoutAFilenameFieldGoOutUnchanged) {
    const std::vector<std::string> lines = {"\r\n", " ORCHARD\r\n", "*ORCHARD\n", ".ORCHARD\n", "~ORCHARD\n"};
    MergeResult r = merge(orchard_scan, lines);
    EXPECT_EQ(r.output, "\r\n ORCHARD\r\n*ORCHARD\r\n.ORCHARD\r\n~ORCHARD\r\n");
    EXPECT_EQ(r.counters.exact_matches + r.counters.fuzzy_matches + r.counters.lines_written, 0u);

    r = merge(orchard_scan, {"AB\n"}, {"/foi=10"});
    EXPECT_EQ(r.output, "AB\r\n") << "a line shorter than the filename offset";
}

TEST(Merge, StripSpacesLooksUpAnEmptyFieldThatOnlyThresholdZeroAccepts) {
    MergeResult r = merge(orchard_scan, {" X\n"}, {"/s"});
    EXPECT_EQ(r.output, " X\r\n");
    r = merge(orchard_scan, {" X\n"}, {"/s", "/f=0"});
    EXPECT_EQ(r.output, " X" + std::string(31, ' ') + "Orchard planner: tree spacing and yields\r\n");
    EXPECT_EQ(r.counters.fuzzy_matches, 1u);
}

TEST(Merge, CaseFoldingUnlessCaseSensitive) {
    EXPECT_EQ(merge(orchard_scan, {orchard_line}).counters.exact_matches, 1u);
    MergeResult r = merge("orchard.zip" + std::string(22, ' ') + "lower\n", {orchard_line}, {"/c"});
    EXPECT_EQ(r.counters.exact_matches + r.counters.fuzzy_matches, 0u);
    EXPECT_EQ(r.output, orchard_line);
}

TEST(Merge, AnOccupiedSlotIsCountedButKeptUnlessOverwriting) {
    const std::string occupied = "ORCHARD  ZIP     48213 03-15-91  old text that is quite long\r\n";
    MergeResult r = merge(orchard_scan, {occupied});
    EXPECT_EQ(r.output, occupied);
    EXPECT_EQ(r.counters.exact_matches, 1u);
    EXPECT_EQ(r.counters.lines_written, 0u);

    // The new comment is shorter than the old text: the old tail stays.
    r = merge("ORCHARD.ZIP" + std::string(22, ' ') + "New\r\n", {occupied}, {"/o"});
    EXPECT_EQ(r.output, "ORCHARD  ZIP     48213 03-15-91  New text that is quite long\r\n");
    EXPECT_EQ(r.counters.lines_written, 1u);
}

TEST(Merge, ColumnEdgeCases) {
    const std::string scan_empty_comment = "ORCHARD.ZIP   short\r\n";
    // A scan line ending before the comment column: spaces through off + 1.
    MergeResult r = merge(scan_empty_comment, {"ORCHARD\n"}, {"/ie"});
    EXPECT_EQ(r.output, "ORCHARD" + std::string(25, ' ') + ">  \r\n");
    EXPECT_EQ(r.counters.lines_written, 1u);

    // A one-character comment leaves one filled space after it.
    r = merge("ORCHARD.ZIP" + std::string(22, ' ') + "Q\n", {"ORCHARD\n"});
    EXPECT_EQ(r.output, "ORCHARD" + std::string(26, ' ') + "Q \r\n");

    // A line of exactly off characters: no spaces, the mark replaces its
    // last character.
    const std::string exact = "ORCHARD" + std::string(25, ' ') + "|";
    ASSERT_EQ(exact.size(), 33u);
    r = merge(orchard_scan, {exact + "\n"}, {"/ie"});
    EXPECT_EQ(r.output, exact.substr(0, 32) + ">Orchard planner: tree spacing and yields\r\n");

    // A comment longer than the comment length is cut.
    r = merge(orchard_scan, {"ORCHARD\n"}, {"/cls=7"});
    EXPECT_EQ(r.output, "ORCHARD" + std::string(26, ' ') + "Orchard\r\n");

    // Comment offset 0: the filename itself occupies the slot, and there is
    // no column for a mark.
    r = merge(orchard_scan, {"ORCHARD\n"}, {"/coo=1", "/ie"});
    EXPECT_EQ(r.output, "ORCHARD\r\n");
    r = merge(orchard_scan, {"ORCHARD\n"}, {"/coo=1", "/ie", "/o"});
    EXPECT_EQ(r.output, "Orchard planner: tree spacing and yields\r\n");
}

TEST(Merge, TabsInTheScanLineCountAsExpandedColumns) {
    // Tab stops every 8: 'ORCHARD' then 4 tabs reach column 33.
    MergeResult r = merge("ORCHARD\t\t\t\t Tabbed comment\n", {"ORCHARD\n"});
    EXPECT_EQ(r.output, "ORCHARD" + std::string(26, ' ') + "Tabbed comment\r\n");
}

TEST(Merge, TheWholeLineCountsAndOnlyItsLineEndIsCut) {
    const std::string long_line = "ORCHARD" + std::string(593, 'x');
    MergeResult r = merge(orchard_scan, {long_line + "\n", "ORCHARD\rinner\r\r\n"});
    EXPECT_EQ(r.output, long_line + "\r\n" + "ORCHARD\rinner\r" + std::string(19, ' ') +
                            "Orchard planner: tree spacing and yields\r\n");
}

TEST(Merge, FarOffsetsAndLengthsStayInsideTheBuffers) {
    const std::string scan = "ORCHARD" + std::string(240, '.') + "\n";
    MergeResult r = merge(scan, {"ORCHARD\n"}, {"/coo=251", "/cos=1", "/cls=250", "/fli=250", "/ie"});
    EXPECT_EQ(r.output, "ORCHARD" + std::string(242, ' ') + ">" + scan.substr(0, 247) + "\r\n");
    EXPECT_EQ(r.counters.lines_written, 1u);
}

TEST(Merge, AnEmptyIndexLeavesEveryLineAsItWas) {
    MergeResult r = merge(" no filename here\n", {orchard_line});
    EXPECT_EQ(r.output, orchard_line);
    EXPECT_EQ(r.counters.exact_matches + r.counters.fuzzy_matches + r.counters.lines_written, 0u);
}

}  // namespace
