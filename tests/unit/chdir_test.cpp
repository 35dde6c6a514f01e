// The start directory, directory changes and the in-memory data callbacks.
#include "engine/fs/chdir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "engine/state/options.h"
#include "support/diag.h"
#include "tests/harness/harness.h"

namespace {

// Returns an empty string when getcwd fails, for example when the path does not fit in PATH_MAX
// bytes.
std::string cwd()
{
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : "";
}

// Returns to the test's directory whatever a test did.
struct cwd_guard {
    std::string saved = cwd();
    // The restore is checked, so a test that leaves no way back is reported.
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
    // The saved path is heap memory that the caller frees.
    char *saved = save_initial_dir();
    EXPECT_EQ(std::string(saved), cwd());
    EXPECT_GT(std::strlen(saved), 2500u);
    free(saved);
}

// A tree deeper than PATH_MAX, made and removed through directory descriptors
// (no path to it fits one system call).
struct deep_tree {
    std::string top;
    std::string component = std::string(200, 'd');
    std::vector<int> fds;  // fds[i]: the directory at depth i
    // Each level is created and opened relative to the descriptor of the level above. No call ever
    // needs the full path, which is longer than PATH_MAX.
    explicit deep_tree(const std::string &parent, int depth) : top(parent + "/deep")
    {
        EXPECT_EQ(mkdir(top.c_str(), 0700), 0);
        fds.push_back(open(top.c_str(), O_PATH | O_DIRECTORY));
        for (int i = 0; i < depth; i++) {
            EXPECT_EQ(mkdirat(fds.back(), component.c_str(), 0700), 0);
            fds.push_back(openat(fds.back(), component.c_str(), O_PATH | O_DIRECTORY));
        }
    }
    std::string deepest() const
    {
        std::string path = top;
        // There is one component for each descriptor after the top, so the string has depth times
        // 201 bytes after top.
        for (size_t i = 1; i < fds.size(); i++)
            path += "/" + component;
        return path;
    }
    ~deep_tree()
    {
        // Removal runs from the bottom up: each level's descriptor is closed, and the level is
        // removed through its parent, which is still open.
        for (size_t i = fds.size() - 1; i > 0; i--) {
            close(fds[i]);
            unlinkat(fds[i - 1], component.c_str(), AT_REMOVEDIR);
        }
        close(fds[0]);
    }
};

TEST(InitialDir, DirectoriesLongerThanPathMaxAreSavedAndReentered)
{
    cwd_guard guard;
    harness::temp_dir dir;
    // With a PATH_MAX of 4096 this gives 40 levels, about 8040 bytes, which is past the 1.5 ×
    // PATH_MAX that the next line asserts.
    deep_tree tree(dir.path, 2 * PATH_MAX / 200);
    const std::string deepest = tree.deepest();
    ASSERT_GT(deepest.size(), 3u * PATH_MAX / 2);
    // fchdir reaches a directory that no path-based chdir call could.
    ASSERT_EQ(fchdir(tree.fds.back()), 0);
    char *saved = save_initial_dir();
    EXPECT_EQ(std::string(saved), deepest);

    char name[] = "welmot";
    char *argv[] = {name, nullptr};
    // The remembered program name becomes the prefix of the error messages checked below.
    remember_arguments(1, argv);
    ASSERT_EQ(chdir("/"), 0);
    // Inode and device are compared because cwd() cannot return a path this long.
    EXPECT_TRUE(dochdir(saved, false));
    struct stat here, want;
    ASSERT_EQ(stat(".", &here), 0);
    ASSERT_EQ(fstat(tree.fds.back(), &want), 0);
    EXPECT_EQ(here.st_ino, want.st_ino);
    EXPECT_EQ(here.st_dev, want.st_dev);

    // A relative path of the same length from the top, and a failure deep in
    // the walk, which reports and leaves the working directory alone.
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    EXPECT_TRUE(dochdir(deepest.substr(dir.path.size() + 1).c_str(), false));
    ASSERT_EQ(stat(".", &here), 0);
    EXPECT_EQ(here.st_ino, want.st_ino);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dochdir((deepest + "/missing").c_str(), false));
    // rfind at position 0 checks only that stderr begins with the message.
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("welmot: No such file or directory. ", 0), 0u);
    // A failed walk leaves the working directory where it started.
    EXPECT_EQ(cwd(), dir.path);
    ASSERT_EQ(chdir("/"), 0);  // out of the tree before it is removed
    free(saved);
}

// Runs in the death-test child. Exit code 100 marks a failed setup, and reaching _exit(0) means
// save_initial_dir returned instead of ending the process.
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
    // The exit code is the errno of the failure, ENOENT for a removed directory.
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

    // With opt_debug set, each call prints a trace line with its result before any error message.
    opt_debug = 1;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(dochdir("..", false));
    EXPECT_FALSE(dochdir("gone", false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "dochdir(..) = 0\ndochdir(gone) = 2\n"
              "welmot: No such file or directory. Cannot change directory to 'gone'.\n");
}

TEST(DochdirDeath, FailureEndsWithTheErrorNumberWhenAsked)
{
    char name[] = "welmot";
    char *argv[] = {name, nullptr};
    remember_arguments(1, argv);
    // Passing true makes a failure end the process with the errno as its exit code.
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
    // The length counts a '/' and a NUL that the callback adds with MOVE_DIR_SLASH, since the text
    // ends without a slash.
    const int64_t total = static_cast<int64_t>(name.size()) + 2;
    // Chunks from 1 byte up to past the total split the slash and the NUL in every way.
    for (int64_t chunk = 1; chunk <= total + 3; chunk++) {
        std::string got = drain(move_state{text, total, MOVE_DIR_SLASH}, chunk);
        EXPECT_EQ(got, name + std::string("/\0", 2)) << "chunk " << chunk;
    }
    for (int64_t chunk : {1, 5, 100}) {
        // Without the flag, the length covers only the text and its NUL.
        std::string got = drain(move_state{text, total - 1, 0}, chunk);
        EXPECT_EQ(got, name + std::string("\0", 1)) << "chunk " << chunk;
    }
    delete[] text;
}

TEST(CopyCallbacks, FromArchiveKeepsTheBufferTerminated)
{
    char buf[16];
    std::memset(buf, 'X', sizeof buf);
    // The cursor advances after each copy, and a NUL follows the data at each step.
    move_cursor cursor{buf};
    EXPECT_EQ(copy_from_archive_cb(&cursor, "abc", 3), 3);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(copy_from_archive_cb(&cursor, "defgh", 5), 5);
    EXPECT_STREQ(buf, "abcdefgh");
    EXPECT_EQ(cursor.next, buf + 8);
    EXPECT_EQ(copy_from_archive_cb(&cursor, "", 0), 0);
    EXPECT_STREQ(buf, "abcdefgh");
    // buf[9] keeps its 'X', so nothing is written past the terminator of the eight copied
    // characters.
    EXPECT_EQ(buf[9], 'X');
}

}  // namespace
