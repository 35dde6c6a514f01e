// Numeric fields of tar headers: every reading and writing rule, octal and
// base-256, by tables of cases.
#include "engine/format/tarfield.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "engine/format/header.h"
#include "engine/format/props.h"

namespace {

std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += (char)b;
    return s;
}

// Writes value into a zeroed field of width bytes with n digits under fill.
struct written {
    bool ok;
    std::string field;
};
written write_octal(uint64_t value, int n, int width, char fill, bool wide)
{
    format_properties saved = active_properties;
    active_properties.pr_fillc = fill;
    std::string field(width, '\0');
    bool ok = wide ? format_octal_64(field.data(), value, n, width)
                   : format_octal(field.data(), (uint32_t)value, n);
    active_properties = saved;
    return {ok, field};
}

TEST(Octal, WriterLayout)
{
    using namespace std::string_literals;
    struct {
        uint64_t value;
        int n, width;
        char fill;
        bool ok;
        std::string field;
    } rows[] = {
        {0, 6, 8, ' ', true, "     0 \0"s},
        {0, 7, 8, '0', true, "0000000 "s},
        {0644, 6, 8, ' ', true, "   644 \0"s},
        {0644, 7, 8, '0', true, "0000644 "s},
        {07777777, 7, 8, '0', true, "7777777 "s},
        {0777777, 6, 8, ' ', true, "777777 \0"s},
        // too many digits: refused, the field is left alone
        {01000000, 6, 8, ' ', false, std::string(8, '\0')},
        {010000000, 7, 8, '0', false, std::string(8, '\0')},
        {UINT32_MAX, 11, 12, '0', true, "37777777777 "s},
        {UINT32_MAX, 10, 12, ' ', false, std::string(12, '\0')},
    };
    for (const auto &row : rows) {
        written w = write_octal(row.value, row.n, row.width, row.fill, false);
        EXPECT_EQ(w.ok, row.ok) << std::oct << row.value;
        EXPECT_EQ(w.field, row.field) << std::oct << row.value;
    }
}

TEST(Octal, WideWriterSwitchesToBase256)
{
    using namespace std::string_literals;
    struct {
        uint64_t value;
        int n, width;
        bool ok;
        std::string field;
    } rows[] = {
        {0x1FFFFFFFFull, 11, 12, true, "77777777777 "s},
        {0x200000000ull, 11, 12, true, "\x80\0\0\0\0\0\0\x02\0\0\0\0"s},
        {UINT64_MAX, 11, 12, true, "\x80\0\0\0\xff\xff\xff\xff\xff\xff\xff\xff"s},
        {07777777, 7, 8, true, "7777777 "s},
        {010000000, 7, 8, true, "\x80\0\0\0\0\x20\0\0"s},
        {(1ull << 56) - 1, 7, 8, true, "\x80\xff\xff\xff\xff\xff\xff\xff"s},
        {1ull << 56, 7, 8, false, std::string(8, '\0')},
    };
    for (const auto &row : rows) {
        written w = write_octal(row.value, row.n, row.width, '0', true);
        EXPECT_EQ(w.ok, row.ok) << row.value;
        EXPECT_EQ(w.field, row.field) << row.value;
    }

    // Base-256 rewrites every byte, so an earlier octal text cannot leak in.
    std::string field = "77777777777 ";
    ASSERT_TRUE(format_base256_64(field.data(), 5, 11));
    EXPECT_EQ(field, "\x80\0\0\0\0\0\0\0\0\0\0\x05"s);
    std::string small = "0000644 ";
    ASSERT_TRUE(format_base256_64(small.data(), 0x01020304, 7));
    EXPECT_EQ(small, "\x80\0\0\0\x01\x02\x03\x04"s);
    EXPECT_FALSE(format_base256_64(small.data(), 0x100, 1));
}

