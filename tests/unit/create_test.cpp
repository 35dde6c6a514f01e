// The creation driver through run_create_mode: dump mode (no command line
// turns it on), its refusals, the dump-dates table, the way back to the
// initial directory, interrupts, and an archive without names.
#include "engine/ops/create.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "engine/fs/chdir.h"
#include "engine/io/volinfo.h"
#include "engine/ops/dumpdate.h"
#include "engine/ops/lhash.h"
#include "engine/state/runstate.h"
#include "tests/unit/write_util.h"

using namespace wtest;

namespace {

class CreateMode : public testing::Test {
  protected:
    env e;
    harness::temp_dir work;
    std::string archive = e.path;
    std::string fs = work / "fs";  // absolute: the "-C" directory of a dump
    std::string dates = work / "tardumps";
    std::string old_cwd;
    std::string err;
    std::optional<words> args;  // live as long as the run's values point into them
    const char *dir_arg = current_dir_arg;
    char *initial = initial_dir;
    micro_time newer = newer_time, stamp = run_timestamp;

    void SetUp() override
    {
        setenv("TZ", "UTC0", 1);
        tzset();
        char buf[4096];
        old_cwd = getcwd(buf, sizeof buf);
        ASSERT_EQ(chdir(work.path.c_str()), 0);
        harness::write_file(fs + "/a", "data of a\n");
        harness::write_file(fs + "/b", "data of b\n");
        opt_option_table = "C*,v";
        opt_directory = fs.c_str();
        current_dir_arg = nullptr;
        initial_dir = work.path.data();
        newer_time = {0, 0};
        last_dump_level = 0;
        run_timestamp = {1700000000, 250000};
        clear_dump_dates();
        clear_link_table();
    }
    void TearDown() override
    {
        current_dir_arg = dir_arg;
        initial_dir = initial;
        newer_time = newer, run_timestamp = stamp;
        interrupt_count = 0;
        clear_dump_dates();
        clear_link_table();
        EXPECT_EQ(chdir(old_cwd.c_str()), 0);
    }

    // run_create_mode over the arguments into a new archive; err holds what
    // it printed.
    void create(header_type type, const std::vector<std::string> &names, bool capture = true)
    {
        args.emplace(names);
        open_output(archive, type);
        init_volume_info();
        if (capture)
            testing::internal::CaptureStderr();
        run_create_mode(args->argc(), args->argv());
        if (capture)
            err = testing::internal::GetCapturedStderr();
        close_archive();
        release_archive_buffer();
        opt_create = 0;
    }
    void dump(int level, const std::vector<std::string> &names, bool capture = true)
    {
        opt_dump_level = level;
        opt_dump_mode = 1;
        create(HT_EXUSTAR, names, capture);
    }
};

}  // namespace

TEST_F(CreateMode, DumpLevelZero)
{
    dump(0, {"-C", fs, "."});
    EXPECT_EQ(err, "Date of this level 0 dump: Tue Nov 14 22:13:20 2023\n"
                   "Date of last level 0 dump: the epoch\n");
    ASSERT_NE(dump_dates_head, nullptr);
    EXPECT_EQ(std::string(dump_dates_head->name), fs);
    EXPECT_EQ(dump_dates_head->level, 0);
    EXPECT_EQ(dump_dates_head->date.sec, 1700000000);
    EXPECT_EQ(dump_dates_head->date.usec, 250000);
    EXPECT_EQ(dump_dates_head->next, nullptr);
    EXPECT_EQ(std::string(own_volinfo_ptr->vi_filesys), fs);
    EXPECT_TRUE(own_volinfo_ptr->vi_flags & VI_FILESYS);
    EXPECT_EQ(own_volinfo_ptr->vi_reflevel, -1);  // no reference
    EXPECT_FALSE(own_volinfo_ptr->vi_flags & VI_REFDATE);
    std::vector<read_member> got = read_back(archive);
    ASSERT_NE(find_member(got, "a"), nullptr);
    EXPECT_EQ(find_member(got, "a")->data, "data of a\n");
    EXPECT_NE(find_member(got, "b"), nullptr);
}

