// Removal before extraction: never silent unless allowed, prompts answered
// from the terminal stream, nonempty directories only recursively.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "engine/fs/beneath.h"
#include "engine/io/medium.h"
#include "engine/ops/remove.h"
#include "engine/state/options.h"
#include "support/diag.h"
#include "tests/harness/harness.h"

using harness::exists;

namespace {

// remove_before_extract at the name's place beneath the current directory.
bool remove_by_name(const char *name, bool asked)
{
    beneath_reset();
    fs_place place;
    if (resolve_place(name, reach::beneath, &place) != 0)
        return false;
    bool result = remove_before_extract(&place, name, asked);
    release_place(&place);
    return result;
}

class Removal : public testing::Test {
  protected:
    harness::temp_dir dir;
    std::string saved_cwd;
    FILE *saved_verbose = verbose_stream;
    FILE *prompts = nullptr;

    void SetUp() override
    {
        assign_program_name("prog");
        char *cwd = getcwd(nullptr, 0);
        saved_cwd = cwd;
        free(cwd);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        beneath_reset();
        prompts = tmpfile();
        verbose_stream = prompts;
    }
    void TearDown() override
    {
        if (opt_tty_file)
            fclose(opt_tty_file);  // the answers of the test
        opt_tty_file = nullptr;
        verbose_stream = saved_verbose;
        if (prompts)
            fclose(prompts);
        EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
        beneath_reset();
    }
    // The terminal's answers come through a pipe.
    void answers(const std::string &text)
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        ASSERT_EQ(write(fds[1], text.data(), text.size()), (ssize_t)text.size());
        close(fds[1]);
        opt_tty_file = fdopen(fds[0], "r");
    }
    std::string prompted()
    {
        fflush(prompts);
        rewind(prompts);
        std::string text;
        int c;
        while ((c = fgetc(prompts)) != EOF)
            text += (char)c;
        return text;
    }
    // remove_before_extract at the name's place beneath the current
    // directory, with standard error captured.
    bool remove(const char *name, bool asked, std::string *err)
    {
        testing::internal::CaptureStderr();
        bool result = remove_by_name(name, asked);
        *err = testing::internal::GetCapturedStderr();
        return result;
    }
    void tree()
    {
        harness::write_file("t/a/b/f", "x");
        harness::write_file("t/g", "y");
        harness::make_symlink("/", "t/a/link");
    }
};

TEST_F(Removal, RefusedWithoutLeaveOrAnswer)
{
    harness::write_file("f", "x");
    std::string err;
    EXPECT_FALSE(remove("f", false, &err));
    EXPECT_EQ(err, "prog: File 'f' not removed.\n");
    EXPECT_TRUE(exists("f"));
    EXPECT_EQ(prompted(), "");  // nobody was asked
}

TEST_F(Removal, WithoutPromptEachKindOfObject)
{
    opt_no_remove_prompt = 1;
    harness::write_file("f", "x");
    harness::make_dir("empty");
    harness::make_symlink("empty", "link");
    harness::make_fifo("fifo");
    std::string err;
    for (const char *name : {"f", "empty", "link", "fifo"}) {
        EXPECT_TRUE(remove(name, false, &err)) << name;
        EXPECT_EQ(err, "") << name;
        EXPECT_FALSE(exists(name)) << name;
    }
    EXPECT_FALSE(remove("missing", false, &err));
    EXPECT_EQ(err, "prog: No such file or directory. File 'missing' not removed.\n");
}

TEST_F(Removal, NonemptyDirectoryOnlyRecursively)
{
    opt_no_remove_prompt = 1;
    tree();
    std::string err;
    EXPECT_FALSE(remove("t", false, &err));
    EXPECT_EQ(err, "prog: Directory not empty. Nonempty directory 't' not removed.\n");
    EXPECT_TRUE(exists("t/a/b/f"));

    opt_recursive_unlink = 1;
    EXPECT_TRUE(remove("t", false, &err));
    EXPECT_EQ(err, "");
    EXPECT_FALSE(exists("t"));
    EXPECT_TRUE(exists("/"));  // the link inside went, not what it led to
}

TEST_F(Removal, InteractiveAnswers)
{
    opt_interactive = 1;
    struct row {
        const char *answer;
        bool removes;
    } rows[] = {{"y\n", true}, {"Yes please\n", true}, {"n\n", false}, {"\n", false}, {"", false}};
    for (const row &r : rows) {
        harness::write_file("f", "x");
        answers(r.answer);
        std::string err;
        EXPECT_EQ(remove("f", false, &err), r.removes) << r.answer;
        EXPECT_EQ(exists("f"), !r.removes) << r.answer;
        EXPECT_EQ(err, r.removes ? "" : "prog: File 'f' not removed.\n") << r.answer;
        fclose(opt_tty_file);
        opt_tty_file = nullptr;
    }
    std::string expected;
    for (size_t i = 0; i < std::size(rows); i++)
        expected += "remove 'f' ? Y(es)/N(o) :";
    EXPECT_EQ(prompted(), expected);
}

