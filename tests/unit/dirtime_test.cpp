// Deferred directory times: a directory's times (and with -p its mode) land
// after its contents, when the extraction is finished.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "engine/format/fileinfo.h"
#include "engine/fs/chdir.h"
#include "engine/fs/vesk_unix.h"
#include "engine/ops/dirtime.h"
#include "engine/ops/extobj.h"
#include "engine/ops/extpath.h"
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

    void SetUp() override
    {
        assign_program_name("prog");
        char *cwd = getcwd(nullptr, 0);
        saved_cwd = cwd;
        free(cwd);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        problem_counters = {};
        begin_extraction();
    }
    void TearDown() override
    {
        end_extraction();
        clear_error_control_list();
        problem_counters = {};
        EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
    }
};

// The member as the driver hands it over: mkdir, then the attributes at its
// place.
void extract_dir(const char *name, time_t t, uint32_t mode = 0755)
{
    file_info info = dir_member(name, t, mode);
    mkdir(name, 0755);
    fs_place place;
    ASSERT_EQ(member_place(name, false, &place), place_found::yes) << name;
    set_file_attributes_at(&place, &info, dirtime_from_info);
    release_place(&place);
}

// The archive may come back to a directory it has left (d d/a d/b d/a/f
// d/b/g): every directory ends with its member's times.
TEST_F(DirTimes, SetAtTheEndWhateverTheOrder)
{
    extract_dir("d", 1000);
    extract_dir("d/a", 2000);
    extract_dir("d/b", 3000);
    harness::write_file("d/a/f", "x");
    harness::write_file("d/b/g", "y");
    EXPECT_NE(mtime_of("d/a"), 2000);  // still kept
    end_extraction();
    EXPECT_EQ(mtime_of("d"), 1000);
    EXPECT_EQ(mtime_of("d/a"), 2000);
    EXPECT_EQ(mtime_of("d/b"), 3000);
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

TEST_F(DirTimes, NamesCompareWhole)
{
    // d and dx are two directories although dx begins with its letter; so
    // are a and ab.
    extract_dir("d", 1000);
    extract_dir("dx", 2000);
    extract_dir("a", 3000);
    extract_dir("ab", 4000);
    harness::write_file("a/f", "x");
    harness::write_file("dx/f", "x");
    end_extraction();
    EXPECT_EQ(mtime_of("d"), 1000);
    EXPECT_EQ(mtime_of("dx"), 2000);
    EXPECT_EQ(mtime_of("a"), 3000);
    EXPECT_EQ(mtime_of("ab"), 4000);
}

TEST_F(DirTimes, SpellingsOfOneDirectoryAreOneName)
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

// A directory whose mode shuts its owner out is set after what lies below
// it: as a user without special rights, p (0444) would keep p/q from being
// reached. The exit status says how many times could not be set.
TEST_F(DirTimes, DeepestFirst)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs a user to switch to: run as root";
    ASSERT_EQ(chown(".", 65534, 65534), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        opt_same_permissions = 1;
        begin_extraction();
        extract_dir("p", 1000, 0444);
        extract_dir("p/q", 2000, 0555);
        end_extraction();
        _exit(problem_counters.set_time + problem_counters.set_modes);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(mode_of("p"), 0444u);
    EXPECT_EQ(mtime_of("p/q"), 2000);
    EXPECT_EQ(mtime_of("p"), 1000);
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

// Run as a user without special rights, in a directory of another user:
// the times and the mode cannot be set. The counts come back in the exit
// status (time count * 10 + modes count).
int finish_directories_of_another_user()
{
    opt_same_permissions = 1;
    extract_dir("theirs", 1000, 0700);
    end_extraction();
    int first = problem_counters.set_time * 10 + problem_counters.set_modes;
    if (read_error_control_file("ec") != 0)
        return 99;
    begin_extraction();
    extract_dir("theirs2", 1000, 0700);
    end_extraction();
    fflush(stderr);
    int second = problem_counters.set_time * 10 + problem_counters.set_modes;
    return first == second ? first : 98;
}

TEST_F(DirTimes, FailureReportedAndCountedUnlessHidden)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs a directory of another user: run as root";
    harness::make_dir("theirs");
    harness::make_dir("theirs2");
    harness::write_file("ec", "SETTIME|SETMODE theirs2\n");
    ASSERT_EQ(chmod(".", 0755), 0);
    testing::internal::CaptureStderr();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(10);
        _exit(finish_directories_of_another_user());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 11);  // one time, one mode: the hidden ones not counted
    EXPECT_EQ(err, "prog: Operation not permitted. Can't set time on 'theirs'.\n");
    EXPECT_EQ(mode_of("theirs"), 0755u);
}

