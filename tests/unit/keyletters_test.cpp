// Key-letter bundles: which first arguments are bundles, how the letters
// become words, which letters move the arguments behind the bundle, and the
// two refusals. Cases that change the option state run in forked children.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/run/keyletters.h"
#include "engine/state/frontend.h"
#include "engine/state/options.h"
#include "tests/unit/read_util.h"

static void test_usage(int status)
{
    fputs("USAGE\n", stderr);
    exit(status);
}
static const command_line test_command_line = {"test",  "",      nullptr, nullptr, test_usage,
                                               nullptr, nullptr, nullptr, nullptr, nullptr};
static const bool test_command_line_set = (active_command_line = &test_command_line, true);

namespace {

// A tar-like command line (bundles may begin with one "-") and a cpio-like one.
const key_letter_rules tar_rules = {"ctxvfbkX0123", "fbX", "--", "Illegal option '%c'.\n"};
const key_letter_rules cpio_rules = {"iotvfbkX", "X", "-", "Illegal option '%c' for compat mode.\n"};

struct converted {
    std::vector<std::string> words;  // without the program name
    bool replaced = false;
};

converted convert(const key_letter_rules &rules, const std::string &program, std::vector<std::string> args)
{
    args.insert(args.begin(), program);
    rtest::words w(std::move(args));
    const std::vector<char *> &ptrs = w.ptrs;
    int argc = w.argc();
    char **argv = w.argv();
    convert_key_letters(&argc, &argv, rules);
    converted c;
    c.replaced = argv != ptrs.data();
    for (int i = 1; i < argc; i++)
        c.words.push_back(argv[i]);
    if (argv[argc] != nullptr || argv[0] != ptrs[0])
        c.words.push_back("<bad vector>");
    if (c.replaced) {  // the new vector and its letter words are the caller's
        for (int i = 1; i < argc; i++)
            if (std::find(ptrs.begin(), ptrs.end(), argv[i]) == ptrs.end())
                free(argv[i]);
        free(argv);
    }
    return c;
}

void expect_in_child(const std::function<bool()> &body, const std::string &what)
{
    EXPECT_EXIT(exit(body() ? 0 : 1), testing::ExitedWithCode(0), "") << what;
}

}  // namespace

TEST(KeyLetters, BundlesBecomeWordsWithTheirValues)
{
    using v = std::vector<std::string>;
    struct row {
        const key_letter_rules *rules;
        std::string program;
        v args;
        v words;
    } rows[] = {
        {&tar_rules, "tar", {"cvf", "a.tar", "dir"}, {"-c", "-v", "-f", "a.tar", "dir"}},
        {&tar_rules, "/usr/bin/tar", {"-cvf", "a.tar", "dir"}, {"-c", "-v", "-f", "a.tar", "dir"}},
        {&tar_rules, "tar", {"tbf", "20", "a"}, {"-t", "-b", "20", "-f", "a"}},
        {&tar_rules, "tar", {"tfb", "a", "20", "x"}, {"-t", "-f", "a", "-b", "20", "x"}},
        // k moves nothing here: its word takes whatever follows it
        {&tar_rules, "tar", {"tkf", "a", "b"}, {"-t", "-k", "-f", "a", "b"}},
        {&tar_rules, "tar", {"c-3v"}, {"-c", "-3", "-v"}},
        {&tar_rules, "tar", {"-"}, {}},
        {&tar_rules, "mytar2", {"tv"}, {"-t", "-v"}},  // a name containing "tar"
        {&tar_rules, "gtar", {"tv"}, {"-t", "-v"}},
        {&cpio_rules, "tar", {"itv"}, {"-i", "-t", "-v"}},
        {&cpio_rules, "tar", {"ovf", "x"}, {"-o", "-v", "-f", "x"}},  // f is a flag here
        {&cpio_rules, "tar", {"Xi", "x", "y"}, {"-X", "x", "-i", "y"}},
    };
    for (const row &r : rows) {
        converted c = convert(*r.rules, r.program, r.args);
        EXPECT_EQ(c.words, r.words) << r.program << " " << testing::PrintToString(r.args);
        EXPECT_TRUE(c.replaced);
    }
}

TEST(KeyLetters, WordsThatAreNoBundles)
{
    using v = std::vector<std::string>;
    struct row {
        const key_letter_rules *rules;
        std::string program;
        v args;
    } rows[] = {
        {&tar_rules, "tar", {"--cvf", "a"}},  // an option word
        {&tar_rules, "tar", {"bs=20", "t"}},  // holds "="
        {&tar_rules, "archiver", {"tv"}},     // not a tar name
        {&tar_rules, "tar", {}},              // nothing to convert
        {&cpio_rules, "tar", {"-itv"}},       // "-" begins an option word here
        {&cpio_rules, "/bin/cpio", {"itv"}},
    };
    for (const row &r : rows) {
        converted c = convert(*r.rules, r.program, r.args);
        EXPECT_FALSE(c.replaced) << r.program << " " << testing::PrintToString(r.args);
        EXPECT_EQ(c.words, r.args);
    }
}

TEST(KeyLetters, TarNamesAndTheArchiveFlag)
{
    struct row {
        std::string program;
        std::vector<std::string> args;
        int invoked_as_tar, compat_f;
    } rows[] = {
        {"tar", {"tf", "a"}, 1, 1},      {"/x/ustar", {"t"}, 1, 0},   {"pelkis", {}, 1, 0},
        {"welmot", {"--list"}, 1, 0},    {"gtar", {"tb", "1"}, 1, 0}, {"startar", {"tf", "a"}, 0, 1},
        {"archiver", {"tf", "a"}, 0, 0},
    };
    for (const row &r : rows)
        expect_in_child(
            [&] {
                convert(tar_rules, r.program, r.args);
                return opt_invoked_as_tar == r.invoked_as_tar && opt_compat_f == r.compat_f &&
                       is_tar_program_name(r.program.c_str()) == (r.invoked_as_tar == 1);
            },
            r.program);
    // f that moves no archive name leaves the flag alone.
    expect_in_child(
        [] {
            opt_compat_f = 0;
            convert(cpio_rules, "tar", {"ovf"});
            return opt_compat_f == 0;
        },
        "cpio f");
}

TEST(KeyLetters, Refusals)
{
    EXPECT_EXIT(convert(tar_rules, "tar", {"tqf", "a"}), testing::ExitedWithCode(255),
                ": Illegal option 'q'.\nUSAGE\n$");
    EXPECT_EXIT(convert(cpio_rules, "tar", {"iq"}), testing::ExitedWithCode(255),
                ": Illegal option 'q' for compat mode.\nUSAGE\n$");
    // Nothing left to move: fatal, without the usage text.
    EXPECT_EXIT(convert(tar_rules, "tar", {"cvf"}), testing::ExitedWithCode(255),
                ": Missing arg for '-f' option.\n$");
    EXPECT_EXIT(convert(tar_rules, "tar", {"tfb", "a"}), testing::ExitedWithCode(255),
                ": Missing arg for '-b' option.\n$");
}
