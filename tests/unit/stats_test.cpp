// Statistics lines, problem summary and the exits that print them.
#include <gtest/gtest.h>

#include <sys/time.h>

#include <cerrno>
#include <climits>
#include <regex>
#include <string>

#include "engine/io/archive.h"
#include "engine/io/buffer.h"
#include "engine/io/buftest.h"
#include "engine/io/compress.h"
#include "engine/io/medium.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"

using ::testing::ExitedWithCode;

// The elapsed milliseconds and the kBytes/sec figure of the time line.
struct time_line {
    // Both figures stay -1 when the text has no time line, so a missed match fails the lower bound
    // checked in TimeLine instead of passing quietly.
    int64_t ms = -1;
    int64_t rate = -1;
};

// Reads only a time line that closes the text: the pattern needs a newline before it and ends at
// the final newline, so some other line must come first. Seconds and the three-digit fraction are
// joined into milliseconds, e.g. "2.003sec" gives 2 * 1000 + 3 = 2003.
static time_line time_line_of(const std::string &text)
{
    std::smatch m;
    static const std::regex line("\nprog: Total time ([0-9]+)\\.([0-9]{3})sec \\(([0-9]+) kBytes/sec\\)\n$");
    time_line t;
    if (std::regex_search(text, m, line)) {
        t.ms = std::stoll(m[1]) * 1000 + std::stoll(m[2]);
        t.rate = std::stoll(m[3]);
    }
    return t;
}

// Casts before multiplying so that tv_sec * 1000000 is done in 64 bits even where time_t or long
// is 32 bits.
static int64_t microseconds(const struct timeval &t) { return (int64_t)t.tv_sec * 1000000 + t.tv_usec; }

// Looks for the pattern anywhere in the text, not as a whole match, and compiles the pattern anew
// on each call.
static bool contains(const std::string &text, const char *regex)
{
    return std::regex_search(text, std::regex(regex));
}

namespace {

// SetUp names the program "prog", so every expected line starts with "prog: ". It clears the
// problem counters and sets up an archive buffer of 20 blocks, which makes one record 10240 bytes
// in the size lines. TearDown releases the buffer and clears the counters again. archive_stats and
// the option flags are not touched here, so each test sets the fields it relies on.
struct Stats : ::testing::Test {
    void SetUp() override
    {
        assign_program_name("prog");
        problem_counters = {};
        init_archive_buffer(20);
    }
    void TearDown() override
    {
        release_archive_buffer();
        problem_counters = {};
    }
    // Returns what print_statistics writes to standard error; standard output is not captured.
    static std::string statistics()
    {
        ::testing::internal::CaptureStderr();
        print_statistics();
        return ::testing::internal::GetCapturedStderr();
    }
    // Stores print_problem_summary's answer in *result and returns what it wrote to standard
    // error.
    static std::string summary(bool *result)
    {
        ::testing::internal::CaptureStderr();
        *result = print_problem_summary();
        return ::testing::internal::GetCapturedStderr();
    }
};

// One SizeLines case: the four archive_stats fields and the exact text expected for them.
struct size_case {
    int64_t blocks, parts, total_blocks, total_parts;
    const char *text;
};

}  // namespace

