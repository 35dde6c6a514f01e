// Name substitutions (expressions, flags, "&" and "\", overflows, the walk
// after an empty match) and the rename prompts (through a pipe and through a
// pseudo-terminal).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "engine/format/fileinfo.h"
#include "engine/fs/beneath.h"
#include "engine/io/listline.h"
#include "engine/io/medium.h"
#include "engine/ops/extract.h"
#include "engine/ops/subst.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "tests/harness/harness.h"

namespace {

struct Subst : ::testing::Test {
    FILE *saved_verbose_stream = verbose_stream;
    void SetUp() override
    {
        assign_program_name("prog");
        reset_substitutions();
    }
    void TearDown() override
    {
        reset_substitutions();
        verbose_stream = saved_verbose_stream;
    }
};

// The expression applied to name: the new name, or "<none>".
std::string substitute(const char *expr, const std::string &name)
{
    reset_substitutions();
    int flag = 0;
    add_subst_pattern(expr, &flag);
    EXPECT_EQ(flag, 1);
    char *r = subst_one(name.c_str(), (int)name.size(), 0);
    return r ? std::string(r) : "<none>";
}

}  // namespace

TEST_F(Subst, ExpressionsAndFlags)
{
    struct row {
        const char *expr, *name, *result;
    } rows[] = {
        {"/a/b/", "banana", "bbnana"},
        {"/a/b/g", "banana", "bbnbnb"},
        {",a,b,g", "banana", "bbnbnb"},  // any delimiter
        {"/a/[&]/g", "banana", "b[a]n[a]n[a]"},
        {"/?/&&/g", "ab", "aabb"},
        {"/a/\\&/", "banana", "b&nana"},
        {"/b/\\\\/", "abc", "a\\c"},
        {"/b/x\\/", "abc", "axc"},             // a final "\" writes nothing
        {"/an/&&/g", "banana", "banananana"},  // inserted text is not matched again
        {"/a*b/X/", "xaxbyb", "xX"},           // the longest match at the first place
        {"/b!ab*c/X/", "xabbc", "xX"},         // the leftmost place, though a later one matches first
        {"/c!abcd/X/", "abce", "abXe"},        // a start alive past a match further right, then dead
        {"/c!abcd/X/", "abcd", "X"},           // ... or matching: the leftmost wins
        {"/{x!y}z/Q/g", "xzyzz", "QQz"},
        {"/^a/X/g", "aaa", "Xaa"},
        {"/a$/X/", "aba", "abX"},
        {"/*//", "abc", ""},     // an empty new text over the whole name
        {"/b/X", "abc", "aXc"},  // missing delimiters end the parts
        {"/b", "abc", "ac"},
        {"/x/y/", "abc", "<none>"},
        {"/a/b/", "", "<none>"},
        // an old text that can match nothing: one step on after each empty match
        {"/%/-/g", "abc", "-a-b-c"},
        {"/%/-/", "abc", "-abc"},
        {"/#x/-/g", "axb", "-a--b"},
        {"/#x/&/g", "xx", "xx"},
    };
    for (const row &r : rows)
        EXPECT_EQ(substitute(r.expr, r.name), r.result) << r.expr << " on " << r.name;
}

// A result may be one byte shorter than the host's bound (a rename answer
// may reach it). An overflow is told to the caller, which says it.
TEST_F(Subst, ResultsLongerThanTheirBufferOverflowToTheEmptyName)
{
    std::string name(4070, 'a');
    struct row {
        std::string expr;
        const char *message;  // null: no overflow
        size_t length;
    } rows[] = {
        {"/^a/" + std::string(25, 'b') + "/", nullptr, 4094},
        {"/^a/" + std::string(26, 'b') + "/", "Substitution path overflow.", 0},
        {"/^a/&" + std::string(24, 'b') + "/", nullptr, 4094},
        {"/^a/&" + std::string(25, 'b') + "/", "& Substitution path overflow.", 0},
        {"/a/aa/g", "Substitution path overflow.", 0},
        {"/a/&&/g", "& Substitution path overflow.", 0},
    };
    for (const row &r : rows) {
        reset_substitutions();
        add_subst_pattern(r.expr.c_str(), nullptr);
        const char *overflowed = nullptr;
        testing::internal::CaptureStderr();
        char *out = subst_one(name.c_str(), (int)name.size(), 0, &overflowed);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << r.expr;
        ASSERT_NE(out, nullptr) << r.expr;
        EXPECT_EQ(strlen(out), r.length) << r.expr;
        EXPECT_STREQ(overflowed, r.message) << r.expr;
    }
}

