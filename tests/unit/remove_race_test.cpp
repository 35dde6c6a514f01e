// A recursive removal while a second user swaps a subdirectory for a link to
// the outside: the removals stay in the directory they were read from. The
// swap is made certain by doing it inside the first removal call of the run.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "engine/fs/beneath.h"
#include "engine/ops/remove.h"
#include "engine/state/options.h"
#include "support/diag.h"
#include "tests/harness/harness.h"

namespace {
std::function<void()> on_first_removal;  // armed by the test: runs once

void first_removal()
{
    if (on_first_removal) {
        auto swap = on_first_removal;
        on_first_removal = nullptr;
        swap();
    }
}
}  // namespace

// The removal calls of this program, whichever the code uses.
extern "C" int unlinkat(int dir, const char *path, int flags)
{
    int result = (int)syscall(SYS_unlinkat, dir, path, flags);
    first_removal();
    return result;
}
extern "C" int unlink(const char *path) { return unlinkat(AT_FDCWD, path, 0); }
extern "C" int rmdir(const char *path) { return unlinkat(AT_FDCWD, path, AT_REMOVEDIR); }

TEST(RemoveRace, SubdirectorySwappedForALinkIsNotFollowed)
{
    harness::temp_dir dir;
    std::string target = dir / "t", outside = dir / "outside";
    for (const char *name : {"e1", "e2", "e3"}) {
        harness::write_file(target + "/d/sub/" + name, "inside\n");
        harness::write_file(outside + "/" + name, "outside\n");
    }
    char *cwd = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(target.c_str()), 0);
    beneath_reset();
    opt_unlink_first = 1;
    opt_recursive_unlink = 1;
    assign_program_name("prog");
    on_first_removal = [&] {
        ASSERT_EQ(rename((target + "/d/sub").c_str(), (target + "/d/moved").c_str()), 0);
        ASSERT_EQ(symlink(outside.c_str(), (target + "/d/sub").c_str()), 0);
    };
    fs_place place;
    ASSERT_EQ(resolve_place("d", reach::beneath, &place), 0);
    testing::internal::CaptureStderr();
    (void)remove_before_extract(&place, "d", true);
    std::string err = testing::internal::GetCapturedStderr();
    release_place(&place);
    beneath_reset();
    EXPECT_EQ(chdir(cwd), 0);
    free(cwd);
    for (const char *name : {"e1", "e2", "e3"})
        EXPECT_EQ(harness::read_file(outside + "/" + name), "outside\n") << name << "\n" << err;
}