TEST(Octal, RoundTripsAtTheEdgesOfEachWidth)
{
    struct {
        int width, n;
        std::vector<uint64_t> values;
    } rows[] = {
        {8, 7, {0, 1, 07777777, 010000000, (1ull << 56) - 1}},
        {8, 6, {0, 0777777, 01000000}},
        {12, 11, {0, 1, 0x1FFFFFFFFull, 0x200000000ull, INT64_MAX, UINT64_MAX}},
    };
    for (const auto &row : rows) {
        for (char fill : {'0', ' '}) {
            for (uint64_t value : row.values) {
                // Neighbours full of digits: reading must stay inside the field.
                std::string block(row.width + 8, '7');
                written w = write_octal(value, row.n, row.width, fill, true);
                ASSERT_TRUE(w.ok) << value;
                block.replace(0, row.width, w.field);
                uint64_t back = 1234;
                EXPECT_TRUE(parse_octal_64(block.data(), row.width, &back)) << value;
                EXPECT_EQ(back, value) << "width " << row.width << " fill '" << fill << "'";
                if (value <= UINT32_MAX && octal_fits(value, row.n)) {
                    uint32_t narrow = 1234;
                    EXPECT_TRUE(parse_octal(block.data(), row.width, &narrow));
                    EXPECT_EQ(narrow, value);
                }
            }
        }
    }
}

TEST(Octal, ReadersStayInsideTheField)
{
    struct {
        std::string text;
        int width;
        bool ok;
        uint64_t value;
    } rows[] = {
        {"  0644 \0", 8, true, 0644},
        {"0000644\0", 8, true, 0644},
        {"   644\0\0", 8, true, 0644},
        {"12389   ", 8, true, 0123},  // a non-octal byte ends the number
        {"        ", 8, true, 0},     // no digits read as 0
        {std::string(8, '\0'), 8, true, 0},
        {"\0"
         "777",
         4, true, 0},                      // a NUL is not skipped
        {"77777777", 8, true, 077777777},  // a full field ends at its width
        {"777777777777", 12, true, 0777777777777},
        {"        1234", 12, true, 01234},
    };
    for (const auto &row : rows) {
        // The field is the whole heap allocation: any read past it is caught.
        std::unique_ptr<char[]> field(new char[row.width]);
        memcpy(field.get(), row.text.data(), row.width);
        uint64_t value = 99;
        EXPECT_EQ(parse_octal_64(field.get(), row.width, &value), row.ok) << row.text;
        EXPECT_EQ(value, row.value) << row.text;
        value = 99;
        EXPECT_EQ(parse_octal_digits(field.get(), row.width, &value), row.ok) << row.text;
        EXPECT_EQ(value, row.value) << row.text;
    }

    // Only parse_octal_64 reads a base-256 field; to the octal reader it has no digits.
    const char base256[8] = {(char)0x80, 0, 0, 0, 0, 0, 0x01, 0x00};
    uint64_t octal_value = 99, either_value = 0;
    EXPECT_TRUE(parse_octal_digits(base256, 8, &octal_value));
    EXPECT_EQ(octal_value, 0u);
    EXPECT_TRUE(parse_octal_64(base256, 8, &either_value));
    EXPECT_EQ(either_value, 256u);

    // The mode field full of digits does not run on into the uid field.
    tar_header_block b;
    memset(&b, 0, sizeof b);
    memcpy(b.ustar.mode, "77777777", 8);
    memcpy(b.ustar.uid, "1234567 ", 8);
    uint32_t mode = 0;
    EXPECT_TRUE(parse_octal(b.ustar.mode, sizeof b.ustar.mode, &mode));
    EXPECT_EQ(mode, 077777777u);

    // A field at the very end of the block.
    memset(b.bytes + 500, '7', 12);
    uint64_t last = 0;
    EXPECT_TRUE(parse_octal_64((const char *)b.bytes + 500, 12, &last));
    EXPECT_EQ(last, 0777777777777u);
}

// A number's text runs from its leading blanks to its first blank or NUL;
// only a byte inside it that is no octal digit makes the field unclean.
TEST(Octal, NumberEndsAtItsFirstBlankOrNul)
{
    using namespace std::string_literals;
    struct {
        std::string text;
        int length;
        bool clean;
    } rows[] = {
        {"000000 @", 6, true},   {"  0644 x", 6, true},         {"0644\0zz\0"s, 4, true},
        {"\0abcdefg"s, 0, true}, {"        ", 8, true},         {"12345670", 8, true},
        {"  12x4  ", 6, false},  {"0644\xff\0\0\0"s, 5, false}, {"aaaaaaaa", 8, false},
    };
    for (const auto &row : rows) {
        std::unique_ptr<char[]> field(new char[8]);
        memcpy(field.get(), row.text.data(), 8);
        EXPECT_EQ(octal_text_length(field.get(), 8), row.length) << row.text;
        EXPECT_EQ(octal_field_clean(field.get(), 8), row.clean) << row.text;
    }
}

