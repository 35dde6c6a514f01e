// Names resolved beneath a directory descriptor: the kernel's resolution and
// the walk for kernels without it agree on every way in, out and around.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include "engine/fs/beneath.h"
#include "tests/harness/harness.h"

namespace {

struct way {
    const char *path;
    int flags;
    int error;  // 0: opened
};

const way ways[] = {
    {"dir/file", O_RDONLY, 0},
    {"in/file", O_RDONLY, 0},          // a link that stays inside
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

// A rename anywhere while the kernel steps back over a ".." makes it give
// up; the name is resolved again, so a busy file system fails no open.
TEST_P(Beneath, RenamesMeanwhileFailNoOpen)
{
    harness::write_file("dir/r1", "r");
    std::atomic<bool> done{false};
    std::thread renamer([&] {
        while (!done) {
            (void)rename("dir/r1", "dir/r2");
            (void)rename("dir/r2", "dir/r1");
        }
    });
    int failed = 0;
    for (int i = 0; i < 5000; i++) {
        int fd = open_beneath("dir/../dir/file", O_RDONLY, reach::beneath);
        if (fd < 0)
            failed++;
        else
            close(fd);
    }
    done = true;
    renamer.join();
    EXPECT_EQ(failed, 0);
}

INSTANTIATE_TEST_SUITE_P(KernelAndWalk, Beneath, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "Walk" : "Kernel"; });

}  // namespace
