// Names resolved beneath a directory descriptor: the kernel's resolution and
// the walk for kernels without it agree on every way in, out and around.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>

#include "engine/fs/beneath.h"
#include "tests/harness/harness.h"

// This program stands in for two of libc's calls so that a test can lose a
// race for certain.
namespace {
std::atomic<int> refused_openat2{0};     // calls of openat2 still to refuse with EAGAIN
const char *swap_before_open = nullptr;  // swapped for the link dir/lnk before the walk opens it
}  // namespace

extern "C" long syscall(long number, ...) noexcept
{
    va_list args;
    va_start(args, number);
    long a[6];
    for (long &x : a)
        x = va_arg(args, long);
    va_end(args);
    if (number == SYS_openat2 && refused_openat2 > 0) {
        refused_openat2--;
        errno = EAGAIN;
        return -1;
    }
    using syscall_fn = long (*)(long, ...);
    static syscall_fn real = reinterpret_cast<syscall_fn>(dlsym(RTLD_NEXT, "syscall"));
    return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

extern "C" int openat64(int dir, const char *path, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(args, mode_t) : 0;
    va_end(args);
    if (swap_before_open && strcmp(path, swap_before_open) == 0 && (flags & O_NOFOLLOW) &&
        !(flags & O_PATH)) {
        swap_before_open = nullptr;
        if (rename("dir/lnk", "dir/file") != 0)
            return -1;
    }
    using openat_fn = int (*)(int, const char *, int, ...);
    static openat_fn real = reinterpret_cast<openat_fn>(dlsym(RTLD_NEXT, "openat64"));
    return real(dir, path, flags, mode);
}

namespace {

struct way {
    const char *path;
    int flags;
    int error;  // 0: opened
};

const way ways[] = {
    {"dir/file", O_RDONLY, 0},
    {"in/file", O_RDONLY, 0},          // a link that stays inside
    {"fl", O_RDONLY, 0},               // a last link, to a file
    {"fl/", O_RDONLY, ENOTDIR},        // the same asked for as a directory
    {"dir/../dir/file", O_RDONLY, 0},  // ".." that stays inside
    {"deep/dir/file", O_RDONLY, 0},    // a link with ".." that ends at the root
    {"", O_PATH | O_DIRECTORY, 0},     // the root itself
    {"abs", O_PATH | O_NOFOLLOW, 0},   // the link itself, not followed
    {"up/x", O_RDONLY, EXDEV},         // a link to ".."
    {"abs", O_RDONLY, EXDEV},          // an absolute link
    {"esc/x", O_RDONLY, EXDEV},        // a link whose ".." leaves
    {"..", O_PATH, EXDEV},             // ".." at the root
    {"dir/../../x", O_RDONLY, EXDEV},
    {"loop", O_RDONLY, ELOOP},
    {"missing/x", O_RDONLY, ENOENT},
    {"dir/file/x", O_RDONLY, ENOTDIR},
    {"dir/sub", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, 0},
    {"in", O_RDONLY | O_DIRECTORY | O_NOFOLLOW, ENOTDIR},  // never through a link at the end
};

class Beneath : public testing::TestWithParam<bool> {
  protected:
    harness::temp_dir dir;
    std::string saved;
    void SetUp() override
    {
        harness::write_file(dir / "root/dir/file", "x");
        harness::make_dir(dir / "root/dir/sub");
        harness::make_symlink("dir", dir / "root/in");
        harness::make_symlink("dir/file", dir / "root/fl");
        harness::make_symlink("..", dir / "root/up");
        harness::make_symlink("/tmp", dir / "root/abs");
        harness::make_symlink("loop", dir / "root/loop");
        harness::make_symlink("dir/sub/../..", dir / "root/deep");
        harness::make_symlink("dir/../../x", dir / "root/esc");
        char *cwd = getcwd(nullptr, 0);
        saved = cwd;
        free(cwd);
        ASSERT_EQ(chdir((dir / "root").c_str()), 0);
        beneath_reset();
        beneath_force_walk(GetParam());
    }
    void TearDown() override
    {
        beneath_force_walk(false);
        beneath_reset();
        EXPECT_EQ(chdir(saved.c_str()), 0);
    }
};

TEST_P(Beneath, EveryWayGivesTheKernelsAnswer)
{
    for (const way &w : ways) {
        SCOPED_TRACE(w.path);
        errno = 0;
        int fd = open_beneath(w.path, w.flags, reach::beneath);
        if (w.error == 0) {
            ASSERT_GE(fd, 0) << strerror(errno);
            struct stat a, b;
            ASSERT_EQ(fstat(fd, &a), 0);
            ASSERT_EQ(fstatat(AT_FDCWD, *w.path ? w.path : ".", &b,
                              (w.flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0),
                      0);
            EXPECT_EQ(a.st_ino, b.st_ino);
            close(fd);
        } else {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, w.error) << strerror(errno);
        }
    }
}

TEST_P(Beneath, PlaceNamesTheLastComponent)
{
    fs_place place;
    ASSERT_EQ(resolve_place("in/sub//", reach::beneath, &place), 0);
    EXPECT_STREQ(place.leaf, "sub");
    struct stat st;
    EXPECT_EQ(fstatat(place.dir, place.leaf, &st, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(resolve_place("up/x", reach::beneath, &place), -1);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(resolve_place("missing/x", reach::beneath, &place), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_STREQ(place.leaf, "x");
    ASSERT_EQ(resolve_place("up/x", reach::free, &place), 0);  // as the user asked
    release_place(&place);
}

// The kept directory serves the places of the same directory text until it is
// dropped; dropped while lent, it stays open until the borrower is done, and
// the directory opened meanwhile does not take its place.
TEST_P(Beneath, KeptDirectoryIsLentUntilDropped)
{
    fs_place a, b;
    ASSERT_EQ(resolve_place_kept("dir/file", reach::beneath, &a), 0);
    EXPECT_TRUE(a.owned);
    int fd = a.dir;
    keep_place(&a);
    release_place(&a);
    ASSERT_EQ(resolve_place_kept("dir/other", reach::beneath, &b), 0);
    EXPECT_EQ(b.dir, fd);
    EXPECT_TRUE(b.kept);
    EXPECT_STREQ(b.leaf, "other");
    drop_kept_place();
    struct stat st;
    EXPECT_EQ(fstat(fd, &st), 0) << "closed while lent";
    ASSERT_EQ(resolve_place_kept("dir/sub/x", reach::beneath, &a), 0);
    EXPECT_NE(a.dir, fd);
    release_place(&b);
    drop_kept_place();  // a removal meanwhile
    keep_place(&a);
    release_place(&a);
    ASSERT_EQ(resolve_place_kept("dir/sub/y", reach::beneath, &a), 0);
    EXPECT_TRUE(a.owned) << "kept although dropped";
    ASSERT_EQ(resolve_place_kept("in/z", reach::beneath, &b), 0);
    EXPECT_TRUE(b.owned);  // another text: resolved afresh
    release_place(&a);
    release_place(&b);
}

// A lost race is made certain: the kernel's resolution gives up (EAGAIN) for
// as many tries as asked, and the walk finds a link where it looked at a
// file. The name is resolved again, a bounded number of times.
TEST_P(Beneath, LostRacesAreResolvedAgain)
{
    harness::write_file("dir/other", "other");
    harness::make_symlink("other", "dir/lnk");
    if (GetParam())
        swap_before_open = "file";
    else
        refused_openat2 = 3;
    int fd = open_beneath("dir/file", O_RDONLY, reach::beneath);
    ASSERT_GE(fd, 0) << strerror(errno);
    char got[8] = {};
    EXPECT_EQ(read(fd, got, sizeof got), GetParam() ? 5 : 1);
    EXPECT_STREQ(got, GetParam() ? "other" : "x");  // the walk followed the new link
    close(fd);
    EXPECT_EQ(refused_openat2, 0);
    EXPECT_EQ(swap_before_open, nullptr);

    if (!GetParam()) {  // a race lost every time ends, with the kernel's answer
        refused_openat2 = 1000;
        errno = 0;
        EXPECT_LT(open_beneath("dir/other", O_RDONLY, reach::beneath), 0);
        EXPECT_EQ(errno, EAGAIN);
        EXPECT_GT(refused_openat2, 900);
        refused_openat2 = 0;
    }
}

INSTANTIATE_TEST_SUITE_P(KernelAndWalk, Beneath, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "Walk" : "Kernel"; });

}  // namespace