// A member whose name, or whose hard link's target, would pass the bound is
// left out: a problem said with the name as stored and counted; its name is
// empty, so that no step takes it.
TEST_F(Subst, OverflowLeavesTheMemberOutAsAProblem)
{
    std::string stored = "d/" + std::string(3000, 'a');
    std::string target = "d/" + std::string(3000, 'b');
    std::string in_range = "d/f";
    struct row {
        const char *expr;
        std::string name, lname;
        int xftype;
        const char *message;
    } rows[] = {
        {",a,aa,g", stored, "", XFT_REGULAR, "Substitution path overflow."},
        {",a,&&,g", stored, "", XFT_REGULAR, "& Substitution path overflow."},
        {",b,bb,g", in_range, target, XFT_HARDLINK, "Substitution path overflow."},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.expr);
        reset_substitutions();
        problem_counters = problem_counter_set{};
        add_subst_pattern(r.expr, &opt_subst);
        std::string name = r.name, lname = r.lname;
        file_info info{};
        info.f_name = name.data();
        info.f_lname = lname.data();
        info.f_xftype = r.xftype;
        testing::internal::CaptureStderr();
        EXPECT_EQ(apply_substitutions(&info), SUBST_OVERFLOW);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: " + r.name + ": " + r.message + "\n");
        EXPECT_STREQ(info.f_name, "");
        EXPECT_EQ(info.f_namelen, 0u);
        EXPECT_EQ(problem_counters.name_too_long, 1);
    }
}

TEST_F(Subst, FirstMatchingExpressionRenamesTheRecord)
{
    add_subst_pattern("/x/1/", &opt_subst);
    add_subst_pattern("/n/2/p", &opt_subst);
    add_subst_pattern("/a/3/", &opt_subst);
    EXPECT_EQ(opt_subst, 1);
    char name[] = "banana";
    file_info info{};
    info.f_name = name;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(apply_substitutions(&info));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "banana >> ba2ana\n");
    EXPECT_STREQ(info.f_name, "ba2ana");
    EXPECT_EQ(info.f_name, new_name_buf);
    EXPECT_EQ(info.f_namelen, 6u);

    char other[] = "qq";
    info.f_name = other;
    EXPECT_FALSE(apply_substitutions(&info));
    EXPECT_EQ(info.f_name, other);
    EXPECT_EQ(info.f_namelen, 2u);
}

TEST_F(Subst, AHardLinkFollowsTheMemberItNames)
{
    add_subst_pattern(",^u/,v/,p", &opt_subst);
    char name[] = "u/plain", target[] = "u/hard";
    file_info info{};
    info.f_name = name;
    info.f_lname = target;
    info.f_xftype = XFT_HARDLINK;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(apply_substitutions(&info));
    // Only the member's own name is printed.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "u/plain >> v/plain\n");
    EXPECT_STREQ(info.f_name, "v/plain");
    EXPECT_STREQ(info.f_lname, "v/hard");
    EXPECT_EQ(info.f_lnamelen, 6u);
    EXPECT_STREQ(target, "u/hard");  // the buffer read from the archive is left alone

    // A symbolic link's target is a path of the file system: it stays.
    char sym_target[] = "u/hard";
    info.f_name = name;
    info.f_lname = sym_target;
    info.f_xftype = XFT_SYMLINK;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(apply_substitutions(&info));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(info.f_lname, sym_target);
    EXPECT_STREQ(sym_target, "u/hard");
}

TEST_F(Subst, ANameAlreadyInTheResultBufferIsSubstitutedWhole)
{
    add_subst_pattern("/a/[&]/g", nullptr);
    strcpy(new_name_buf, "banana");
    file_info info{};
    info.f_name = new_name_buf;
    EXPECT_TRUE(apply_substitutions(&info));
    EXPECT_STREQ(info.f_name, "b[a]n[a]n[a]");
    EXPECT_EQ(info.f_namelen, 12u);
}