// A level 1 dump takes the last lower level of the same directory from the
// dump-dates file: what changed after it goes in, with its data, or as a
// member of attributes alone when only they changed.
TEST_F(CreateMode, DumpLevelOneTakesTheReferenceDump)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    int64_t reference = now.tv_sec - 1000;
    harness::write_file(dates, "other\t 0 " + std::to_string(now.tv_sec + 5000) + ".000000 x\n" + fs +
                                   "\t 0 " + std::to_string(reference) + ".000007 y\n");
    testing::internal::CaptureStderr();
    read_dump_dates(dates.c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    harness::set_mtime(fs + "/b", reference - 100);  // its change time is now

    dump(1, {"-C", fs, "."});
    EXPECT_NE(err.find("Date of last level 0 dump: " + std::string(dump_date_text({reference, 7})) + "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(newer_time.sec, reference);
    EXPECT_EQ(newer_time.usec, 7);
    EXPECT_EQ(last_dump_level, 0);
    EXPECT_EQ(own_volinfo_ptr->vi_reflevel, 0);
    EXPECT_EQ(own_volinfo_ptr->vi_refdate, reference);
    EXPECT_EQ(own_volinfo_ptr->vi_flags & (VI_REFLEVEL | VI_REFDATE), VI_REFLEVEL | VI_REFDATE);

    std::vector<read_member> got = read_back(archive);
    ASSERT_NE(find_member(got, "a"), nullptr);
    EXPECT_EQ(find_member(got, "a")->data, "data of a\n");
    ASSERT_NE(find_member(got, "b"), nullptr);
    EXPECT_EQ(find_member(got, "b")->info.f_xftype, XFT_META);
    EXPECT_EQ(find_member(got, "b")->data, "");

    // The run is recorded behind the entries read.
    write_dump_dates(dates.c_str());
    std::string text = harness::read_file(dates);
    EXPECT_NE(text.find(fs + "\t"), std::string::npos);
    EXPECT_NE(text.find(" 1 1700000000.250000 Tue Nov 14 22:13:20 2023\n"), std::string::npos) << text;
}

TEST_F(CreateMode, DumpRefusalsInTheirOrder)
{
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    harness::make_dir(work / "rel");
    struct refusal {
        std::vector<std::string> args;
        const char *message;
    } refusals[] = {
        {{"-C", "rel", ".", "more"}, "Only one file type arg allowed in dump mode\\."},
        {{"."}, "Need '-C dir' in dump mode\\."},
        {{"-C", "rel", "."}, "Need absolute path with '-C dir' in dump mode\\."},
        {{"-C", fs, "a"}, "File type arg must be '\\.' in dump mode\\."},
    };
    for (const refusal &r : refusals)
        EXPECT_EXIT(dump(0, r.args, false), testing::ExitedWithCode(255), r.message);
}

// A way back to the initial directory that fails stops the arguments like a
// "-C" directory that cannot be entered: counted, and the rest named.
TEST_F(CreateMode, InitialDirectoryThatCannotBeEnteredAgain)
{
    harness::make_dir(work / "sub");
    initial_dir = (char *)"sub";  // found from the start, not from fs
    opt_return_to_initial_dir = 1;
    create(HT_USTAR, {"-C", fs, "a", "b"});
    EXPECT_NE(err.find("Cannot change directory to 'sub'.\n"), std::string::npos) << err;
    EXPECT_NE(err.find("'b' not archived: archiving stopped at a directory that could not be entered.\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(problem_counters.open, 1);
    std::vector<read_member> got = read_back(archive);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "a");
}

TEST_F(CreateMode, WithoutNamesOnlyTheEndOfTheArchive)
{
    opt_directory = nullptr;
    opt_dump_level = -1;
    create(HT_USTAR, {});
    EXPECT_EQ(harness::read_file(archive), std::string(10240, '\0'));

    // An interrupt counted before the first argument: nothing more.
    interrupt_count = 1;
    create(HT_USTAR, {"fs/a", "fs/b"});
    EXPECT_EQ(harness::read_file(archive), std::string(10240, '\0'));
    interrupt_count = 0;

    // A label: its member, then the end.
    opt_label = "the label";
    create(HT_XUSTAR, {});
    std::string bytes = harness::read_file(archive);
    EXPECT_EQ(bytes.size(), 10240u);
    EXPECT_NE(bytes.find("the label"), std::string::npos);
}
