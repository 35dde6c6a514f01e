// Members passed over on a plain archive file are not read but moved over:
// what a run shows must be what reading everything through a pipe shows, for
// whole archives and for archives cut anywhere inside the member.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace {

std::string in_quotes(const std::string &s) { return "'" + s + "'"; }

struct shown {
    int status;
    std::string out, err;
};

// Runs welmot with the archive given as a file name, as standard input
// redirected from the file, or through a pipe (which is read, never moved
// over); the archive's own name is made "-" in the messages.
shown run_welmot(const harness::temp_dir &dir, const std::string &how, const std::string &args,
                 const std::string &archive)
{
    std::string welmot = in_quotes(harness::program_path("welmot"));
    std::string line = "cd " + in_quotes(dir.path) + " && ";
    if (how == "file")
        line += welmot + " " + args + " -f " + archive;
    else if (how == "stdin")
        line += welmot + " " + args + " -f - <" + archive;
    else
        line += "cat " + archive + " | " + welmot + " " + args + " -f -";
    line += " >out 2>err";
    shown s;
    s.status = harness::shell(line);
    s.out = harness::read_file(dir / "out");
    s.err = harness::read_file(dir / "err");
    for (size_t at; (at = s.err.find("'" + archive + "'")) != std::string::npos;)
        s.err.replace(at, archive.size() + 2, "'-'");
    return s;
}

// A member of many records between two small ones; its data tells each of
// its blocks apart.
class Skipping : public ::testing::Test {
  protected:
    harness::temp_dir dir;
    std::string big;
    void SetUp() override
    {
        if (access(harness::program_path("welmot").c_str(), X_OK) != 0)
            GTEST_SKIP() << "welmot is not built in this build";
        for (int i = 0; big.size() < 200000; i++)
            big += "block " + std::to_string(i) + "\n";
        harness::write_file(dir / "in/head", "head\n");
        harness::write_file(dir / "in/big", big);
        harness::write_file(dir / "in/tail", "tail\n");
        std::string welmot = in_quotes(harness::program_path("welmot"));
        ASSERT_EQ(harness::shell("cd " + in_quotes(dir / "in") + " && " + welmot +
                                 " -cf ../a.tar head big tail 2>/dev/null"),
                  0);
    }
};

TEST_F(Skipping, ListingMovesOverTheDataAsReadingWould)
{
    for (std::string args : {"-tvR", "-t", "-tvR tail"}) {
        shown piped = run_welmot(dir, "pipe", args, "a.tar");
        ASSERT_EQ(piped.status, 0) << args << piped.err;
        EXPECT_NE(piped.out.find("tail"), std::string::npos);
        for (std::string how : {"file", "stdin"}) {
            shown s = run_welmot(dir, how, args, "a.tar");
            EXPECT_EQ(s.status, piped.status) << how << " " << args;
            EXPECT_EQ(s.out, piped.out) << how << " " << args;
            EXPECT_EQ(s.err, piped.err) << how << " " << args;
        }
    }
}

TEST_F(Skipping, ArchiveCutInsideTheMemberEndsAsReadingWould)
{
    std::string archive = harness::read_file(dir / "a.tar");
    // head: blocks 0-1; big: header at block 2, data from block 3 on.
    size_t data_start = 3 * 512;
    size_t data_end = data_start + (big.size() + 511) / 512 * 512;
    struct cut {
        size_t length;
        const char *where;
    } cuts[] = {
        {20480, "at a record boundary"},
        {20480 + 5 * 512, "inside a record, on a block boundary"},
        {20480 * 3 + 300, "less than a block into a record"},
        {data_end - 512, "in the last block of the data"},
        {data_end, "right after the data"},
    };
    for (const cut &c : cuts) {
        ASSERT_LT(c.length, archive.size());
        harness::write_file(dir / "cut.tar", archive.substr(0, c.length));
        shown piped = run_welmot(dir, "pipe", "-tvR", "cut.tar");
        shown filed = run_welmot(dir, "file", "-tvR", "cut.tar");
        EXPECT_EQ(filed.status, piped.status) << c.where;
        EXPECT_EQ(filed.out, piped.out) << c.where;
        EXPECT_EQ(filed.err, piped.err) << c.where;
    }
    // A cut inside the data is the end the reader reports for the member.
    harness::write_file(dir / "cut.tar", archive.substr(0, 20480));
    shown filed = run_welmot(dir, "file", "-t", "cut.tar");
    EXPECT_EQ(filed.status, 255);
    EXPECT_NE(filed.err.find("Unexpected EOF on input."), std::string::npos) << filed.err;
}

// Records read several per call from a file, and handed on together, give the
// files, messages and status of records read one by one from a pipe.
TEST_F(Skipping, ExtractionFromAFileIsExtractionFromAPipe)
{
    std::string archive = harness::read_file(dir / "a.tar");
    for (size_t length : {archive.size(), (size_t)20480 * 4 + 1024, (size_t)20480 * 4 + 100}) {
        harness::write_file(dir / "cut.tar", archive.substr(0, length));
        shown ways[2];
        for (int piped : {0, 1}) {
            std::string out = dir / (piped ? "from-pipe" : "from-file");
            harness::remove_tree(out);
            harness::make_dir(out);
            ways[piped] =
                run_welmot(dir, piped ? "pipe" : "file", "-xv --no-fsync -C " + in_quotes(out), "cut.tar");
        }
        SCOPED_TRACE(length);
        EXPECT_EQ(ways[0].status, ways[1].status);
        EXPECT_EQ(ways[0].out, ways[1].out);
        EXPECT_EQ(ways[0].err, ways[1].err);
        // A run ended by a short read leaves its last file with the time of the run.
        harness::compare_options same;
        same.mtimes = length == archive.size();
        EXPECT_EQ(harness::compare_trees(dir / "from-file", dir / "from-pipe", same),
                  std::vector<std::string>{});
    }
    // The last record read whole was the fourth; the 100 bytes after it are
    // too few for a block.
    std::string part = harness::read_file(dir / "from-file/big");
    EXPECT_EQ(part.size(), 20480u * 4 - 3 * 512);
    EXPECT_TRUE(big.compare(0, part.size(), part) == 0);
}

TEST_F(Skipping, ExtractionAfterAMovedOverMemberFindsTheNextOne)
{
    harness::make_dir(dir / "out");
    std::string welmot = in_quotes(harness::program_path("welmot"));
    ASSERT_EQ(harness::shell("cd " + in_quotes(dir / "out") + " && " + welmot +
                             " -xf ../a.tar tail head 2>/dev/null"),
              0);
    EXPECT_EQ(harness::read_file(dir / "out/tail"), "tail\n");
    EXPECT_EQ(harness::read_file(dir / "out/head"), "head\n");
    EXPECT_FALSE(harness::exists(dir / "out/big"));
}

}  // namespace
