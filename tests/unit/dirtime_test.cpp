// Deferred directory times: a directory's times (and with -p its mode) land
// after its contents, when the extraction leaves it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "engine/format/fileinfo.h"
#include "engine/fs/chdir.h"
#include "engine/fs/vesk_unix.h"
#include "engine/ops/dirtime.h"
#include "engine/ops/extobj.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "tests/harness/harness.h"

namespace {

time_t mtime_of(const std::string &path)
{
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mtime;
}

mode_t mode_of(const std::string &path)
{
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A directory member's record: times t, mode.
file_info dir_member(const char *name, time_t t, uint32_t mode = 0755)
{
    file_info info = {};
    info.f_name = const_cast<char *>(name);
    info.f_filetype = FTYPE_DIR;
    info.f_xftype = XFT_DIRECTORY;
    info.f_mode = mode;
    info.f_atime = t;
    info.f_mtime = t;
    return info;
}

// Runs in a fresh directory that is the current one.
class DirTimes : public testing::Test {
  protected:
    harness::temp_dir dir;
    std::string saved_cwd;
    int saved_no_restore = opt_no_restore_mtime, saved_same_perm = opt_same_permissions;

    void SetUp() override
    {
        assign_program_name("prog");
        char *cwd = getcwd(nullptr, 0);
        saved_cwd = cwd;
        free(cwd);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        opt_no_restore_mtime = 0;
        opt_same_permissions = 0;
        problem_counters = {};
        begin_extraction();
    }
    void TearDown() override
    {
        end_extraction();
        clear_error_control_list();
        opt_no_restore_mtime = saved_no_restore;
        opt_same_permissions = saved_same_perm;
        problem_counters = {};
        EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
    }
    // The member as the driver hands it over: mkdir, then the attributes.
    void extract_dir(const char *name, time_t t, uint32_t mode = 0755)
    {
        file_info info = dir_member(name, t, mode);
        mkdir(name, 0755);
        set_file_attributes(&info);
    }
};

TEST_F(DirTimes, SetWhenLeftAndAtTheEnd)
{
    extract_dir("a", 1000);
    extract_dir("a/b", 2000);
    harness::write_file("a/b/f", "x");
    EXPECT_NE(mtime_of("a/b"), 2000);  // still kept
    extract_dir("a/c", 3000);          // leaves a/b
    EXPECT_EQ(mtime_of("a/b"), 2000);
    EXPECT_NE(mtime_of("a"), 1000);
    end_extraction();
    EXPECT_EQ(mtime_of("a"), 1000);
    EXPECT_EQ(mtime_of("a/c"), 3000);
}

TEST_F(DirTimes, DirectoryAfterItsContentsKeepsTheMembersTimes)
{
    harness::write_file("a/b/f", "x");
    extract_dir("a/b", 2000);
    harness::write_file("a/b/g", "y");  // later contents of the same directory
    end_extraction();
    EXPECT_EQ(mtime_of("a/b"), 2000);
    EXPECT_NE(mtime_of("a"), 2000);  // never a member: left as the host made it
}

TEST_F(DirTimes, ComponentsCompareWhole)
{
    // d is left although dx begins with its letter; ab is left for a, a stays.
    extract_dir("d", 1000);
    extract_dir("dx", 2000);
    EXPECT_EQ(mtime_of("d"), 1000);
    extract_dir("a", 3000);
    extract_dir("ab", 4000);
    extract_dir("a", 3000);
    EXPECT_EQ(mtime_of("ab"), 4000);
    harness::write_file("a/f", "x");  // a is still kept: set at the end
    end_extraction();
    EXPECT_EQ(mtime_of("a"), 3000);
    EXPECT_EQ(mtime_of("dx"), 2000);
}

TEST_F(DirTimes, SpellingsOfOneDirectoryAreOneComponent)
{
    extract_dir("p", 1000);
    extract_dir("p/q/", 2000);
    extract_dir("./p//q", 2500);  // the same directory: its times replaced
    harness::write_file("p/q/f", "x");
    EXPECT_NE(mtime_of("p/q"), 2500);
    end_extraction();
    EXPECT_EQ(mtime_of("p/q"), 2500);
    EXPECT_EQ(mtime_of("p"), 1000);
}

TEST_F(DirTimes, CurrentDirectoryOnlyWhenAMember)
{
    harness::write_file("f", "x");
    end_extraction();
    EXPECT_NE(mtime_of("."), 5000);
    begin_extraction();
    extract_dir("./", 5000);
    harness::write_file("g", "y");
    end_extraction();
    EXPECT_EQ(mtime_of("."), 5000);
}

TEST_F(DirTimes, ModeWithSamePermissionsAfterContents)
{
    opt_same_permissions = 1;
    extract_dir("ro", 1000, 0555);
    EXPECT_EQ(mode_of("ro"), 0755u);  // not yet: the contents still come
    harness::write_file("ro/f", "x");
    end_extraction();
    EXPECT_EQ(mode_of("ro"), 0555u);
    EXPECT_EQ(mtime_of("ro"), 1000);
    chmod("ro", 0755);
}

TEST_F(DirTimes, ModeAloneWithoutTimes)
{
    opt_same_permissions = 1;
    opt_no_restore_mtime = 1;
    extract_dir("m", 1000, 0700);
    end_extraction();
    EXPECT_EQ(mode_of("m"), 0700u);
    EXPECT_NE(mtime_of("m"), 1000);
}

TEST_F(DirTimes, FailureReportedAndCountedUnlessHidden)
{
    extract_dir("gone", 1000);
    extract_dir("other", 2000);  // gone is left now, but its times land first
    extract_dir("gone2", 1000);
    rmdir("gone2");
    testing::internal::CaptureStderr();
    end_extraction();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "prog: No such file or directory. Can't set time on 'gone2'.\n");
    EXPECT_EQ(problem_counters.set_time, 1);

    harness::write_file("ec", "SETTIME gone3\n");
    ASSERT_EQ(read_error_control_file("ec"), 0);
    begin_extraction();
    extract_dir("gone3", 1000);
    rmdir("gone3");
    testing::internal::CaptureStderr();
    end_extraction();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(problem_counters.set_time, 1);
}

TEST_F(DirTimes, FinishedBeforeAChangeOfDirectory)
{
    harness::make_dir("elsewhere/d");
    extract_dir("d", 1000);
    ASSERT_TRUE(dochdir("elsewhere", false));
    // Kept relative to the directory it was in: set there, not here.
    EXPECT_NE(mtime_of("d"), 1000);
    EXPECT_EQ(mtime_of("../d"), 1000);
}

TEST_F(DirTimes, AbsoluteNamesIncludeTheirRoot)
{
    std::string a = dir / "abs", b = dir / "abs/sub";
    extract_dir(a.c_str(), 1000);
    extract_dir(b.c_str(), 2000);
    harness::write_file(b + "/f", "x");
    end_extraction();
    EXPECT_EQ(mtime_of(a), 1000);
    EXPECT_EQ(mtime_of(b), 2000);
}

}  // namespace
