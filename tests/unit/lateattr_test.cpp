// Attributes set late: mode, extended attributes, flags and times through a
// descriptor of the object, each failure counted under its name unless hidden.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "engine/format/fileinfo.h"
#include "engine/fs/lateattr.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "tests/harness/harness.h"

namespace {

struct stat status_of(const std::string &path)
{
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The descriptor that names the object and nothing more, as the attribute
// step opens it.
int path_fd(const std::string &path) { return open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC); }

TEST(LateAttributes, ModeAndTimesThroughADescriptorOfTheObject)
{
    harness::temp_dir dir;
    std::string f = dir / "f", l = dir / "l";
    harness::write_file(f, "x", 0600);
    harness::make_symlink("f", l);
    struct timespec times[2] = {{1000000000, 111}, {1234567890, 123456789}};

    int fd = path_fd(f);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(set_late_attributes(fd, {0640, nullptr, times, "f"}), 0u);
    close(fd);
    struct stat st = status_of(f);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_atim.tv_nsec, 111);
    EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);

    // A link's own times; what it leads to keeps its own.
    struct timespec link_times[2] = {{5, 0}, {42, 0}};
    int link_fd = path_fd(l);
    ASSERT_GE(link_fd, 0);
    EXPECT_EQ(set_late_attributes(link_fd, {-1, nullptr, link_times, "l"}), 0u);
    close(link_fd);
    EXPECT_EQ(status_of(l).st_mtim.tv_sec, 42);
    EXPECT_EQ(status_of(f).st_mtim.tv_sec, 1234567890);
}

// What is left makes no call: on no descriptor at all nothing fails, with
// the record's extended attributes and flags asked (this host sets none).
TEST(LateAttributes, WhatIsLeftMakesNoCall)
{
    opt_xattr = opt_xfflags = 1;
    file_info info = {};
    info.f_name = const_cast<char *>("f");
    info.f_filetype = FTYPE_FILE;
    errno = 0;
    EXPECT_EQ(set_late_attributes(-1, {-1, &info, nullptr, "f"}), 0u);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(problem_counters.set_time + problem_counters.set_modes, 0);
}

// A failed mode or times is counted under the name unless the error-control
// file hides it, and no name counts nothing; errno stays the call's.
TEST(LateAttributes, FailuresAreCountedUnlessHidden)
{
    struct row {
        const char *label, *name, *hidden;
        unsigned failed;
        int set_modes, set_time;
    };
    const row rows[] = {
        {"both counted", "f", "", LATE_MODE_FAILED | LATE_TIMES_FAILED, 1, 1},
        {"times hidden", "f", "SETTIME f\n", LATE_MODE_FAILED, 1, 0},
        {"mode hidden for this name", "g", "SETMODE g\n", LATE_TIMES_FAILED, 0, 1},
        {"no name", nullptr, "", 0, 0, 0},
    };
    harness::temp_dir dir;
    struct timespec zero[2] = {};
    for (const row &r : rows) {
        SCOPED_TRACE(r.label);
        problem_counters = {};
        clear_error_control_list();
        if (*r.hidden) {
            harness::write_file(dir / "ec", r.hidden);
            ASSERT_EQ(read_error_control_file((dir / "ec").c_str()), 0);
        }
        errno = 0;
        EXPECT_EQ(set_late_attributes(-1, {0644, nullptr, zero, r.name}), r.failed);
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(problem_counters.set_modes, r.set_modes);
        EXPECT_EQ(problem_counters.set_time, r.set_time);
    }
    clear_error_control_list();
    problem_counters = {};
}

}  // namespace
