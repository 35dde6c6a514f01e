// The dump-dates file: line layout, reading, the reference dump of each level,
// rewriting in place, and its failures. Files live in temporary directories.
#include "engine/ops/dumpdate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "tests/harness/harness.h"

namespace {

using testing::HasSubstr;

class DumpDates : public testing::Test {
  protected:
    harness::temp_dir dir;
    std::string path = dir / "tardumps";

    void SetUp() override
    {
        setenv("TZ", "UTC0", 1);
        tzset();
        clear_dump_dates();
    }
    void TearDown() override { clear_dump_dates(); }

    // Reads the file into a fresh list; returns what went to standard error.
    std::string reread()
    {
        clear_dump_dates();
        testing::internal::CaptureStderr();
        read_dump_dates(path.c_str());
        return testing::internal::GetCapturedStderr();
    }
};

std::vector<std::string> entries()
{
    std::vector<std::string> out;
    for (dump_date_entry *e = dump_dates_head; e; e = e->next)
        out.push_back(std::string(e->name) + "|" + std::to_string(e->level) + "|" +
                      std::to_string(e->date.sec) + "." + std::to_string(e->date.usec));
    return out;
}

TEST_F(DumpDates, LineLayout)
{
    const struct {
        std::string name;
        size_t blanks;
    } cases[] = {{"fs", 33},
                 {"12345678", 33},
                 {"123456789", 25},
                 {std::string(40, 'n'), 1},
                 {std::string(45, 'n'), 1}};
    for (const auto &c : cases)
        record_dump_date(c.name.c_str(), 7, dump_date{1700000000, 42}, false);
    write_dump_dates(path.c_str());
    std::string text = harness::read_file(path);
    std::string tail = " 7 1700000000.000042 Tue Nov 14 22:13:20 2023\n";
    std::string want;
    for (const auto &c : cases)
        want += c.name + "\t" + std::string(c.blanks, ' ') + tail;
    EXPECT_EQ(text, want);

    EXPECT_STREQ(dump_date_text(dump_date{0, 0}), "the epoch");
    EXPECT_STREQ(dump_date_text(dump_date{86400 * 3, 5}), "Sun Jan  4 00:00:00 1970");
}

// Every level from 0 to 99 survives a write and a read, and each level's
// reference is the level below it; other names do not interfere.
TEST_F(DumpDates, LevelsAndTheirReferenceDumps)
{
    for (int level = 0; level < 100; level++)
        record_dump_date("/dev/root", level, dump_date{1000000 + level, level * 1000}, false);
    record_dump_date("/dev/other", 50, dump_date{5, 0}, false);
    write_dump_dates(path.c_str());
    std::vector<std::string> before = entries();
    EXPECT_EQ(reread(), "");
    EXPECT_EQ(entries(), before);

    EXPECT_EQ(find_reference_dump("/dev/root", 0), nullptr);
    for (int level = 1; level <= 99; level++) {
        dump_date_entry *ref = find_reference_dump("/dev/root", level);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(ref->level, level - 1);
        EXPECT_EQ(ref->date.sec, 1000000 + level - 1);
    }
    EXPECT_EQ(find_reference_dump("/dev/other", 50), nullptr);
    EXPECT_EQ(find_reference_dump("/dev/none", 9), nullptr);

    // Levels 0 and 5: a level 3 dump refers to level 0, a level 9 dump to the
    // later of the two in file order.
    clear_dump_dates();
    record_dump_date("fs", 0, dump_date{100, 0}, false);
    record_dump_date("fs", 5, dump_date{200, 0}, false);
    EXPECT_EQ(find_reference_dump("fs", 3)->level, 0);
    EXPECT_EQ(find_reference_dump("fs", 9)->level, 5);
    clear_dump_dates();
    record_dump_date("fs", 5, dump_date{200, 0}, false);
    record_dump_date("fs", 0, dump_date{100, 0}, false);
    EXPECT_EQ(find_reference_dump("fs", 9)->level, 0);
}

TEST_F(DumpDates, ReadingLines)
{
    harness::write_file(path, "a\tb\t 1 10.5 anything\n"         // tab inside the name
                              "fs\t   2 20 no fraction\n"        // no fraction: 0
                              "fs\t 3 30.123456789123 twelve\n"  // cut to 9, scaled to 6
                              "   \t  \n"                        // blanks only: skipped silently
                              "no tab here 1 2 x\n"              // line 5
                              "fs\t 4x 40.0 level not ended\n"   // line 6
                              "fs\t 5 abc seconds missing\n"     // line 7
                              "fs\t 6 60.000001\n"               // line 8: nothing after the number
                              "\t 7 70 x\n"                      // line 9: the tab must follow a character
                              "fs\t 8 99999999999999999999 big\n");  // line 10: overflow
    std::string err = reread();
    EXPECT_EQ(entries(), (std::vector<std::string>{"a\tb|1|10.500000", "fs|2|20.0", "fs|3|30.123456"}));
    for (int line : {5, 6, 7, 8, 9, 10})
        EXPECT_THAT(err, HasSubstr("Unknown format in '" + path + "' line " + std::to_string(line) + "\n"));
    EXPECT_EQ(err.find("line 4"), std::string::npos);
    EXPECT_EQ(err.find("line 11"), std::string::npos);
}

TEST_F(DumpDates, RewritingInPlace)
{
    record_dump_date("fs", 0, dump_date{100, 1}, false);
    record_dump_date("fs", 1, dump_date{200, 2}, false);
    record_dump_date("other", 0, dump_date{300, 3}, false);
    write_dump_dates(path.c_str());
    size_t old_size = harness::read_file(path).size();

    // A repeated dump replaces its entry where it stands.
    EXPECT_TRUE(record_dump_date("fs", 1, dump_date{222, 22}, true));
    EXPECT_EQ(entries(), (std::vector<std::string>{"fs|0|100.1", "fs|1|222.22", "other|0|300.3"}));

    // Two entries where there were three: the old length stays, blanks behind.
    clear_dump_dates();
    record_dump_date("fs", 0, dump_date{100, 1}, false);
    record_dump_date("other", 0, dump_date{300, 3}, false);
    write_dump_dates(path.c_str());
    std::string text = harness::read_file(path);
    EXPECT_EQ(text.size(), old_size);
    size_t end = text.rfind('\n') + 1;
    EXPECT_EQ(text.substr(end), std::string(old_size - end, ' '));
    EXPECT_EQ(reread(), "");
    EXPECT_EQ(entries(), (std::vector<std::string>{"fs|0|100.1", "other|0|300.3"}));
}

TEST_F(DumpDates, Duplicates)
{
    harness::write_file(path, "fs\t 1 100.000000 x\nfs\t 1 100.500000 y\n");
    std::string err = reread();
    EXPECT_THAT(err, HasSubstr("Duplicate tardumps entry 'fs 1 100'.\n"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"fs|1|100.0"}));