// Sizes are records of 10240 bytes plus loose bytes, shown in kilobytes with two decimals: 2
// blocks + 512 bytes is 2 * 10240 + 512 = 20992 bytes, and 20992 / 1024 = 20.50k. 1023 bytes
// printing 0.99k rather than 1.00k shows the fraction is cut, not rounded. 419431 * 10240 =
// 4294973440 passes 2^32. The total line counts 2 + 3 = 5 blocks, and the last case shows
// total_parts alone is enough to print it.
TEST_F(Stats, SizeLines)
{
    const size_case cases[] = {
        // One record of 20 blocks: the first number counts records.
        {1, 0, 0, 0, "prog: 1 blocks + 0 bytes (total of 10240 bytes = 10.00k).\n"},
        {0, 1536, 0, 0, "prog: 0 blocks + 1536 bytes (total of 1536 bytes = 1.50k).\n"},
        {0, 1023, 0, 0, "prog: 0 blocks + 1023 bytes (total of 1023 bytes = 0.99k).\n"},
        {0, 0, 0, 0, "prog: 0 blocks + 0 bytes (total of 0 bytes = 0.00k).\n"},
        // Beyond 32 bits.
        {419431, 0, 0, 0, "prog: 419431 blocks + 0 bytes (total of 4294973440 bytes = 4194310.00k).\n"},
        // Earlier volumes add the total line.
        {2, 512, 3, 0,
         "prog: 2 blocks + 512 bytes (total of 20992 bytes = 20.50k).\n"
         "prog: Total 5 blocks + 512 bytes (total of 51712 bytes = 50.50k).\n"},
        {0, 0, 0, 1024,
         "prog: 0 blocks + 0 bytes (total of 0 bytes = 0.00k).\n"
         "prog: Total 0 blocks + 1024 bytes (total of 1024 bytes = 1.00k).\n"},
    };
    // Every case writes all four fields, so nothing from the previous case carries into the next.
    for (const auto &c : cases) {
        archive_stats.blocks = c.blocks;
        archive_stats.parts = c.parts;
        archive_stats.total_blocks = c.total_blocks;
        archive_stats.total_parts = c.total_parts;
        EXPECT_EQ(statistics(), c.text);
    }
}

// Either switch silences the statistics: the option flag with a buffer present, or a released
// buffer with the flag off.
TEST_F(Stats, SilencedWithoutBufferOrWithNoStatistics)
{
    archive_stats.blocks = 1;
    opt_no_statistics = 1;
    EXPECT_EQ(statistics(), "");
    opt_no_statistics = 0;
    release_archive_buffer();
    EXPECT_EQ(statistics(), "");  // no guard test either: there is no buffer
}

TEST_F(Stats, GuardBytes)
{
    archive_stats.blocks = 1;
    // The bytes right past buffer_alloc_size in bigbuff are a guard that print_statistics checks.
    char *guard = record_buf.bigbuff + record_buf.buffer_alloc_size;
    guard[0] = ' ';  // a blank in the first guard byte is allowed
    EXPECT_EQ(statistics(), "prog: 1 blocks + 0 bytes (total of 10240 bytes = 10.00k).\n");
    // 'U' followed by a zero byte counts as an overwrite; the warning comes before the size line
    // and does not suppress it.
    guard[0] = 'U';
    guard[1] = 0;
    EXPECT_EQ(statistics(), "prog: The buffer has been overwritten, please contact the author.\n"
                            "prog: 1 blocks + 0 bytes (total of 10240 bytes = 10.00k).\n");
    guard[1] = 'U';
}

// The time line's figures hold for whatever time the call took: the clock
// readings around it bound the elapsed time, and the rate is the volume's
// kilobytes over the elapsed time printed (the divisor may be one millisecond
// more, as the microseconds are cut before they are carried).
TEST_F(Stats, TimeLine)
{
    // opt_time adds the time line that time_line_of parses; 100 blocks of 10240 bytes is 1024000
    // bytes, the 1000 kilobytes used below.
    opt_time = 1;
    archive_stats.blocks = 100;  // 1000 kilobytes
    // Checks that the printed milliseconds lie within the bounds and that the rate is the
    // kilobytes times 1000 over ms or over ms + 1, in integer division: for 1000 kilobytes and
    // 2003 ms the limits are 1000000 / 2003 = 499 and 1000000 / 2004 = 499. The ASSERT leaves the
    // lambda early when ms is below the bound, which also keeps a missing line (-1) or a zero away
    // from the divisions.
    auto expect_rate = [](const std::string &text, int64_t kilobytes, int64_t least_ms, int64_t most_ms) {
        time_line t = time_line_of(text);
        ASSERT_GE(t.ms, least_ms) << text;
        EXPECT_LE(t.ms, most_ms) << text;
        EXPECT_LE(t.rate, kilobytes * 1000 / t.ms) << text;
        EXPECT_GE(t.rate, kilobytes * 1000 / (t.ms + 1)) << text;
    };
    // A volume started two seconds ago.
    struct timeval after;
    gettimeofday(&starttime, nullptr);
    // Moving the start two seconds back makes the elapsed time at least 2000 ms; the reading taken
    // after the call gives the upper bound, truncated to whole milliseconds.
    starttime.tv_sec -= 2;
    std::string text = statistics();
    gettimeofday(&after, nullptr);
    expect_rate(text, 1000, 2000, (microseconds(after) - microseconds(starttime)) / 1000);

    // A clock that went backwards counts as one millisecond.
    gettimeofday(&starttime, nullptr);
    // A start one day ahead makes the elapsed time negative; at one millisecond the rate is 1000 *
    // 1000 / 1 = 1000000.
    starttime.tv_sec += 86400;
    text = statistics();
    EXPECT_TRUE(contains(text, "sec \\(1000000 kBytes/sec\\)\n$")) << text;

    // The rate is that of the current volume, not of the total.
    archive_stats.total_blocks = 100;
    // With total_blocks set, the Total line shows 100 + 100 = 200 blocks and the time line still
    // closes the text, yet the rate bounds use only the current volume's 1000 kilobytes over at
    // least 1000 ms.
    gettimeofday(&starttime, nullptr);
    starttime.tv_sec -= 1;
    text = statistics();
    gettimeofday(&after, nullptr);
    EXPECT_TRUE(contains(text, "Total 200 blocks")) << text;
    expect_rate(text, 1000, 1000, (microseconds(after) - microseconds(starttime)) / 1000);
}