TEST(Octal, ValuesTooLargeForTheResultAreBad)
{
    uint32_t narrow = 0;
    EXPECT_FALSE(parse_octal("77777777777 ", 12, &narrow));  // 33 bits
    EXPECT_TRUE(parse_octal("37777777777 ", 12, &narrow));   // 32 bits
    EXPECT_EQ(narrow, UINT32_MAX);

    std::string digits(24, '7');
    uint64_t wide = 0;
    EXPECT_FALSE(parse_octal_64(digits.data(), 24, &wide));  // 72 bits
    EXPECT_TRUE(parse_octal_64(digits.data(), 21, &wide));   // 63 bits
    EXPECT_EQ(wide, (uint64_t)INT64_MAX);
}

TEST(Base256, Readers)
{
    using namespace std::string_literals;
    struct {
        std::string field;
        int n;
        bool ok;
        uint64_t value;
    } rows[] = {
        {"\x80\0\0\0\0\0\0\0\0\0\0\x05"s, 11, true, 5},
        {"\x80\0\0\0\xff\xff\xff\xff\xff\xff\xff\xff"s, 11, true, UINT64_MAX},
        {"\x80\0\0\x01\0\0\0\0\0\0\0\0"s, 11, false, 0},  // 65 bits
        {"\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xfe"s, 11, false, 0},
        {"\x81\0\0\0\0\0\0\0"s, 7, true, 1ull << 56},  // marker byte keeps its low bits
        {"\x80\0\0\0\0\0\x01\x02"s, 7, true, 0x102},
    };
    for (const auto &row : rows) {
        uint64_t value = 0;
        EXPECT_EQ(parse_base256_64(row.field.data(), row.n, &value), row.ok);
        if (row.ok) {
            EXPECT_EQ(value, row.value);
        }
        // The octal reader hands a marked field to the base-256 reader.
        uint64_t via_octal = 0;
        EXPECT_EQ(parse_octal_64(row.field.data(), row.n + 1, &via_octal), row.ok);
        if (row.ok) {
            EXPECT_EQ(via_octal, row.value);
        }
    }
    uint32_t narrow = 0;
    // The plain 32-bit reader takes no base-256.
    EXPECT_TRUE(parse_octal("\x80\0\0\0\0\0\0\x05", 8, &narrow));
    EXPECT_EQ(narrow, 0u);
}