// A record applies to the very directory it was kept for: what stands at the
// name later (another directory, a link) is left alone, and a directory that
// is gone is not made again.
TEST_F(DirTimes, ReplacedOrGoneDirectoryLeftAlone)
{
    harness::temp_dir outside;
    struct stat outside_before;
    ASSERT_EQ(lstat(outside.path.c_str(), &outside_before), 0);
    opt_same_permissions = 1;
    extract_dir("other", 1000, 0700);
    harness::make_dir("new");  // made while the first still stands: another inode
    ASSERT_EQ(rename("new", "other"), 0);
    end_extraction();
    EXPECT_NE(mtime_of("other"), 1000);
    EXPECT_EQ(mode_of("other"), 0755u);

    begin_extraction();
    extract_dir("linked", 2000, 0700);
    ASSERT_EQ(rename("linked", "linked-moved"), 0);
    harness::make_symlink(outside.path, "linked");
    end_extraction();
    struct stat outside_after;
    ASSERT_EQ(lstat(outside.path.c_str(), &outside_after), 0);
    EXPECT_EQ(outside_after.st_mode, outside_before.st_mode);
    EXPECT_EQ(outside_after.st_mtim.tv_sec, outside_before.st_mtim.tv_sec);
    EXPECT_EQ(outside_after.st_mtim.tv_nsec, outside_before.st_mtim.tv_nsec);
    EXPECT_NE(mtime_of("linked-moved"), 2000);  // kept for the name, not followed

    // A directory on the way replaced by a link that leads outside: the
    // directory below it is not followed there, and that is said.
    begin_extraction();
    extract_dir("up", 2500, 0700);
    extract_dir("up/sub", 2600, 0700);
    ASSERT_EQ(rename("up", "up-moved"), 0);
    harness::make_symlink(outside.path, "up");
    harness::make_dir(outside / "sub");
    testing::internal::CaptureStderr();
    end_extraction();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "prog: Can't set time on 'up/sub': a symbolic link on its way now leads outside.\n");
    EXPECT_NE(mtime_of(outside / "sub"), 2600);
    EXPECT_EQ(problem_counters.set_time, 1);

    begin_extraction();
    extract_dir("gone", 3000, 0700);
    ASSERT_EQ(rmdir("gone"), 0);
    end_extraction();
    EXPECT_FALSE(harness::exists("gone"));
}

TEST_F(DirTimes, FinishedBeforeAChangeOfDirectory)
{
    harness::make_dir("elsewhere/d");
    extract_dir("d", 1000);
    ASSERT_TRUE(change_directory("elsewhere", false));
    // Kept relative to the directory it was in: set there, not here.
    EXPECT_NE(mtime_of("d"), 1000);
    EXPECT_EQ(mtime_of("../d"), 1000);
}

TEST_F(DirTimes, AbsoluteNamesIncludeTheirRoot)
{
    opt_absolute_names = 1;  // as the driver has it for such names
    std::string a = dir / "abs", b = dir / "abs/sub";
    extract_dir(a.c_str(), 1000);
    extract_dir(b.c_str(), 2000);
    harness::write_file(b + "/f", "x");
    end_extraction();
    EXPECT_EQ(mtime_of(a), 1000);
    EXPECT_EQ(mtime_of(b), 2000);
}

}  // namespace