TEST_F(Stats, ProblemSummary)
{
    // any starts true so the first call has to set it to false.
    bool any = true;
    EXPECT_EQ(summary(&any), "");
    EXPECT_FALSE(any);

    // Once a counter is nonzero, the header and the two fixed lines are printed with every count,
    // zeros included.
    problem_counters.open = 1;
    EXPECT_EQ(summary(&any), "prog: The following problems occurred during archive processing:\n"
                             "prog: Cannot: stat 0, open 1, read/write 0. Size changed 0.\n"
                             "prog: Missing links 0, Name too long 0, File too big 0, Not dumped 0.\n");
    EXPECT_TRUE(any);

    // Damage stepped over has no error class: a line of its own.
    problem_counters = {};
    // count_damage raises a counter whose separate line appears, in these cases, only when it is
    // nonzero.
    count_damage();
    EXPECT_EQ(summary(&any), "prog: The following problems occurred during archive processing:\n"
                             "prog: Cannot: stat 0, open 0, read/write 0. Size changed 0.\n"
                             "prog: Missing links 0, Name too long 0, File too big 0, Not dumped 0.\n"
                             "prog: Damaged archive parts stepped over: 1.\n");
    EXPECT_TRUE(any);

    // So have name arguments that selected nothing.
    problem_counters = {};
    // count_unmatched_names adds its argument, 2 here, in one call.
    count_unmatched_names(2);
    EXPECT_EQ(summary(&any), "prog: The following problems occurred during archive processing:\n"
                             "prog: Cannot: stat 0, open 0, read/write 0. Size changed 0.\n"
                             "prog: Missing links 0, Name too long 0, File too big 0, Not dumped 0.\n"
                             "prog: Names that matched no member: 2.\n");
    EXPECT_TRUE(any);

    // Members get 1 to 20 in declaration order, so each printed number names the member behind it:
    // stat is 1 and open 3, while 2 shows as the get ACL count and 10 as the get xattr count. The
    // lines follow a fixed order of their own, not member order.
    problem_counter_set all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    problem_counters = all;
    EXPECT_EQ(summary(&any), "prog: The following problems occurred during archive processing:\n"
                             "prog: Cannot: stat 1, open 3, read/write 4. Size changed 5.\n"
                             "prog: Missing links 6, Name too long 7, File too big 8, Not dumped 9.\n"
                             "prog: Damaged archive parts stepped over: 19.\n"
                             "prog: Names that matched no member: 20.\n"
                             "prog: Cannot set: time 11, modes 12.\n"
                             "prog: Skipped for security reason: path name 13, link name 14.\n"
                             "prog: Skipped same file 15.\n"
                             "prog: Cannot get ACL: 2 set ACL: 17. Bad ACL 16.\n"
                             "prog: Cannot get xattr: 10 set xattr: 18.\n");

    // Silenced, but the answer stays true.
    for (int *flag : {&opt_no_warnings, &opt_no_statistics}) {
        *flag = 1;
        // Each flag alone silences the whole summary while the answer stays true.
        EXPECT_EQ(summary(&any), "");
        EXPECT_TRUE(any);
        *flag = 0;
    }
    // With no archive buffer nothing is printed either, and the answer still reports the counted
    // problems.
    release_archive_buffer();
    EXPECT_EQ(summary(&any), "");
    EXPECT_TRUE(any);
}