TEST(TarFields, SignedBase256)
{
    struct row {
        int width;
        int64_t value;
        bool ok;
        std::string bytes;
    } rows[] = {
        {12, -1, true, std::string(12, '\xFF')},
        {12, -2, true, std::string(11, '\xFF') + "\xFE"},
        {12, 5, true, bytes({0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5})},
        {8, ((int64_t)1 << 56) - 1, true, bytes({0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {8, (int64_t)1 << 56, false, ""},
        {8, -((int64_t)1 << 56), true, bytes({0xFF, 0, 0, 0, 0, 0, 0, 0})},
        {8, -((int64_t)1 << 56) - 1, false, ""},
        {2, 0xFF, true, bytes({0x80, 0xFF})},
        {2, 0x100, false, ""},
        {2, -256, true, bytes({0xFF, 0x00})},
        {2, -257, false, ""},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.value);
        char field[12] = {};
        EXPECT_EQ(put_signed_base256(field, r.width, r.value), r.ok);
        if (r.ok) {
            EXPECT_EQ(std::string(field, (size_t)r.width), r.bytes);
        }
    }
}

// Sizes and times as the header readers take them: sizes never negative,
// times negative in two's complement, neither wrapping round.
TEST(TarFields, SizeAndTimeReaders)
{
    using namespace std::string_literals;
    const std::string ff4(4, '\xFF');
    struct row {
        const char *what;
        std::string field;
        bool size_ok;
        int64_t size;
        bool time_ok;
        int64_t time;
    } rows[] = {
        {"octal", "00000000017 ", true, 15, true, 15},
        {"blank filled", "         17 ", true, 15, true, 15},
        {"base-256", "\x80\0\0\0\0\0\0\0\0\0\0\x05"s, true, 5, true, 5},
        // Sizes are walked in whole blocks: one that cannot be rounded up
        // to a block is bad, as a time it is good.
        {"largest", "\x80\0\0\0\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s, false, 0, true, INT64_MAX},
        {"largest in whole blocks", "\x80\0\0\0\x7F\xFF\xFF\xFF\xFF\xFF\xFE\0"s, true, INT64_MAX - 511, true,
         INT64_MAX - 511},
        {"one past whole blocks", "\x80\0\0\0\x7F\xFF\xFF\xFF\xFF\xFF\xFE\x01"s, false, 0, true,
         INT64_MAX - 510},
        {"above the signed range", "\x80\0\0\0\x80\0\0\0\0\0\0\0"s, false, 0, false, 0},
        {"minus one", std::string(12, '\xFF'), false, 0, true, -1},
        {"minus two", std::string(11, '\xFF') + "\xFE", false, 0, true, -2},
        {"smallest", ff4 + "\x80\0\0\0\0\0\0\0"s, false, 0, true, INT64_MIN},
        {"below the signed range", ff4 + "\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s, false, 0, false, 0},
        {"sign bytes broken", "\xFF\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"s, false, 0, false, 0},
        {"short field", "\xFF\xFF\xFF\xFE"s, true, 0x7FFFFFFE, true, -2},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        // The field is the whole heap allocation: any read past it is caught.
        std::unique_ptr<char[]> field(new char[r.field.size()]);
        memcpy(field.get(), r.field.data(), r.field.size());
        int width = (int)r.field.size();
        int64_t value = 99;
        EXPECT_EQ(parse_size_field(field.get(), width, &value), r.size_ok);
        EXPECT_EQ(value, r.size);
        value = 99;
        EXPECT_EQ(parse_time_field(field.get(), width, &value), r.time_ok);
        EXPECT_EQ(value, r.time);
    }
    // What the signed writer puts, the time reader takes back.
    for (int64_t v : {(int64_t)-1, (int64_t)-12345678901, INT64_MIN, (int64_t)0x200000000, INT64_MAX}) {
        char field[12] = {};
        ASSERT_TRUE(put_signed_base256(field, 12, v));
        int64_t back = 0;
        EXPECT_TRUE(parse_time_field(field, 12, &back)) << v;
        EXPECT_EQ(back, v);
    }
}

// A value the octal digits cannot hold: refused, put in base-256, or written
// as the nearest value the digits hold (an extended header carries it).
TEST(TarFields, OverflowRules)
{
    using namespace std::string_literals;
    struct row {
        int64_t value;
        field_overflow overflow;
        bool ok;
        std::string field;  // empty: left alone
    } rows[] = {
        {0644, OVERFLOW_REFUSE, true, "0000644 "s},
        {07777777, OVERFLOW_REFUSE, true, "7777777 "s},
        {010000000, OVERFLOW_REFUSE, false, ""},
        {010000000, OVERFLOW_BASE256, true, "\x80\0\0\0\0\x20\0\0"s},
        {010000000, OVERFLOW_NEAREST, true, "7777777 "s},
        {(int64_t)1 << 56, OVERFLOW_BASE256, false, ""},
        {-1, OVERFLOW_REFUSE, false, ""},
        {-1, OVERFLOW_BASE256, true, std::string(8, '\xFF')},
        {-2, OVERFLOW_NEAREST, true, "0000000 "s},
    };
    format_properties saved = active_properties;
    active_properties.pr_fillc = '0';
    for (const row &r : rows) {
        SCOPED_TRACE(r.value);
        SCOPED_TRACE(r.overflow);
        std::string field(8, 'z');
        EXPECT_EQ(put_signed_field(field.data(), 8, 7, r.value, r.overflow), r.ok);
        EXPECT_EQ(field, r.field.empty() ? std::string(8, 'z') : r.field);
        if (r.value >= 0) {
            std::string unsigned_field(8, 'z');
            EXPECT_EQ(put_unsigned_field(unsigned_field.data(), 8, 7, (uint64_t)r.value, r.overflow), r.ok);
            EXPECT_EQ(unsigned_field, field);
        }
    }
    active_properties = saved;
}

// Only the own and GNU families read base-256.
TEST(TarFields, FormatsThatTakeBase256)
{
    format_properties saved = active_properties;
    struct row {
        header_type type;
        bool takes;
    } rows[] = {
        {HT_TAR, false}, {HT_USTAR, false}, {HT_PAX, false},   {HT_SUN, false},    {HT_VESK, true},
        {HT_GNU, true},  {HT_XVESK, true},  {HT_XUSTAR, true}, {HT_EXUSTAR, true},
    };
    for (const row &r : rows) {
        setprops(r.type);
        EXPECT_EQ(format_takes_base256(), r.takes) << r.type;
    }
    active_properties = saved;
}

}  // namespace
