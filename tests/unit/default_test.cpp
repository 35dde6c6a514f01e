// Defaults-file reader: first and next entries, line limits, open and close.
#include <gtest/gtest.h>

#include <string>

#include "support/default.h"
#include "tests/harness/harness.h"

namespace {

using harness::temp_dir;
using harness::write_file;

// Wraps a found value in brackets, so an empty value prints as "[]" and stays distinct from no
// match, which prints as "null".
std::string found(const char *value) { return value ? "[" + std::string(value) + "]" : "null"; }

// Closes the current defaults file when the scope ends, so no test or loop case leaves a file open
// for the next one, even when an ASSERT returns early.
struct default_guard {
    ~default_guard() { close_default_file(); }
};

TEST(DefaultFile, FirstAndNextEntries)
{
    temp_dir dir;
    // Only lines that begin with the key match. The leading blank hides archive2 and the capital A
    // hides Archive3. The value of archive4 keeps its trailing blank and "\r", and it keeps the
    // second "=".
    write_file(dir / "vesk", "# archive0=not a comment, just no match\n"
                             "archive0=/dev/rmt/0 20 0\n"
                             "VESK_FIFOSIZE=1m\n"
                             "archive1=\n"
                             "archive0=/dev/second 40 100 n\n"
                             " archive2=leading blank\n"
                             "Archive3=case\n"
                             "archive4=a=b \r\n");
    default_guard g;
    ASSERT_EQ(open_default_file((dir / "vesk").c_str()), 0);
    EXPECT_EQ(found(find_default_entry("archive0=")), "[/dev/rmt/0 20 0]");
    // The next-entry lookup goes on from the last match. So it finds the second archive0 line, and
    // it gives null once no later line matches.
    EXPECT_EQ(found(find_next_default_entry("archive0=")), "[/dev/second 40 100 n]");
    EXPECT_EQ(found(find_next_default_entry("archive0=")), "null");
    // A fresh lookup starts again from the top.
    EXPECT_EQ(found(find_default_entry("archive0=")), "[/dev/rmt/0 20 0]");
    EXPECT_EQ(found(find_default_entry("VESK_FIFOSIZE=")), "[1m]");
    // A key with nothing after it is still a match: an empty value, not null.
    EXPECT_EQ(found(find_default_entry("archive1=")), "[]");
    EXPECT_EQ(found(find_default_entry("archive2=")), "null");
    EXPECT_EQ(found(find_default_entry("archive3=")), "null");
    EXPECT_EQ(found(find_default_entry("archive4=")), "[a=b \r]");
    // The key is a plain prefix. "archive" matches the first archive0 line, and the value is
    // everything after those seven characters.
    EXPECT_EQ(found(find_default_entry("archive")), "[0=/dev/rmt/0 20 0]");

    // rewind, then the next entry is the first again.
    find_default_entry("VESK_FIFOSIZE=");
    // Rewinding after a lookup of another key puts the next-entry search back at the top.
    rewind_default_file();
    EXPECT_EQ(found(find_next_default_entry("archive0=")), "[/dev/rmt/0 20 0]");
    EXPECT_EQ(control_default_file(1, 2, "x"), 0);
}

TEST(DefaultFile, LinesThatEndTheSearch)
{
    // Each case is a file text and the value expected for "key=". A 510-character line still lets
    // the search reach "key=v", but a 511-character line or a 598-character line ends it. So do a
    // line starting with NUL and a last line without a newline, while empty lines do not.
    struct {
        const char *name;
        std::string text;
        const char *value;
    } cases[] = {
        {"after a long line", "x=" + std::string(598, 'a') + "\nkey=v\n", nullptr},
        {"after a 510-character line", std::string(510, 'b') + "\nkey=v\n", "v"},
        {"after a 511-character line", std::string(511, 'b') + "\nkey=v\n", nullptr},
        {"last line without newline", "other=1\nkey=v", nullptr},
        {"after a line starting with NUL", std::string("\0x\n", 3) + "key=v\n", nullptr},
        {"after empty lines", "\n\nkey=v\n", "v"},
        {"empty file", "", nullptr},
    };
    for (const auto &c : cases) {
        temp_dir dir;
        write_file(dir / "d", c.text);
        default_guard g;
        ASSERT_EQ(open_default_file((dir / "d").c_str()), 0) << c.name;
        EXPECT_EQ(found(find_default_entry("key=")), found(c.value)) << c.name;
    }
}

TEST(DefaultFile, OpenCloseAndMissingFiles)
{
    temp_dir dir;
    write_file(dir / "one", "key=1\n");
    write_file(dir / "two", "key=2\n");
    default_guard g;

    // Closing with no file open returns 0. Lookups and a rewind with none open are then harmless.
    EXPECT_EQ(close_default_file(), 0);
    EXPECT_EQ(found(find_default_entry("key=")), "null");
    EXPECT_EQ(found(find_next_default_entry("key=")), "null");
    rewind_default_file();

    ASSERT_EQ(open_default_file((dir / "one").c_str()), 0);
    EXPECT_EQ(found(find_default_entry("key=")), "[1]");
    // Opening a second file closes the first.
    ASSERT_EQ(open_default_file((dir / "two").c_str()), 0);
    EXPECT_EQ(found(find_default_entry("key=")), "[2]");

    // A file that cannot be opened leaves none current.
    EXPECT_EQ(open_default_file((dir / "missing").c_str()), -1);
    // default_file is the current file, and a failed open leaves it null.
    EXPECT_EQ(default_file, nullptr);
    EXPECT_EQ(found(find_default_entry("key=")), "null");

    ASSERT_EQ(open_default_file((dir / "one").c_str()), 0);
    // Opening a null name closes any current file and returns 0, even when nothing is open.
    EXPECT_EQ(open_default_file(nullptr), 0);
    EXPECT_EQ(default_file, nullptr);
    EXPECT_EQ(open_default_file(nullptr), 0);
    EXPECT_EQ(found(find_default_entry("key=")), "null");

    ASSERT_EQ(open_default_file((dir / "one").c_str()), 0);
    EXPECT_EQ(close_default_file(), 0);
    EXPECT_EQ(default_file, nullptr);
}

}  // namespace