// Several error classes feed one counter. The member pointers let a single loop check which field
// count_problem raised for each class, after clearing all counters, so only that field can read 1.
TEST_F(Stats, ClassesShareCounters)
{
    struct {
        int error_class;
        int problem_counter_set::*counter;
    } rows[] = {
        {EC_STAT, &problem_counter_set::stat},
        {EC_READ, &problem_counter_set::read_write},
        {EC_WRITE, &problem_counter_set::read_write},
        {EC_READLINK, &problem_counter_set::read_write},
        {EC_GROW, &problem_counter_set::size_changed},
        {EC_SHRINK, &problem_counter_set::size_changed},
        {EC_SPECIALFILE, &problem_counter_set::not_dumped},
        {EC_LSECURITY, &problem_counter_set::security_link},
        {EC_SETXATTR, &problem_counter_set::set_xattr},
    };
    for (const auto &r : rows) {
        problem_counters = {};
        count_problem(r.error_class);
        EXPECT_EQ(problem_counters.*r.counter, 1) << r.error_class;
        // any_problems answers from the counters, so one raised field is enough.
        EXPECT_TRUE(any_problems());
    }
    // A class value with no counter gets a null pointer back.
    EXPECT_EQ(problem_counter_of(0x2000), nullptr);
    // A full counter stays at its largest value.
    problem_counters = {};
    // Starting at INT_MAX, one more problem leaves the count at INT_MAX instead of wrapping
    // negative.
    problem_counters.open = INT_MAX;
    count_problem(EC_OPEN);
    EXPECT_EQ(problem_counters.open, INT_MAX);
}

// Each exit runs in a death-test child: the pattern must match its standard error, and the
// counters and statistics set here are what the child prints. With -1 as its first argument the
// child's exit code is 255. The message comes first, then the size line, then the summary.
TEST_F(Stats, ExitsPrintStatisticsAndSummary)
{
    archive_stats.blocks = 1;
    problem_counters.stat = 2;
    EXPECT_EXIT(error_exit_summary(-1, "Error reading '%s'.\n", "a.tar"), ExitedWithCode(255),
                "^prog: Error reading 'a\\.tar'\\.\n"
                "prog: 1 blocks \\+ 0 bytes \\(total of 10240 bytes = 10\\.00k\\)\\.\n"
                "prog: The following problems occurred during archive processing:\n"
                "prog: Cannot: stat 2, open 0, read/write 0\\. Size changed 0\\.\n"
                "prog: Missing links 0, Name too long 0, File too big 0, Not dumped 0\\.\n$");
    problem_counters = {};
    // With the counters cleared the summary is silent, so only the message and the size line
    // follow.
    EXPECT_EXIT(cannot_recover_exit(-1), ExitedWithCode(255),
                "^prog: Cannot recover from error - exiting\\.\nprog: 1 blocks");
    // error_exit_summary_errno exits with errno as the code and puts the error text before the
    // message; with errno zero the next call exits with 255 instead.
    EXPECT_EXIT((errno = EIO, error_exit_summary_errno("Error writing '%s'.\n", "b")), ExitedWithCode(EIO),
                "^prog: .+\\. Error writing 'b'\\.\nprog: 1 blocks");
    EXPECT_EXIT((errno = 0, error_exit_summary_errno("x\n")), ExitedWithCode(255), "x\n");
    // No problems are counted, so the output is the size line alone.
    EXPECT_EXIT(exit_with_summary(254), ExitedWithCode(254), "^prog: 1 blocks[^\n]*\n$");
    opt_no_statistics = 1;
    // With statistics off, nothing at all is written before the exit.
    EXPECT_EXIT(exit_with_summary(3), ExitedWithCode(3), "^$");
}