    harness::write_file(path, "fs\t 1 100.000000 x\nfs\t 1 101.000000 y\n");
    clear_dump_dates();
    EXPECT_EXIT(read_dump_dates(path.c_str()), testing::ExitedWithCode(255),
                "Duplicate tardumps entry 'fs 1 100'.\n.*Timestamps differs - aborting\\.\n");
}

TEST_F(DumpDates, Failures)
{
    // Missing: a warning, and the list stays empty.
    std::string err = reread();
    EXPECT_THAT(err, HasSubstr("No such file or directory"));
    EXPECT_THAT(err, HasSubstr("Warning no " + path + ".\n"));
    EXPECT_EQ(dump_dates_head, nullptr);

    harness::write_file(dir / "plain", "");
    std::string under_file = dir / "plain/tardumps";
    EXPECT_EXIT(read_dump_dates(under_file.c_str()), testing::ExitedWithCode(ENOTDIR),
                "Cannot open .*plain/tardumps\\.\n");
    // A file that opens but cannot be read is not taken as a short list.
    EXPECT_EXIT(read_dump_dates(dir.path.c_str()), testing::ExitedWithCode(EISDIR), "Cannot read .*\\.\n");

    // Rewriting: reported, nothing else happens.
    record_dump_date("fs", 0, dump_date{1, 0}, false);
    testing::internal::CaptureStderr();
    write_dump_dates(under_file.c_str());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("Cannot open '" + under_file + "'.\n"));

    // Names that a line could not give back are refused.
    testing::internal::CaptureStderr();
    for (const char *name : {"", "a\t b", "two\nlines"})
        EXPECT_FALSE(record_dump_date(name, 0, dump_date{1, 0}, false)) << name;
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("cannot be kept in the dump dates"));
    EXPECT_EQ(entries(), (std::vector<std::string>{"fs|0|1.0"}));
}

}  // namespace