TEST_F(Removal, ConfirmedRecursiveRemovalAsksOnce)
{
    opt_ask_remove = 1;
    tree();
    harness::write_file("other", "z");
    answers("y\ny\nn\n");
    std::string err;
    EXPECT_TRUE(remove("t", false, &err));
    EXPECT_FALSE(exists("t"));
    EXPECT_EQ(prompted(), "remove 't' ? Y(es)/N(o) :Recursive remove nonempty 't' ? Y(es)/N(o) :");
    // The switches are back: the next object is asked about again.
    EXPECT_EQ(opt_no_remove_prompt, 0);
    EXPECT_EQ(opt_recursive_unlink, 0);
    EXPECT_FALSE(remove("other", false, &err));
    EXPECT_TRUE(exists("other"));
}

TEST_F(Removal, RecursiveRemovalDeclined)
{
    opt_interactive = 1;
    tree();
    answers("y\nn\n");
    std::string err;
    EXPECT_FALSE(remove("t", false, &err));
    EXPECT_EQ(err, "prog: Directory not empty. Nonempty directory 't' not removed.\n");
    EXPECT_TRUE(exists("t/g"));
}

TEST_F(Removal, UsersOwnRequest)
{
    opt_unlink_first = 1;
    harness::write_file("f", "x");
    std::string err;
    // Only what the user asked for: a creation's retry does not remove.
    EXPECT_FALSE(remove("f", false, &err));
    EXPECT_EQ(err, "");
    EXPECT_TRUE(exists("f"));
    EXPECT_TRUE(remove("f", true, &err));
    EXPECT_EQ(err, "");
    EXPECT_FALSE(exists("f"));
    // Nothing there: nothing to do, nothing said.
    EXPECT_FALSE(remove("f", true, &err));
    EXPECT_EQ(err, "");
    EXPECT_EQ(prompted(), "");
}

// Removal walks through directory descriptors: a tree deeper than the
// longest path the host takes goes whole.
TEST_F(Removal, TreeDeeperThanTheLongestPathGoesWhole)
{
    opt_no_remove_prompt = 1;
    opt_recursive_unlink = 1;
    std::string part(200, 'd');
    harness::make_dir("deep");
    ASSERT_EQ(chdir("deep"), 0);
    for (int levels = 0; levels < 22; levels++) {
        ASSERT_EQ(mkdir(part.c_str(), 0755), 0);
        ASSERT_EQ(chdir(part.c_str()), 0);
    }
    harness::write_file("f", "x");
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    std::string err;
    EXPECT_TRUE(remove("deep", false, &err));
    EXPECT_EQ(err, "");
    EXPECT_FALSE(exists("deep"));
}

// An entry that cannot go is reported alone; the others go, and the
// directories that hold it stay. Run as a user without special rights (root
// ignores the missing write permission).
int remove_with_read_only_part()
{
    opt_no_remove_prompt = 1;
    opt_recursive_unlink = 1;
    harness::write_file("t/a/b/f", "x");
    harness::write_file("t/a/b2/g", "y");
    harness::write_file("t/h", "z");
    if (chmod("t/a/b", 0555) != 0)
        return 11;
    bool removed = remove_by_name("t", false);
    fflush(stderr);
    if (removed)
        return 12;
    if (!exists("t/a/b/f") || exists("t/a/b2") || exists("t/h"))
        return 13;
    return 0;
}

TEST_F(Removal, EntryThatCannotGoIsReportedOnce)
{
    ASSERT_EQ(chmod(dir.path.c_str(), 0777), 0);
    testing::internal::CaptureStderr();
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(10);
        _exit(remove_with_read_only_part());
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(err, "prog: Permission denied. File 't/a/b/f' not removed.\n");
    chmod("t/a/b", 0755);
}

// A directory swapped for a link between the question and the recursive
// removal is never entered: the removal stops, what the link leads to stays.
TEST_F(Removal, DirectorySwappedForALinkIsNotEntered)
{
    opt_ask_remove = 1;
    tree();
    harness::temp_dir outside;
    harness::write_file(outside / "keep", "k");
    int question[2], answer[2];
    ASSERT_EQ(pipe(question), 0);
    ASSERT_EQ(pipe(answer), 0);
    ASSERT_EQ(write(answer[1], "y\n", 2), 2);  // the first question: remove 't'
    opt_tty_file = fdopen(answer[0], "r");
    fclose(prompts);
    prompts = nullptr;
    verbose_stream = fdopen(question[1], "w");
    // The second question comes after the first removal failed and before the
    // tree is opened: the swap happens there, then the answer is given.
    std::string seen;
    std::thread swapper([&] {
        char c;
        const std::string prompt = "Y(es)/N(o) :";
        while (seen.find(prompt) == seen.rfind(prompt) && read(question[0], &c, 1) == 1)
            seen += c;
        EXPECT_EQ(rename("t", "t-moved"), 0);
        EXPECT_EQ(symlink(outside.path.c_str(), "t"), 0);
        EXPECT_EQ(write(answer[1], "y\n", 2), 2);
        close(answer[1]);
    });
    std::string err;
    bool removed = remove("t", false, &err);
    fclose(verbose_stream);  // ends the reader even when no second question came
    swapper.join();
    close(question[0]);
    EXPECT_EQ(seen, "remove 't' ? Y(es)/N(o) :Recursive remove nonempty 't' ? Y(es)/N(o) :");
    EXPECT_FALSE(removed);
    struct stat st;
    ASSERT_EQ(lstat("t", &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(harness::read_file(outside / "keep"), "k");
    EXPECT_TRUE(exists("t-moved/a/b/f"));
}

}  // namespace
