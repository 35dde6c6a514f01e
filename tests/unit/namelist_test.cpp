// The name list file: one name a line, exact lookups through hash buckets,
// long names refused, "-" for standard input, read errors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "engine/ops/namelist.h"
#include "engine/run/vesk.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "support/diag.h"
#include "tests/harness/harness.h"

using harness::temp_dir;

namespace {

struct NameList : ::testing::Test {
    temp_dir dir;
    void SetUp() override { assign_program_name("prog"); }
    void TearDown() override { free_name_list(); }
    // Builds the list from text; returns what was printed on standard error.
    std::string build(const std::string &text, int buckets = 1000)
    {
        harness::write_file(dir / "list", text);
        FILE *f = fopen((dir / "list").c_str(), "r");
        EXPECT_TRUE(f);
        testing::internal::CaptureStderr();
        build_name_list(f, buckets);
        std::string err = testing::internal::GetCapturedStderr();
        fclose(f);
        return err;
    }
};

}  // namespace

TEST(NameListHash, ShiftsEachByteByItsPositionModEight)
{
    EXPECT_EQ(name_list_hash("abc", 3, 1000), 297u);
    EXPECT_EQ(name_list_hash("abc", 3, 100), 97u);
    EXPECT_EQ(name_list_hash("", 0, 1000), 0u);
    // position 8 shifts by 0 again; high bytes count as unsigned
    EXPECT_EQ(name_list_hash("aaaaaaaab", 9, 100000), 8381u);
    EXPECT_EQ(name_list_hash("\xff", 1, 1000), 255u);
}

TEST_F(NameList, LinesBecomeNamesLookedUpExactly)
{
    EXPECT_EQ(build("a\n\nb/c\nd/\ne\ne\nlast"), "");
    struct row {
        const char *name;
        bool listed;
    } rows[] = {
        {"a", true},    {"b/c", true},    {"last", true}, {"e", true},  {"", false},
        {"b", false},   {"b/c/d", false}, {"A", false},   {"d/", true}, {"d", false},  // no slash taken off
        {"a/", true},  // a directory stored with its slash is found by its name
        {"a//", false}, {"/", false},
    };
    for (const row &r : rows)
        EXPECT_EQ(name_list_lookup(r.name), r.listed) << r.name;
    // Found names select whatever the exclude flag says.
    opt_patterns_exclude = 1;
    EXPECT_TRUE(name_list_lookup("a"));
    EXPECT_FALSE(name_list_lookup("zz"));
}

TEST_F(NameList, OneBucketStillFindsEveryName)
{
    build("x\ny\nz\n", 1);
    for (const char *n : {"x", "y", "z"})
        EXPECT_TRUE(name_list_lookup(n)) << n;
    EXPECT_FALSE(name_list_lookup("w"));
}

TEST_F(NameList, NamesLongerThanTheHostAllowsAreRefused)
{
    std::string n4095(4095, 'a'), n4096(4096, 'b'), n5000(5000, 'c');
    std::string err = build(n4095 + "\n" + n4096 + "\n" + n5000 + "\nshort\n");
    EXPECT_EQ(err, "prog: " + n4096 + ": Name too long (4096 > 4095).\n" + "prog: " + std::string(4096, 'c') +
                       ": Name too long (4096 > 4095).\n");
    EXPECT_TRUE(name_list_lookup(n4095.c_str()));
    EXPECT_FALSE(name_list_lookup(n4096.c_str()));
    EXPECT_FALSE(name_list_lookup(std::string(4096, 'c').c_str()));
    EXPECT_TRUE(name_list_lookup("short"));  // the list goes on after a refused line
}

TEST_F(NameList, DashReadsStandardInput)
{
    auto body = [] {
        int fds[2];
        if (pipe(fds) != 0)
            exit(3);
        const char names[] = "one\ntwo/three\n";
        if (write(fds[1], names, sizeof names - 1) != (ssize_t)sizeof names - 1)
            exit(3);
        close(fds[1]);
        dup2(fds[0], 0);
        opt_files_from = "-";
        open_list_file();
        build_name_list(list_file_stream, 1000);
        bool ok = list_file_stream == stdin && std::string(list_file_name) == "stdin" &&
                  name_list_lookup("one") && name_list_lookup("two/three") && !name_list_lookup("two");
        exit(ok ? 0 : 1);
    };
    EXPECT_EXIT(body(), testing::ExitedWithCode(0), "");
}

TEST_F(NameList, AReadErrorEndsTheRunWithItsErrorNumber)
{
    // A directory opens for reading but fails at the first read.
    harness::make_dir(dir / "sub");
    std::string path = dir / "sub";
    auto body = [&] {
        opt_files_from = path.c_str();
        open_list_file();
        build_name_list(list_file_stream, 1000);
        exit(0);
    };
    EXPECT_EXIT(body(), testing::ExitedWithCode(EISDIR), "Cannot read '.*sub'.\n$");
}
