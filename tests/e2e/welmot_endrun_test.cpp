// The end of a run: messages redirected to files are flushed and committed to
// the disk unless --no-fsync asks otherwise. The commit is seen through strace,
// so these tests skip where it is missing or not allowed to trace.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "tests/harness/harness.h"

namespace {

std::string in_quotes(const std::string &s) { return "'" + s + "'"; }

struct traced_run {
    int status;
    std::string trace;  // the fsync calls made
    std::string out;    // standard output (redirected to a file)
    std::string err;    // standard error (redirected to a file)
};

// Lists a one-member archive with standard output and standard error going
// to files, the way a script runs the program.
traced_run list_traced(const harness::temp_dir &dir, const std::string &extra)
{
    std::string welmot = in_quotes(harness::program_path("welmot"));
    // The leak checker of a sanitized build cannot run under a tracer.
    std::string line = "cd " + in_quotes(dir.path) +
                       " && ASAN_OPTIONS=detect_leaks=0 strace -qq -e trace=fsync -o trace " + welmot +
                       " -tf a.tar" + extra + " >out 2>err";
    traced_run r;
    r.status = harness::shell(line);
    r.trace = harness::read_file(dir / "trace");
    r.out = harness::read_file(dir / "out");
    r.err = harness::read_file(dir / "err");
    return r;
}

class EndOfRun : public ::testing::Test {
  protected:
    harness::temp_dir dir;
    void SetUp() override
    {
        if (access(harness::program_path("welmot").c_str(), X_OK) != 0)
            GTEST_SKIP() << "welmot is not built in this build";
        if (harness::find_peer("strace").empty())
            GTEST_SKIP() << "strace is not installed";
        if (harness::shell("strace -qq -o /dev/null true 2>/dev/null") != 0)
            GTEST_SKIP() << "strace may not trace here";
        harness::write_file(dir / "member", "data\n");
        std::string welmot = in_quotes(harness::program_path("welmot"));
        ASSERT_EQ(
            harness::shell("cd " + in_quotes(dir.path) + " && " + welmot + " -cf a.tar member 2>/dev/null"),
            0);
    }
};

TEST_F(EndOfRun, MessagesInFilesAreCommittedAndComplete)
{
    traced_run r = list_traced(dir, "");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "member\n");
    EXPECT_NE(r.err.find("blocks"), std::string::npos) << r.err;  // the statistics arrived
    EXPECT_NE(r.trace.find("fsync(1)"), std::string::npos) << r.trace;
    EXPECT_NE(r.trace.find("fsync(2)"), std::string::npos) << r.trace;
}

TEST_F(EndOfRun, NoFsyncLeavesTheCommitOutButNotTheText)
{
    traced_run r = list_traced(dir, " --no-fsync");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "member\n");
    EXPECT_NE(r.err.find("blocks"), std::string::npos) << r.err;
    EXPECT_EQ(r.trace.find("fsync("), std::string::npos) << r.trace;
}

}  // namespace
