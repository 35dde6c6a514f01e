// The run state one operation leaves in the process, cleared for the next.
#include "engine/run/runreset.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "engine/format/fileinfo.h"
#include "engine/fs/vesk_unix.h"
#include "engine/io/archive.h"
#include "engine/io/buffer.h"
#include "engine/io/buftest.h"
#include "engine/ops/extpath.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "tests/harness/harness.h"

namespace {

// An operation's traces that the next operation would meet: the archive
// named "a.tar" created in the working directory, the warning about leading
// slashes given, a problem counted. Returns what was said.
std::string operate()
{
    opt_create = 1;
    opt_archive_names[0] = "a.tar";
    current_archive_index = 0;
    init_archive_buffer(20);
    open_archive();
    close_archive();
    char name[] = "/abs";
    file_info info = {};
    info.f_name = name;
    info.f_filetype = FTYPE_FILE;
    testing::internal::CaptureStderr();
    strip_leading_slash(&info);
    count_problem(EC_STAT);
    return testing::internal::GetCapturedStderr();
}

TEST(RunReset, NextOperationStartsAsANewRun)
{
    assign_program_name("prog");
    char *cwd = getcwd(nullptr, 0);
    std::string old_dir = cwd != nullptr ? cwd : "/";
    free(cwd);
    const std::string warning = "prog: WARNING: skipping leading '/' on filenames.\n";
    harness::temp_dir first, second;

    ASSERT_EQ(chdir(first.path.c_str()), 0);
    EXPECT_EQ(operate(), warning);
    EXPECT_TRUE(archive_identity.valid);
    EXPECT_EQ(problem_counters.stat, 1);

    // Without a reset the second operation would open its archive from the
    // first directory and keep quiet about leading slashes.
    ASSERT_EQ(chdir(second.path.c_str()), 0);
    reset_run_state();
    EXPECT_FALSE(archive_identity.valid);
    EXPECT_EQ(problem_counters.stat, 0);
    EXPECT_EQ(archive_stats.blocksize, 0);
    // The options are the run's own: they stay (reset_options is apart).
    EXPECT_EQ(opt_create, 1);
    EXPECT_STREQ(opt_archive_names[0], "a.tar");
    EXPECT_EQ(operate(), warning);
    EXPECT_TRUE(harness::exists(second / "a.tar"));

    release_archive_buffer();
    problem_counters = {};
    EXPECT_EQ(chdir(old_dir.c_str()), 0);
}

}  // namespace
