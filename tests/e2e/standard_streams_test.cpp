// Programs and their standard descriptors: closed ones at start, standard
// streams that fail during the run or at its end.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <unistd.h>

#include "tests/e2e/sample_tree.h"
#include "tests/harness/harness.h"

using sample::count_of;

namespace {

#define REQUIRE_PROGRAM(name)                                                                                \
    do {                                                                                                     \
        if (access(harness::program_path(name).c_str(), X_OK) != 0)                                          \
            GTEST_SKIP() << "program '" << (name) << "' is not built in this build";                         \
    } while (0)

// A small archive that the checker finds compliant.
std::string compliant_archive(const harness::temp_dir &dir)
{
    harness::write_file(dir / "in/file.txt", "hello\n");
    EXPECT_EQ(harness::shell("cd '" + dir.path + "/in' && tar --format=ustar -cf ../a.tar file.txt"), 0);
    return harness::read_file(dir / "a.tar");
}

TEST(StandardOutput, CheckerFailsWhenItsOutputCannotBeWritten)
{
    REQUIRE_PROGRAM("kivlar");
    REQUIRE_PEER("tar");
    harness::temp_dir dir;
    harness::run_options opts = {.stdin_data = compliant_archive(dir)};

    harness::run_result fine = harness::run_program("kivlar", {}, opts);
    ASSERT_EQ(fine.status, 0) << fine.out << fine.err;

    opts.stdout_path = "/dev/full";
    harness::run_result full = harness::run_program("kivlar", {}, opts);
    EXPECT_NE(full.status, 0);
    EXPECT_NE(full.err.find("Write error on standard output."), std::string::npos) << full.err;
}

// Runs a shell command line whose program is replaced into the shell (exec),
// so that a crash shows as 128 + the signal number.
int run_exec(const std::string &line) { return harness::shell("exec " + line); }

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// A full disk behind standard error or standard output is a failure of the
// run, never a crash: the status is the error number.
TEST(StandardStreams, FailedWritesEndTheRunWithTheirErrorNumber)
{
    REQUIRE_PROGRAM("kivlar");
    REQUIRE_PROGRAM("welmot");
    REQUIRE_PEER("tar");
    harness::temp_dir dir;
    for (int i = 0; i < 300; i++)
        harness::write_file(dir / ("in/many/member-" + std::to_string(i)), "x\n");
    ASSERT_EQ(harness::shell("cd " + quoted(dir / "in") + " && tar --format=ustar -cf ../many.tar many"), 0);
    ASSERT_EQ(
        harness::shell("cd " + quoted(dir / "in") + " && tar --format=ustar -cf ../one.tar many/member-0"),
        0);
    std::string kivlar = quoted(harness::program_path("kivlar"));
    std::string welmot = quoted(harness::program_path("welmot"));
    std::string many = quoted(dir / "many.tar");
    std::string one = quoted(dir / "one.tar");
    std::string err = quoted(dir / "err");
    struct row {
        std::string line;
        bool output_error;  // standard output failed; the message is on err
        size_t err_lines;   // lines on err then
    } rows[] = {
        {kivlar + " -help 2>/dev/full", false, 0},
        {welmot + " --help 2>/dev/full", false, 0},
        {welmot + " tvf " + many + " 2>/dev/full", false, 0},
        // The output fills up in the middle of the walk.
        {kivlar + " -v < " + many + " > /dev/full 2>" + err, true, 1},
        // The output fails only at the final flush, after the statistics.
        {welmot + " -tf " + one + " > /dev/full 2>" + err, true, 2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.line);
        EXPECT_EQ(run_exec(r.line), ENOSPC);
        if (r.output_error) {
            std::string text = harness::read_file(dir / "err");
            EXPECT_EQ(
                count_of(text, ": " + std::string(strerror(ENOSPC)) + ". Write error on standard output.\n"),
                1u)
                << text;
            EXPECT_EQ(count_of(text, "\n"), r.err_lines) << text;
        }
    }
}

TEST(StandardDescriptors, ArchiveNeverTakesTheClosedErrorDescriptor)
{
    REQUIRE_PROGRAM("welmot");
    harness::temp_dir dir;
    harness::write_file(dir / "f", "data\n");
    // The missing name makes a diagnostic; it must not land in the archive.
    harness::run_result r = harness::run_program("welmot", {"-cf", "a.tar", "f", "missing"},
                                                 {.cwd = dir.path, .stderr_closed = true});
    EXPECT_FALSE(r.signaled);
    std::string archive = harness::read_file(dir / "a.tar");
    EXPECT_EQ(archive.find("welmot"), std::string::npos);
    EXPECT_EQ(archive.find("missing"), std::string::npos);
}

}  // namespace
