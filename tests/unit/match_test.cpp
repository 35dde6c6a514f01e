// Name selection: name arguments, patterns, the "-C" directory of each
// argument, the reports of unmatched entries, and the one selection call that
// listing and extraction make (with a name list as well).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/fs/chdir.h"
#include "engine/ops/match.h"
#include "engine/ops/namelist.h"
#include "engine/run/vesk.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/getargs.h"
#include "tests/harness/harness.h"
#include "tests/unit/read_util.h"

using harness::temp_dir;

namespace {

// Sets "prog" as the program name so that messages start with "prog: ". It clears the selection
// and the name list before and after each test, since both are global.
struct Match : ::testing::Test {
    void SetUp() override
    {
        assign_program_name("prog");
        reset_name_selection();
        free_name_list();
    }
    void TearDown() override
    {
        reset_name_selection();
        free_name_list();
    }
};

// Option settings of one case.
struct settings {
    bool pattern_args = false, exclude = false, invert = false, one = false, no_rec = false,
         keep_slash = false, extract = false, absolute = false;
    // Every row sets every selection option. opt_list and opt_diff are cleared so the extract flag
    // alone decides between listing and extraction behaviour.
    void apply() const
    {
        opt_list = opt_diff = 0;
        opt_extract = extract;
        opt_absolute_names = absolute;
        opt_args_keep_slash = keep_slash;
        opt_pattern_args = pattern_args;
        opt_patterns_exclude = exclude;
        opt_invert_match = invert;
        opt_one_match = one;
        opt_no_recursion = no_rec;
    }
};

// Selected members of names, as "name name ...", after loading the entries.
std::string select_all(const std::vector<const char *> &patterns, const std::vector<const char *> &args,
                       const std::vector<const char *> &names)
{
    // All entries must be added, and close_pattern_list called, before any member_selected. The
    // result joins the selected names with single blanks.
    for (const char *p : patterns)
        add_pattern_option(p, nullptr);
    for (const char *a : args)
        add_name_arg(a);
    close_pattern_list();
    std::string out;
    for (const char *n : names)
        if (member_selected(n))
            out += std::string(out.empty() ? "" : " ") + n;
    return out;
}

std::string unmatched_report()
{
    testing::internal::CaptureStderr();
    report_unmatched();
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST_F(Match, SelectionRules)
{
    struct row {
        const char *what;
        settings s;
        std::vector<const char *> patterns, args, names;
        const char *selected;
        std::vector<const char *> unmatched;  // entries reported
    } rows[] = {
        {"a plain argument selects itself and what lies below",
         {},
         {},
         {"dir"},
         {"dir", "dir/x/y", "dirx", "dir/", "di", "x/dir"},
         "dir dir/x/y dir/",
         {}},
        {"no recursion: the name itself only, also with its slash",
         {.no_rec = true},
         {},
         {"dir"},
         {"dir/x", "dir", "dir/"},
         "dir dir/",
         {}},
        {"a final slash selects what the argument without it selects",
         {},
         {},
         {"dir/", "e//", "gone/", "/"},
         {"dir", "dir/x", "dir/", "e/", "e/f", "dirx", "/"},
         "dir dir/x dir/ e/ e/f /",
         {"gone/"}},
        {"a final slash of a pattern argument as well",
         {.pattern_args = true},
         {},
         {"d?/"},
         {"dx", "dx/y"},
         "dx dx/y",
         {}},
        {"a final slash after a name ending in a backslash: a plain name has no escapes",
         {},
         {},
         {"e\\/"},
         {"e\\/", "e\\/f", "e\\"},
         "e\\/ e\\/f e\\",
         {}},
        {"a final slash after an escaped backslash of a pattern argument",
         {.pattern_args = true},
         {},
         {"e\\\\/"},
         {"e\\/", "e\\/f", "e\\"},
         "e\\/ e\\/f e\\",
         {}},
        {"cpio arguments keep their slash: the member with it alone",
         {.pattern_args = true, .keep_slash = true},
         {},
         {"dir/", "d*/"},
         {"dir", "dir/x", "dir/", "dy", "dy/"},
         "dir/ dy/",
         {}},
        {"an argument that selected members below it has matched",
         {},
         {},
         {"dir", "b"},
         {"dir/a", "dir/b", "c"},
         "dir/a dir/b",
         {"b"}},
        {"a directory stored with its slash counts as matched", {}, {}, {"d"}, {"d/", "d/x"}, "d/ d/x", {}},
        {"one-match mode takes the first equal member only",
         {.one = true},
         {},
         {"a"},
         {"a", "a", "a/b", "a/"},
         "a a/b",
         {}},
        {"inverted: what no argument matches",
         {.invert = true},
         {},
         {"a"},
         {"a", "a/b", "b", "ab"},
         "b ab",
         {}},
        {"pattern arguments and plain ones side by side",
         {.pattern_args = true},
         {},
         {"*.c", "x.h", "s?c"},
         {"y.c", "x.h", "x.hh", "src/a", "sxc/", "z.o"},
         "y.c x.h src/a sxc/",
         {}},
        {"a pattern ending before a slash selects below and has matched",
         {.pattern_args = true},
         {},
         {"a?"},
         {"ab/c", "abc"},
         "ab/c",
         {}},
        {"without pattern arguments a pattern text is a plain name",
         {},
         {},
         {"*.c"},
         {"x.c", "*.c"},
         "*.c",
         {}},
        {"exclude patterns with arguments",
         {.exclude = true},
         {"*.o", "*.tmp"},
         {"a", "b"},
         {"a/x.o", "a/x.c", "b", "c", "a/y.o"},
         "a/x.c b",
         {"*.tmp"}},
        {"exclude patterns alone never report",
         {.exclude = true},
         {"*.o", "q"},
         {},
         {"x.o", "x.c"},
         "x.c",
         {}},
        {"an exclude pattern covers a directory stored with its slash",
         {.exclude = true},
         {"tmp"},
         {},
         {"tmp/", "tmp", "tmpx"},
         "tmpx",
         {}},
        {"select patterns (no exclusion) keep what they match", {}, {"*.c"}, {}, {"x.c", "x.o"}, "x.c", {}},
        {"no entries select everything", {}, {}, {}, {"a", "b/c"}, "a b/c", {}},
        {"where extraction takes the members' leading slashes, the arguments lose theirs",
         {.extract = true},
         {},
         {"/abs/f", "//d/", "/gone"},
         {"abs/f", "d/x", "abs"},
         "abs/f d/x",
         {"/gone"}},
        {"and so do pattern arguments",
         {.pattern_args = true, .extract = true},
         {},
         {"/a*/f"},
         {"abs/f", "x/abs/f"},
         "abs/f",
         {}},
        {"absolute names kept: the arguments keep their slash",
         {.extract = true, .absolute = true},
         {},
         {"/abs/f"},
         {"abs/f", "/abs/f"},
         "/abs/f",
         {}},
        {"a listing keeps the leading slash of names and arguments",
         {},
         {},
         {"/abs/f"},
         {"abs/f", "/abs/f"},
         "/abs/f",
         {}},
    };
    // Resetting per row stops entries and their matched marks from carrying into the next row.
    for (row &r : rows) {
        SCOPED_TRACE(r.what);
        reset_name_selection();
        r.s.apply();
        EXPECT_EQ(select_all(r.patterns, r.args, r.names), r.selected);
        std::string expect;
        // Each entry that matched nothing should produce one "did not match" line, in the order
        // the entries were added.
        for (const char *w : r.unmatched)
            expect += std::string("prog: '") + w + "' did not match\n";
        EXPECT_EQ(unmatched_report(), expect);
    }
}

// The first argument that matches decides, and only it is marked used.
TEST_F(Match, ArgumentsAreTriedInOrder)
{
    opt_pattern_args = 1;
    add_name_arg("a*");
    add_name_arg("ab");
    close_pattern_list();
    // match_args returns the index of the first argument that matches. "ab" matches "a*" at 0, so
    // argument "ab" is never marked, and "zz" gives -1.
    EXPECT_EQ(match_args("ab", 2), 0);
    EXPECT_EQ(match_args("zz", 2), -1);
    EXPECT_EQ(unmatched_report(), "prog: 'ab' did not match\n");
}

// Only name arguments fail the run: an exclude pattern that never matched is
// said, not counted.
TEST_F(Match, OnlyUnmatchedNameArgumentsAreCounted)
{
    opt_patterns_exclude = 1;
    add_pattern_option("*.o", nullptr);
    add_name_arg("missing");
    add_name_arg("d");
    add_name_arg("gone");
    close_pattern_list();
    // Once name arguments exist, "other" lies under none of them. "d/x" lies under "d".
    EXPECT_FALSE(member_selected("other"));
    EXPECT_TRUE(member_selected("d/x"));
    EXPECT_EQ(unmatched_report(), "prog: '*.o' did not match\nprog: 'missing' did not match\n"
                                  "prog: 'gone' did not match\n");
    // Only the two name arguments "missing" and "gone" are counted. The exclude pattern is
    // reported but not counted.
    EXPECT_EQ(unmatched_name_args(), 2);
}

TEST_F(Match, NameListSelectsAndExcludePatternsStillReject)
{
    temp_dir dir;
    harness::write_file(dir / "list", "a\nx.o\nd\nsub/b\n");
    FILE *f = fopen((dir / "list").c_str(), "r");
    ASSERT_TRUE(f);
    // Setting opt_files_from makes selection use the list that build_name_list loaded.
    build_name_list(f, 1000);
    fclose(f);
    opt_files_from = "list";
    opt_patterns_exclude = 1;  // as the GNU tar command line sets it
    add_pattern_option("*.o", nullptr);
    close_pattern_list();
    std::string out;
    for (const char *n : {"a", "x.o", "b", "d/", "d/e", "sub/b", "sub"})
        if (member_selected(n))
            out += std::string(out.empty() ? "" : " ") + n;
    // "x.o" is in the list but the exclude pattern rejects it. "b" and "sub" are not list lines.
    // The line "d" selects "d/" but not "d/e".
    EXPECT_EQ(out, "a d/ sub/b");
    // Name-list lines are never reported as unmatched.
    EXPECT_EQ(unmatched_report(), "");
}

// The lines of a name list select as name arguments do: where extraction
// takes the members' leading slashes, the lines lose theirs.
TEST_F(Match, NameListLinesLoseTheirLeadingSlashWhereTheMembersDo)
{
    temp_dir dir;
    harness::write_file(dir / "list", "/abs/f\n//d\n/\nrel\n");
    // The list is loaded again in each pass, once for listing and once for extraction.
    for (int extract : {0, 1}) {
        SCOPED_TRACE(extract);
        opt_list = !extract;
        opt_extract = extract;
        opt_absolute_names = 0;
        FILE *f = fopen((dir / "list").c_str(), "r");
        ASSERT_TRUE(f);
        build_name_list(f, 1000);
        fclose(f);
        opt_files_from = "list";
        std::string out;
        for (const char *n : {"abs/f", "/abs/f", "d", "//d", "rel", "", "/"})
            if (member_selected(n))
                out += std::string(out.empty() ? "" : " ") + n;
        // In extraction, "/abs/f" selects "abs/f" and "//d" selects "d", while "/" selects
        // nothing. A listing matches the lines as written.
        EXPECT_EQ(out, extract ? "abs/f d rel" : "/abs/f //d rel /");
    }
}

TEST_F(Match, TooManyEntriesAndBadPatternsEndTheRun)
{
    // The first patterns texts are added as pattern options and the rest as name arguments.
    auto fill = [](int patterns, int args) {
        static std::vector<std::string> texts;
        texts.reserve(1000);  // entries keep pointers to the texts
        for (int i = 0; i < patterns + args; i++)
            texts.push_back("n" + std::to_string(i));
        for (int i = 0; i < patterns; i++)
            add_pattern_option(texts[i].c_str(), nullptr);
        for (int i = patterns; i < patterns + args; i++)
            add_name_arg(texts[i].c_str());
    };
    // The limit of 100 covers patterns and arguments together: 101 patterns, 40 plus 61, and 101
    // arguments all end the run with 255. Each EXPECT_EXIT runs fill in a child, so the parent
    // adds entries only at fill(40, 60).
    EXPECT_EXIT(fill(101, 0), testing::ExitedWithCode(255), "^prog: Too many patterns \\(max is 100\\).\n$");
    EXPECT_EXIT(fill(40, 61), testing::ExitedWithCode(255), "^prog: Too many patterns \\(max is 100\\).\n$");
    EXPECT_EXIT(fill(0, 101), testing::ExitedWithCode(255), "^prog: Too many patterns \\(max is 100\\).\n$");
    fill(40, 60);  // exactly 100 is still fine
    reset_name_selection();
    // A lone "{" makes a bad pattern option. With pattern arguments on, "a!" is rejected as an
    // argument too.
    EXPECT_EXIT(add_pattern_option("{a", nullptr), testing::ExitedWithCode(255),
                "^prog: Bad pattern: '\\{a'.\n$");
    opt_pattern_args = 1;
    EXPECT_EXIT(add_name_arg("a!"), testing::ExitedWithCode(255), "^prog: Bad pattern: 'a!'.\n$");
}

TEST_F(Match, DebugDumpShowsEachEntryWithItsDirectory)
{
    opt_debug = 1;
    add_pattern_option("*.o", nullptr);
    current_dir_arg = "d1";
    add_name_arg("f1");
    testing::internal::CaptureStderr();
    close_pattern_list();
    // The pattern has no directory and prints as NULL POINTER, while the argument keeps d1 from
    // current_dir_arg. The dump is expected twice in the captured text.
    std::string once = "npat: 1 narg: 2\npat *.o dir (NULL POINTER)\narg f1 dir d1\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), once + once);
}

TEST(MatchText, PlainStringsAndLastComponents)
{
    for (const char *plain : {"abc", "a/b.c", "", "x-y_z~", "(a)"})
        EXPECT_TRUE(is_plain_string(plain)) << plain;
    for (const char *p : {"!", "#", "$", "%", "*", "?", "[", "\\", "]", "^", "{", "}", "a*b"})
        EXPECT_FALSE(is_plain_string(p)) << p;
    struct {
        const char *path, *last;
    } rows[] = {{"a/b/c", "c"}, {"c", "c"}, {"a/", ""}, {"/x", "x"}, {"", ""}};
    // The last component is what follows the last slash, so it is empty for a trailing slash or an
    // empty path.
    for (auto &r : rows)
        EXPECT_STREQ(last_path_component(r.path), r.last) << r.path;
}

// ---- "-C" directories: each case runs in a child, since it changes directory.

namespace {

// This is the option table that load_name_selection parses the case's words with.
const char walk_table[] = COMMON_OPTION_ENTRIES ",c,t,x,d,f&,T*,v+,?";

using rtest::words;

// The main flow up to the operation: the names loaded, and for an extraction
// the last "-C" directory entered once.
void load_arguments(words &w, const char *directory, bool enter)
{
    opt_option_table = walk_table;
    opt_directory = directory;
    // A true return means a name list was read. In that case the function returns without entering
    // the -C directory itself.
    bool list_file_read = load_name_selection(w.argc(), w.argv());
    if (!enter || list_file_read)
        return;
    // Extraction enters the last -C directory once and records it as the current directory
    // argument.
    current_dir_arg = opt_directory;
    if (opt_directory)
        dochdir(opt_directory, true);
}

// Last component of the working directory.
std::string cwd_name()
{
    char buf[PATH_MAX];
    // "?" stands for a working directory that getcwd could not report.
    if (!getcwd(buf, sizeof buf))
        return "?";
    return last_path_component(buf);
}

}  // namespace

namespace {

struct dir_case {
    const char *what;
    std::vector<std::string> args;
    const char *directory;  // the last -C, as the parse leaves it
    bool list;
    const char *trail;  // "member>directory ..." in order
};

// The members of c.trail selected one after the other, each with the
// directory it left the process in; true when that is c.trail.
bool run_dir_case(const dir_case &c, const std::string &top)
{
    // Each case starts in the top directory.
    if (chdir(top.c_str()) != 0)
        return false;
    opt_extract = !c.list;
    // Only extraction saves the initial directory. A listing has none and never changes directory.
    initial_dir = c.list ? nullptr : save_initial_dir();
    // The value after "-T" is put in opt_files_from before the parse, as the main flow has it.
    for (size_t i = 0; i + 1 < c.args.size(); i++)
        if (c.args[i] == "-T")
            opt_files_from = c.args[i + 1].c_str();
    words w(c.args);
    load_arguments(w, c.directory, !c.list);
    std::string trail, names = c.trail;
    // Each "member>directory" pair is checked in turn. For "f1/a>d1", "f1/a" must be selected, and
    // the process must then be in d1.
    for (size_t at = 0; at < names.size();) {
        size_t gt = names.find('>', at);
        size_t sp = names.find(' ', at);
        std::string member = names.substr(at, gt - at);
        if (!member_selected(member.c_str()))
            return false;
        // A working directory whose last component matches the top directory's shows as "top".
        std::string here = cwd_name() == last_path_component(top.c_str()) ? "top" : cwd_name();
        trail += std::string(trail.empty() ? "" : " ") + member + ">" + here;
        at = sp == std::string::npos ? names.size() : sp + 1;
    }
    // A mismatch is printed to stderr so the child's output shows what was actually seen.
    if (trail != c.trail)
        fprintf(stderr, "got [%s]\n", trail.c_str());
    return trail == c.trail;
}

}  // namespace

TEST_F(Match, ExtractionEntersTheDirectoryOfTheMatchingArgument)
{
    temp_dir top;
    for (const char *d : {"d1", "d2", "d3"})
        harness::make_dir(top / d);
    harness::write_file(top / "list", "f1/a\nf2\n");  // opened before -C d1 is entered
    // In the second row, f0 carries no directory, so "f0/a" is selected in d3, where the load left
    // the process. "f1" then moves to d1, and "f0" again stays in d1.
    const dir_case rows[] = {
        {"each argument in its own directory",
         {"-x", "-C", "d1", "f1", "-C", "d2", "f2"},
         "d2",
         false,
         "f1/a>d1 f2/b>d2 f1>d1 f2>d2"},
        {"an argument before the first -C carries none",
         {"-x", "f0", "-C", "d1", "f1", "-C", "d3"},
         "d3",
         false,
         "f0/a>d3 f1>d1 f0>d1"},
        {"two -C in a row: the second is in force", {"-x", "-C", "d1", "-C", "d2", "f"}, "d2", false, "f>d2"},
        {"a name list: its -C directory entered once",
         {"-x", "-T", "list", "-C", "d1", "ignored"},
         "d1",
         false,
         "f1/a>d1 f2>d1"},
        {"a listing never changes directory",
         {"-t", "-C", "d1", "f1", "-C", "d2", "f2"},
         "d2",
         true,
         "f1>top f2>top"},
    };
    // Each case runs in a child through EXPECT_EXIT, because it changes the working directory and
    // global state. Exit code 0 means the trail matched.
    for (const dir_case &c : rows)
        EXPECT_EXIT(exit(run_dir_case(c, top.path) ? 0 : 1), testing::ExitedWithCode(0), "") << c.what;
}

TEST_F(Match, ADirectoryThatCannotBeEnteredEndsTheRunWithItsErrorNumber)
{
    temp_dir top;
    harness::make_dir(top / "d1");
    // The load enters d1. Selecting "f" needs "gone", which does not exist, so the run must end
    // with ENOENT as its exit status and the "Cannot change directory" message.
    auto body = [&] {
        // Exit code 3 keeps a failed start apart from both success and ENOENT.
        if (chdir(top.path.c_str()) != 0)
            exit(3);
        opt_extract = 1;
        initial_dir = save_initial_dir();
        words w({"-x", "-C", "gone", "f", "-C", "d1", "g"});
        load_arguments(w, "d1", true);
        member_selected("f");
        exit(0);
    };
    EXPECT_EXIT(body(), testing::ExitedWithCode(ENOENT), "Cannot change directory to 'gone'.");
}
