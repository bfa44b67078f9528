// Input names longer than the scan names (/fli above /fls): a record whose
// key is the first part of the sought key sorts below it, so the search by
// halving goes on past it. The same landing on one thread and on every
// core, in conventional and in expanded memory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

TEST(SearchByHalving, LongerInputNamesGoPastTheirFirstPartsInTheIndex) {
    const struct Case {
        const char* name;
        std::string scan;
        std::string input;
        std::string written;  // the output file
        unsigned total;       // "Total Entries Written"
    } cases[] = {
        // The halving probes dddddddd (smaller than ddddddddx), then ffff
        // and eeee, and lands on eeee: score 0, nothing written.
        {"a first part among other keys",
         "AAAA     ZIP   Comment of aaaa\r\nBBBB     ZIP   Comment of bbbb\r\nCCCC     ZIP   Comment of cccc\r\n"
         "DDDDDDDD.ZIP   Comment of dddddddd\r\nEEEE     ZIP   Comment of eeee\r\nFFFF     ZIP   Comment of ffff\r\n"
         "GGGG     ZIP   Comment of gggg\r\n",
         "DDDDDDDDX ZIP\r\n", "DDDDDDDDX ZIP\r\n", 0},
        // Both records are smaller: the halving ends on the second one it
        // probes, the first of the listing.
        {"records of one key", "ABCDEFGH.DOC   one\r\nABCDEFGH.ZIP   two\r\n", "ABCDEFGHX\r\n",
         "ABCDEFGHX      one\r\n", 1},
    };
    const std::vector<std::vector<std::string>> environments = {
        {"JEX_THREADS=1"}, {}, {"JEX_THREADS=1", "JEX_CONVENTIONAL=64"}, {"JEX_CONVENTIONAL=64"}};
    for (const Case& c : cases) {
        for (const std::vector<std::string>& env : environments) {
            const std::string what = std::string(c.name) + (env.empty() ? "" : ", " + env[0]) +
                                     (env.size() > 1 ? ", " + env[1] : "");
            TempDir dir;
            write_file(dir.file("bbs.lst"), c.scan);
            write_file(dir.file("in.txt"), c.input);
            const test_support::RunResult r = test_support::run_program(
                JEX_BINARY, {"/m", "in.txt", "bbs.lst", "out.txt", "/fli=12", "/cos=16", "/coo=16"}, dir.path(), "",
                env);
            EXPECT_EQ(r.status, 0) << what << ": " << r.out;
            EXPECT_NE(r.out.find("Total Entries Written: " + std::to_string(c.total) + "\n"), std::string::npos)
                << what << ": " << r.out;
            EXPECT_EQ(read_file(dir.file("out.txt")), c.written) << what;
        }
    }
}

}  // namespace
