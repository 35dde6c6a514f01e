// Removal before extraction: never silent unless allowed, prompts answered
// from the terminal stream, nonempty directories only recursively.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/io/medium.h"
#include "engine/ops/remove.h"
#include "engine/state/options.h"
#include "support/diag.h"
#include "tests/harness/harness.h"

using harness::exists;

namespace {

class Removal : public testing::Test {
  protected:
    harness::temp_dir dir;
    std::string saved_cwd;
    int *options[6] = {&opt_no_remove_prompt, &opt_recursive_unlink, &opt_interactive,
                       &opt_ask_remove,       &opt_unlink_first,     nullptr};
    int saved[6] = {};
    FILE *saved_tty = opt_tty_file, *saved_verbose = verbose_stream;
    FILE *prompts = nullptr;

    void SetUp() override
    {
        assign_program_name("prog");
        char *cwd = getcwd(nullptr, 0);
        saved_cwd = cwd;
        free(cwd);
        ASSERT_EQ(chdir(dir.path.c_str()), 0);
        for (int i = 0; options[i]; i++) {
            saved[i] = *options[i];
            *options[i] = 0;
        }
        prompts = tmpfile();
        verbose_stream = prompts;
        opt_tty_file = nullptr;
    }
    void TearDown() override
    {
        for (int i = 0; options[i]; i++)
            *options[i] = saved[i];
        if (opt_tty_file)
            fclose(opt_tty_file);
        opt_tty_file = saved_tty;
        verbose_stream = saved_verbose;
        fclose(prompts);
        EXPECT_EQ(chdir(saved_cwd.c_str()), 0);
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
    // remove_before_extract with standard error captured.
    bool remove(const char *name, bool asked, std::string *err)
    {
        testing::internal::CaptureStderr();
        bool result = remove_before_extract(name, asked);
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

// A directory whose deepest entry lies past the longest path the host takes:
// that entry alone is reported, the walk ends, and its directories stay.
TEST_F(Removal, EntryThatCannotGoIsReportedOnce)
{
    opt_no_remove_prompt = 1;
    opt_recursive_unlink = 1;
    std::string part(200, 'd');
    harness::make_dir("deep");
    ASSERT_EQ(chdir("deep"), 0);
    int levels = 0;
    for (; levels < 22; levels++) {
        ASSERT_EQ(mkdir(part.c_str(), 0755), 0);
        ASSERT_EQ(chdir(part.c_str()), 0);
    }
    harness::write_file("f", "x");
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    std::string err;
    EXPECT_FALSE(remove("deep", false, &err));
    EXPECT_NE(err.find("File name too long"), std::string::npos) << err;
    EXPECT_EQ(err.find("not removed"), err.rfind("not removed")) << err;  // one report
    EXPECT_TRUE(exists("deep"));
    // Leave a tree the temporary directory can remove.
    ASSERT_EQ(chdir("deep"), 0);
    for (int i = 0; i < levels - 1; i++)
        ASSERT_EQ(chdir(part.c_str()), 0);
    harness::remove_tree(part);
    EXPECT_EQ(chdir(dir.path.c_str()), 0);
}

TEST_F(Removal, GenerationGrowsOnlyOnRemoval)
{
    opt_no_remove_prompt = 1;
    harness::write_file("f", "x");
    uint64_t before = removal_generation;
    std::string err;
    EXPECT_FALSE(remove("missing", false, &err));
    EXPECT_EQ(removal_generation, before);
    EXPECT_TRUE(remove("f", false, &err));
    EXPECT_GT(removal_generation, before);
}

}  // namespace