TEST_F(Subst, BadExpressionsEndTheRun)
{
    EXPECT_EXIT(add_subst_pattern("/a/b/gx", nullptr), testing::ExitedWithCode(255),
                "^prog: Bad substitute option 'x'.\n$");
    EXPECT_EXIT(add_subst_pattern("/{a/b/", nullptr), testing::ExitedWithCode(255),
                "^prog: Bad pattern: '\\{a'.\n$");
    EXPECT_EXIT(add_subst_pattern("//b/", nullptr), testing::ExitedWithCode(255),
                "^prog: Bad pattern: ''.\n$");
    EXPECT_EXIT(add_subst_pattern("", nullptr), testing::ExitedWithCode(255), "^prog: Bad pattern: ''.\n$");
    auto too_many = [] {
        for (int i = 0; i <= MAX_SUBSTS; i++)
            add_subst_pattern("/a/b/", nullptr);
    };
    EXPECT_EXIT(too_many(), testing::ExitedWithCode(255),
                "^prog: Too many substitute patterns \\(max is 100\\).\n$");
}

TEST_F(Subst, DebugShowsTheParts)
{
    opt_debug = 1;
    testing::internal::CaptureStderr();
    add_subst_pattern("/a/b/g", nullptr);
    add_subst_pattern("|x|&y", nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Add subst pattern: '/a/b/g'\n  'a'b'(1,1) opts 'g' simpleto: 1\n"
              "Add subst pattern: '|x|&y'\n  'x'&y'(1,2) opts '(NULL POINTER)' simpleto: 0\n");
}

// ---- Rename prompts ----------------------------------------------------------

namespace {

// A stream that reads the given bytes and then ends.
FILE *answers(const std::string &text)
{
    int fds[2];
    if (pipe(fds) != 0)
        return nullptr;
    if (write(fds[1], text.data(), text.size()) != (ssize_t)text.size())
        return nullptr;
    close(fds[1]);
    return fdopen(fds[0], "r");
}

std::string contents(FILE *f)
{
    fflush(f);
    rewind(f);
    std::string s;
    int c;
    while ((c = fgetc(f)) != EOF)
        s += (char)c;
    return s;
}

const char get_put[] = "get/put ? Y(es)/N(o)/C(hange name) :";

// The member asked about: a regular file "m" of 5 bytes, and its one-line
// report as interactive mode prints it.
const std::string line = "m 5 bytes, 1 tape blocks\n";
file_info member(char *name)
{
    file_info info{};
    info.f_name = name;
    info.f_namelen = (uint32_t)strlen(name);
    info.f_filetype = FTYPE_FILE;
    info.f_xftype = info.f_rxftype = XFT_REGULAR;
    info.f_mode = 0644;
    info.f_size = info.f_rsize = 5;
    return info;
}

// The member's listing line as list mode prints it.
std::string long_line()
{
    FILE *saved = verbose_stream;
    verbose_stream = tmpfile();
    opt_verbose = 1;
    char name[] = "m";
    file_info info = member(name);
    print_long_listing(&info);
    std::string text = contents(verbose_stream);
    fclose(verbose_stream);
    verbose_stream = saved;
    opt_verbose = 0;
    return text;
}

}  // namespace

