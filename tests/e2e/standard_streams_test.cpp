// Programs and their standard descriptors: closed ones at start, a standard
// output that cannot be written at the end.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "tests/harness/harness.h"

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
    harness::run_options opts;
    opts.stdin_data = compliant_archive(dir);

    harness::run_result fine = harness::run(harness::program_path("kivlar"), {}, opts);
    ASSERT_EQ(fine.status, 0) << fine.out << fine.err;

    opts.stdout_path = "/dev/full";
    harness::run_result full = harness::run(harness::program_path("kivlar"), {}, opts);
    EXPECT_NE(full.status, 0);
    EXPECT_NE(full.err.find("Write error on standard output."), std::string::npos) << full.err;
}

TEST(StandardDescriptors, ArchiveNeverTakesTheClosedErrorDescriptor)
{
    REQUIRE_PROGRAM("welmot");
    harness::temp_dir dir;
    harness::write_file(dir / "f", "data\n");
    harness::run_options opts;
    opts.cwd = dir.path;
    opts.stderr_closed = true;
    // The missing name makes a diagnostic; it must not land in the archive.
    harness::run_result r =
        harness::run(harness::program_path("welmot"), {"-cf", "a.tar", "f", "missing"}, opts);
    EXPECT_FALSE(r.signaled);
    std::string archive = harness::read_file(dir / "a.tar");
    EXPECT_EQ(archive.find("welmot"), std::string::npos);
    EXPECT_EQ(archive.find("missing"), std::string::npos);
}

}  // namespace
