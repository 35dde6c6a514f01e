// Error-control file: classes silenced per name, bad files refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "engine/state/checkerr.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "tests/harness/harness.h"

using harness::temp_dir;
using harness::write_file;

namespace {

// Each test starts with the program name set, an empty list and zeroed counters. TearDown empties
// the list again so that no pattern carries over to other tests.
struct CheckErr : ::testing::Test {
    temp_dir dir;
    void SetUp() override
    {
        assign_program_name("prog");
        clear_error_control_list();
        problem_counters = {};
    }
    void TearDown() override { clear_error_control_list(); }
    // Every call overwrites the same file in the temporary directory.
    std::string file(const std::string &text)
    {
        std::string path = dir / "errctl";
        write_file(path, text);
        return path;
    }
    void load(const std::string &text) { ASSERT_EQ(read_error_control_file(file(text).c_str()), 0); }
};

struct hidden_case {
    int error_class;
    const char *name;
    bool hidden;
};

}  // namespace

TEST_F(CheckErr, ClassesSilencedPerName)
{
    // Each line holds keywords joined by '|', a blank or tab, then a pattern. Alternatives are
    // separated by '!' and grouped by braces, as the x and z/file rows show. A trailing blank
    // leaves an empty pattern.
    load("READ|WRITE\t*.tmp\n"
         "READLINK  link*\n"
         "OPEN x!{y!z}/*\n"
         "STAT a\n"
         "OPEN a\n"
         "SETTIME|SETMODE|SAMEFILE \n");
    // Lines add up, so "a" is hidden for both STAT and OPEN.
    const hidden_case cases[] = {
        {EC_READ, "x.tmp", true},
        {EC_WRITE, "dir/x.tmp", true},
        {EC_READ | EC_OPEN, "x.tmp", true},  // any shared class bit
        {EC_READ, "a.tmp.bak", false},       // the whole name must match
        {EC_OPEN, "x.tmp", false},           // other classes are not silenced
        {EC_READLINK, "link1", true},
        {EC_READ, "link1", false},  // READLINK is not READ
        {EC_OPEN, "x", true},
        {EC_OPEN, "z/file", true},
        {EC_OPEN, "w/file", false},
        {EC_STAT, "a", true},
        {EC_OPEN, "a", true},
        {EC_SHRINK, "a", false},
        {EC_SETTIME, "", true},  // an empty pattern hides only the empty name
        {EC_SETMODE, "", true},
        {EC_SETTIME, "a", false},
        {EC_SAMEFILE, " ", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_error_hidden(c.error_class, c.name), c.hidden) << c.error_class << " '" << c.name << "'";
}

TEST_F(CheckErr, EmptyListHidesNothingAndProtocolCounts)
{
    EXPECT_FALSE(is_error_hidden(EC_OPEN, "x"));
    load("OPEN|GROW *.log\n");
    // count_file_error returns false for a hidden error and counts nothing for it. A visible error
    // raises one counter: open for OPEN, size_changed for SHRINK and read_write for READLINK.
    EXPECT_FALSE(count_file_error(EC_OPEN, "a.log"));
    EXPECT_FALSE(count_file_error(EC_GROW, "a.log"));
    EXPECT_TRUE(count_file_error(EC_SHRINK, "a.log"));
    EXPECT_TRUE(count_file_error(EC_OPEN, "a.txt"));
    EXPECT_TRUE(count_file_error(EC_READLINK, "a.log"));
    EXPECT_EQ(problem_counters.open, 1);
    EXPECT_EQ(problem_counters.size_changed, 1);
    EXPECT_EQ(problem_counters.read_write, 1);
}

TEST_F(CheckErr, KeywordTable)
{
    int all = 0;
    // The table ends with a null keyword. Each keyword parses to its own bit, and no bit appears
    // in two rows.
    for (const errcheck_keyword *row = errcheck_keyword_table; row->keyword; row++) {
        EXPECT_EQ(parse_error_keywords(row->keyword), row->bit) << row->keyword;
        EXPECT_EQ(all & row->bit, 0) << row->keyword;
        all |= row->bit;
    }
    EXPECT_EQ(all, 0xff1fff);
    EXPECT_EQ(parse_error_keywords("STAT|SETXATTR|OPEN"), EC_STAT | EC_SETXATTR | EC_OPEN);
    // Parsing stops at the first blank.
    EXPECT_EQ(parse_error_keywords("READ rest"), EC_READ);
}

TEST_F(CheckErr, LongLineIsCut)
{
    // Lines hold at most 8191 characters; the rest is dropped.
    std::string kept(8191 - 5, 'a');
    load("OPEN " + kept + "bbbb\n");
    EXPECT_TRUE(is_error_hidden(EC_OPEN, kept.c_str()));
    EXPECT_FALSE(is_error_hidden(EC_OPEN, (kept + "bbbb").c_str()));
}

struct bad_file_case {
    const char *text;
    const char *message;
};

TEST_F(CheckErr, BadFilesEndTheProgram)
{
    // A malformed line exits with 255. A line with no pattern, a leading blank, a lowercase or
    // unknown keyword, an empty flag or unbalanced braces is refused; "READ||OPEN" reports
    // everything after the empty flag.
    const bad_file_case cases[] = {
        {"READ\n", "prog: Bad error configuration line 'READ'\\.\n"},
        {"\n", "prog: Bad error configuration line ''\\.\n"},
        {" READ x\n", "prog: Bad error configuration line ' READ x'\\.\n"},
        {"read x\n", "prog: Bad flag 'read'\n"},
        {"READ|WRTE x\n", "prog: Bad flag 'WRTE'\n"},
        {"READ| x\n", "prog: Bad flag ''\n"},
        {"READ||OPEN x\n", "prog: Bad flag '\\|OPEN'\n"},
        {"STATS x\n", "prog: Bad flag 'STATS'\n"},
        {"OPEN {a\n", "prog: Bad pattern: '\\{a'\\.\n"},
        {"OPEN a}b\n", "prog: Bad pattern: 'a}b'\\.\n"},
    };
    for (const auto &c : cases) {
        std::string path = file(c.text);
        EXPECT_EXIT(read_error_control_file(path.c_str()), ::testing::ExitedWithCode(255),
                    std::string("^") + c.message + "$")
            << c.text;
    }
    std::string missing = dir / "missing";
    // A missing file exits with its errno, here ENOENT.
    EXPECT_EXIT(read_error_control_file(missing.c_str()), ::testing::ExitedWithCode(ENOENT),
                "^prog: .*\\. Cannot open '.*missing'\\.\n$");
    // A directory opens but cannot be read: an error, not an empty list.
    EXPECT_EXIT(read_error_control_file(dir.path.c_str()), ::testing::ExitedWithCode(EISDIR),
                "^prog: .*\\. Error reading '.*'\\.\n$");
}
