// The layout rows: every header type reaches its own layout's magic test, and
// the layout's flags decide what a later header with a wrong magic does to
// the run.
#include <gtest/gtest.h>

#include <string>

#include "tests/harness/archive_builder.h"
#include "tests/unit/write_util.h"

using namespace wtest;

namespace {

// Two members, "one" and "two", written with the engine's writer.
std::string two_members(const std::string &path, header_type type)
{
    open_output(path, type);
    member_record one("one", 4), two("two", 4);
    EXPECT_TRUE(write_member(one, "1111"));
    EXPECT_TRUE(write_member(two, "2222"));
    close_output();
    return harness::read_file(path);
}

// Where the header of "two" starts: a tar block named so, or the cpio header
// before the name.
size_t second_header(const std::string &bytes, bool blocks)
{
    if (!blocks)
        return bytes.find(std::string("two\0", 4)) - (size_t)active_properties.pr_header_size;
    for (size_t at = 0; at + TAR_BLOCK_SIZE <= bytes.size(); at += TAR_BLOCK_SIZE)
        if (bytes.compare(at, 4, std::string("two\0", 4)) == 0 &&
            bytes[at + harness::tarf::typeflag.offset] == '0')
            return at;
    return std::string::npos;
}

// Changes one byte of the header at at; a tar header gets a good checksum again.
void break_magic(std::string &bytes, size_t at, int offset, bool blocks)
{
    bytes[at + (size_t)offset] = (char)(bytes[at + (size_t)offset] ^ 1);
    if (!blocks)
        return;
    harness::seal_tar(bytes, at);
}

// Reads the archive as the type given; the members found.
int count_members(const std::string &path, header_type type)
{
    opt_list = 1;
    open_input(path, 20, type);
    size_t members = read_members({.data = false}).size();
    close_input();
    return (int)members;
}

TEST(LayoutRows, WrongMagicOfALaterHeader)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct row {
        header_type type;
        int offset;           // the byte changed in the second header
        const char *message;  // the report of the wrong magic; null: never tested
        bool read_on;         // the second member is read all the same
    } rows[] = {
        {HT_TAR, 257, nullptr, true},
        {HT_VESK, 508, "Wrong magic at: [0-9]+: '1", false},
        {HT_GNU, 257, "Wrong magic at: [0-9]+: 'tstar  '", true},
        {HT_USTAR, 257, "Wrong magic at: [0-9]+: 'tstar'", false},
        {HT_PAX, 257, "Wrong magic at: [0-9]+: 'tstar'", false},
        {HT_SUN, 257, "Wrong magic at: [0-9]+: 'tstar'", false},
        {HT_XVESK, 508, "Wrong magic at: [0-9]+: 'ustar'", false},
        {HT_XUSTAR, 257, "Wrong magic at: [0-9]+: 'tstar'", false},
        {HT_EXUSTAR, 257, "Wrong magic at: [0-9]+: 'tstar'", false},
        {HT_BIN, 0, "Wrong magic at: [0-9]+: '0070307'", false},
        {HT_CPIO, 0, "Wrong magic at: [0-9]+: '170707'", false},
        {HT_ODC, 0, nullptr, true},
        {HT_ASC, 0, "Wrong magic at: [0-9]+: '170701'", false},
        {HT_CRC, 0, "Wrong magic at: [0-9]+: '170702'", false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(header_type_name(r.type));
        env e;
        opt_no_warnings = 1;
        std::string bytes = two_members(e.path, r.type);
        use_format(r.type);
        bool blocks = r.type < HT_BIN;
        size_t at = second_header(bytes, blocks);
        ASSERT_NE(at, std::string::npos);
        ASSERT_EQ(count_members(e.path, r.type), 2);
        break_magic(bytes, at, r.offset, blocks);
        harness::write_file(e.path, bytes);
        if (!r.read_on) {
            EXPECT_EXIT(count_members(e.path, r.type), testing::ExitedWithCode(255), r.message);
            continue;
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(count_members(e.path, r.type), 2);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("Wrong magic") != std::string::npos, r.message != nullptr) << err;
    }
}

// Type bits in the mode field are a violation only plain ustar warns about.
TEST(LayoutRows, ModeTypeBitsWarnedInPlainUstarOnly)
{
    struct row {
        header_type type;
        bool warned;
    } rows[] = {
        // ustar last: the warning is given once a run.
        {HT_PAX, false}, {HT_SUN, false}, {HT_XUSTAR, false}, {HT_GNU, false}, {HT_USTAR, true},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(header_type_name(r.type));
        env e;
        opt_mode_type_bits = 1;
        two_members(e.path, r.type);
        opt_mode_type_bits = 0;
        opt_no_warnings = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(count_members(e.path, r.type), 2);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("(too many bits in mode field)") != std::string::npos, r.warned) << err;
    }
}

}  // namespace