// The prompts show the member with the listing lines; in extraction a file
// already at a typed name refuses it (keep-old files).
TEST_F(Subst, RenamePromptsThroughAPipe)
{
    harness::temp_dir dir;
    harness::write_file(dir / "x", "there\n");
    std::string long_form = long_line();
    ASSERT_NE(long_form, line);
    ASSERT_EQ(long_form.substr(long_form.size() - 3), " m\n");
    struct row {
        const char *what;
        std::function<void()> setup;
        std::string input;
        bool handled;
        const char *name;  // afterwards
        std::string shown;
    } rows[] = {
        {"yes", [] {}, "y\n", true, "m", line + get_put},
        {"upper-case word", [] {}, "Yes please\n", true, "m", line + get_put},
        {"no", [] {}, "n\n", false, "m", line + get_put},
        {"other letter", [] {}, "q\n", false, "m", line + get_put},
        {"empty answer", [] {}, "\n", false, "m", line + get_put},
        {"end of input", [] {}, "", false, "m", line + get_put},
        {"change, asked again after an empty line", [] {}, "c\n\nnew name\n", true, "new name",
         line + get_put + "Enter new name:Enter new name:"},
        {"change, then end of input", [] {}, "C\n", false, "m", line + get_put + "Enter new name:"},
        {"verbose shows the listing line", [] { opt_verbose = 1; }, "y\n", true, "m", long_form + get_put},
        {"show only", [] { opt_no_extract = 1; }, "y\n", false, "m", line},
        {"extraction: an existing file refuses the new name", [] { opt_extract = 1; }, "c\nx\n", false, "x",
         "x " + line + get_put + "Enter new name:"},
        {"extraction: a new name nothing holds", [] { opt_extract = 1; }, "c\ny\n", true, "y",
         "x " + line + get_put + "Enter new name:"},
        {"listing: no existing-file check", [] {}, "c\nx\n", true, "x", line + get_put + "Enter new name:"},
        {"pax: empty answer skips", [] { opt_interactive_rename = 1; }, "\n", false, "m", line + "m change?"},
        {"pax: end of input skips", [] { opt_interactive_rename = 1; }, "", false, "m", line + "m change?"},
        {"pax: a dot keeps the name", [] { opt_interactive_rename = 1; }, ".\n", true, "m",
         line + "m change?"},
        {"pax: a new name", [] { opt_interactive_rename = 1; }, "n2\n", true, "n2", line + "m change?"},
        {"pax: show only", [] { opt_interactive_rename = opt_no_extract = 1; }, "x\n", false, "m", line},
    };
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    beneath_reset();
    opt_keep_old_files = 1;
    opt_interactive = 1;
    testing::internal::CaptureStderr();
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        opt_verbose = opt_no_extract = opt_extract = opt_interactive_rename = 0;
        r.setup();
        opt_tty_file = answers(r.input);
        ASSERT_TRUE(opt_tty_file);
        verbose_stream = tmpfile();
        char name[] = "m";
        file_info info = member(name);
        // The extraction hands over its rules on existing files.
        EXPECT_EQ(ask_rename(nullptr, &info, opt_extract ? existing_file_refuses : nullptr), r.handled);
        EXPECT_STREQ(info.f_name, r.name);
        EXPECT_EQ(info.f_namelen, strlen(info.f_name));
        EXPECT_EQ(contents(verbose_stream), r.shown);
        fclose(verbose_stream);
        fclose(opt_tty_file);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: file 'x' exists.\n");
    EXPECT_EQ(chdir(cwd), 0);
    beneath_reset();
}

TEST_F(Subst, AnAnswerLeavesASubstitutedNameAlone)
{
    add_subst_pattern("/a/b/", nullptr);
    char name[] = "abc";
    file_info info{};
    info.f_name = name;
    ASSERT_TRUE(apply_substitutions(&info));
    opt_tty_file = answers("yes\n");
    verbose_stream = tmpfile();
    EXPECT_TRUE(ask_rename(nullptr, &info));
    EXPECT_STREQ(info.f_name, "bbc");
    fclose(verbose_stream);
    fclose(opt_tty_file);
}

TEST_F(Subst, NoTerminalSkipsTheMember)
{
    opt_tty_file = nullptr;
    verbose_stream = tmpfile();
    char name[] = "m";
    file_info info{};
    info.f_name = name;
    EXPECT_FALSE(ask_rename(nullptr, &info));
    fclose(verbose_stream);
}

// On a terminal the end of input (the end-of-file character) skips one member
// and the next prompt reads again.
TEST_F(Subst, RenamePromptsOnAPseudoTerminal)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        GTEST_SKIP() << "no pseudo-terminal can be made here";
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    opt_tty_file = fdopen(slave, "r");
    verbose_stream = tmpfile();
    struct step {
        const char *typed;
        bool handled;
        const char *name;
    } steps[] = {
        {"y\n", true, "m"}, {"\x04", false, "m"}, {"c\nrenamed\n", true, "renamed"}, {"n\n", false, "m"}};
    for (const step &s : steps) {
        ASSERT_EQ(write(master, s.typed, strlen(s.typed)), (ssize_t)strlen(s.typed));
        char name[] = "m";
        file_info info{};
        info.f_name = name;
        EXPECT_EQ(ask_rename(nullptr, &info), s.handled) << s.typed;
        EXPECT_STREQ(info.f_name, s.name) << s.typed;
    }
    fclose(verbose_stream);
    fclose(opt_tty_file);
    close(master);
}
