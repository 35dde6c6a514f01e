// The start directory, directory changes and the in-memory data callbacks.
#include "engine/chdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/options.h"
#include "support/diag.h"
#include "tests/harness/harness.h"

namespace {

std::string cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// Returns to the test's directory whatever a test did.
struct cwd_guard {
    std::string saved = cwd();
    ~cwd_guard() { EXPECT_EQ(chdir(saved.c_str()), 0); }
};

TEST(InitialDir, WorkingDirectoriesOfAnyLength)
{
    cwd_guard guard;
    harness::temp_dir dir;
    // About 2500 bytes: longer than any fixed 1024-byte area.
    std::string deep = dir.path;
    for (int i = 0; i < 25; i++)
        deep += "/" + std::string(99, static_cast<char>('a' + i % 26));
    harness::make_dir(deep);
    ASSERT_EQ(chdir(deep.c_str()), 0);
    char *saved = save_initial_dir();
    EXPECT_EQ(std::string(saved), cwd());
    EXPECT_GT(std::strlen(saved), 2500u);
    free(saved);
}

void save_in_removed_directory(const std::string &path)
{
    char name[] = "ronth";
    char *argv[] = {name, nullptr};
    remember_arguments(1, argv);
    if (mkdir(path.c_str(), 0700) != 0 || chdir(path.c_str()) != 0 || rmdir(path.c_str()) != 0)
        _exit(100);
    save_initial_dir();
    _exit(0);
}

TEST(InitialDirDeath, UnreadableWorkingDirectoryEndsTheProgram)
{
    harness::temp_dir dir;
    EXPECT_EXIT(save_in_removed_directory(dir / "gone"), testing::ExitedWithCode(ENOENT),
                "^ronth: No such file or directory. Cannot get working directory\n$");
}

TEST(Dochdir, ChangesOrReportsWithoutExiting)
{
    cwd_guard guard;
    harness::temp_dir dir;
    harness::make_dir(dir / "sub");
    char name[] = "welmot";
    char *argv[] = {name, nullptr};
    remember_arguments(1, argv);

    EXPECT_TRUE(dochdir((dir / "sub").c_str(), false));
    EXPECT_EQ(cwd(), dir / "sub");

    testing::internal::CaptureStderr();
    EXPECT_FALSE(dochdir("no-such-dir", false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "welmot: No such file or directory. Cannot change directory to 'no-such-dir'.\n");
    EXPECT_EQ(cwd(), dir / "sub");

    int saved_debug = opt_debug;
    opt_debug = 1;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(dochdir("..", false));
    EXPECT_FALSE(dochdir("gone", false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "dochdir(..) = 0\ndochdir(gone) = 2\n"
              "welmot: No such file or directory. Cannot change directory to 'gone'.\n");
    opt_debug = saved_debug;
}

TEST(DochdirDeath, FailureEndsWithTheErrorNumberWhenAsked)
{
    char name[] = "welmot";
    char *argv[] = {name, nullptr};
    remember_arguments(1, argv);
    EXPECT_EXIT(dochdir("/no/such/dir", true), testing::ExitedWithCode(ENOENT),
                "^welmot: No such file or directory. Cannot change directory to '/no/such/dir'.\n$");
}

// Hands the whole state over in chunks of the given size.
std::string drain(move_state state, int64_t chunk)
{
    std::string out;
    std::vector<char> buf(static_cast<size_t>(chunk));
    int64_t n;
    while ((n = copy_to_archive_cb(&state, buf.data(), chunk)) > 0)
        out.append(buf.data(), static_cast<size_t>(n));
    return out;
}

TEST(CopyCallbacks, DirectoryNameGetsSlashAndNulWhateverTheChunks)
{
    // The text lives in a block of exactly its length and NUL: reading past it
    // would be caught.
    const std::string name = "some/directory";
    char *text = new char[name.size() + 1];
    std::memcpy(text, name.c_str(), name.size() + 1);
    const int64_t total = static_cast<int64_t>(name.size()) + 2;
    for (int64_t chunk = 1; chunk <= total + 3; chunk++) {
        std::string got = drain(move_state{text, total, MOVE_DIR_SLASH}, chunk);
        EXPECT_EQ(got, name + std::string("/\0", 2)) << "chunk " << chunk;
    }
    for (int64_t chunk : {1, 5, 100}) {
        std::string got = drain(move_state{text, total - 1, 0}, chunk);
        EXPECT_EQ(got, name + std::string("\0", 1)) << "chunk " << chunk;
    }
    delete[] text;
}

TEST(CopyCallbacks, FromArchiveKeepsTheBufferTerminated)
{
    char buf[16];
    std::memset(buf, 'X', sizeof buf);
    move_cursor cursor{buf};
    EXPECT_EQ(copy_from_archive_cb(&cursor, "abc", 3), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(copy_from_archive_cb(&cursor, "defgh", 5), 5);
    EXPECT_STREQ(buf, "abcdefgh");
    EXPECT_EQ(cursor.next, buf + 8);
    EXPECT_EQ(copy_from_archive_cb(&cursor, "", 0), 0);
    EXPECT_STREQ(buf, "abcdefgh");
    EXPECT_EQ(buf[9], 'X');
}

}  // namespace
