// Number parsers, string helpers and block routines.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/bytes.h"

namespace {

// One parser case: the input text, the base passed in (0 lets the prefix choose), the value
// expected in the output and how many characters the returned end pointer must lie past the start.
struct int64_case {
    const char *text;
    int base;
    int64_t value;
    size_t stop;  // characters used
};

TEST(Numbers, Int64BasesSignsBlanksAndStops)
{
    // Base 0 picks hex after "0x"/"0X", octal after a lone leading 0 and decimal otherwise. So
    // "017" gives 15, and "08" gives 0 and stops after one character because 8 is no octal digit.
    // "0x" with no hex digit after it still uses both characters and gives 0.
    const int64_case cases[] = {
        {"0x1F", 0, 31, 4},
        {"0X1f", 0, 31, 4},
        {"017", 0, 15, 3},
        {"9z", 0, 9, 1},
        {"08", 0, 0, 1},
        {"0x", 0, 0, 2},
        {"0", 0, 0, 1},
        {"", 0, 0, 0},
        {" \t-12", 0, -12, 5},
        {"+42", 0, 42, 3},
        {"-0x10", 0, -16, 5},
        {"\n5", 0, 0, 0},    // only blanks and tabs are skipped
        {"0x1F", 16, 0, 1},  // an explicit base keeps "0x"
        {"ff", 16, 255, 2},
        {"777", 8, 511, 3},
        {"789", 8, 7, 1},
        {"101", 2, 5, 3},
        {"fg", 36, 15, 1},  // letters beyond f never count
        {"9223372036854775807", 0, INT64_MAX, 19},
        {"-9223372036854775808", 0, INT64_MIN, 20},
        {"0x7fffffffffffffff", 0, INT64_MAX, 18},
    };
    for (const auto &c : cases) {
        // v starts at 12345, so the empty and "\n5" cases prove the parser stores 0 when it reads
        // no digits and does not leave the output untouched.
        int64_t v = 12345;
        const char *end = text_to_int64_base(c.text, &v, c.base);
        EXPECT_EQ(v, c.value) << '"' << c.text << "\" base " << c.base;
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.stop) << '"' << c.text << "\" base " << c.base;
    }
}

TEST(Numbers, OverflowStopsAtTheOffendingDigit)
{
    // Each row gives the count of characters taken before the digit that would overflow. For
    // example, "0" then "1" then 20 zeros is 8^20, which fits; one more octal zero would make
    // 2^63, so the parser stops at 22.
    struct {
        const char *text;
        size_t stop;
    } cases64[] = {
        {"9223372036854775808", 18}, {"-9223372036854775809", 19},    {"99999999999999999999999", 18},
        {"0x8000000000000000", 17},  {"01000000000000000000000", 22},
    };
    for (const auto &c : cases64) {
        int64_t v;
        const char *end = text_to_int64(c.text, &v);
        EXPECT_EQ(static_cast<size_t>(end - c.text), c.stop) << c.text;
        // The parser stops on a digit rather than at the NUL, so a caller can detect overflow by
        // checking whether the whole text was read.
        EXPECT_NE(*end, '\0') << c.text;
    }

    // The 32-bit parsers stop where the 64-bit one goes on.
    int32_t l = 0;
    const char *text = "4294967295";
    // 429496729 fits in 32 bits, but the tenth digit would pass INT32_MAX, so the parser stops one
    // character short.
    EXPECT_EQ(text_to_long(text, &l), text + 9);
    int64_t ll = 0;
    EXPECT_EQ(text_to_int64(text, &ll), text + 10);
    EXPECT_EQ(ll, 4294967295LL);

    struct {
        const char *text;
        int32_t value;
        bool whole;
    } cases32[] = {
        {"2147483647", INT32_MAX, true},  {"-2147483648", INT32_MIN, true},
        {"2147483648", 214748364, false}, {"-2147483649", -214748364, false},
        {"0x80000000", 0, false},
    };
    // Only rows marked whole have their value checked; the others must merely stop before the end,
    // like "2147483648", which overflows on its last digit.
    for (const auto &c : cases32) {
        int32_t v;
        const char *end = text_to_long(c.text, &v);
        EXPECT_EQ(*end == '\0', c.whole) << c.text;
        if (c.whole) {
            EXPECT_EQ(v, c.value) << c.text;
        }
        int i;
        // The int parser must stop at exactly the same character as the long parser for every row.
        EXPECT_EQ(text_to_int(c.text, &i), end) << c.text;
        if (c.whole) {
            EXPECT_EQ(i, c.value) << c.text;
        }
    }
    int32_t h;
    const char *hex = "7fffffff";
    // Eight hex digits with no "0x" prefix, in explicit base 16, reach INT32_MAX without
    // overflowing.
    EXPECT_EQ(text_to_long_base(hex, &h, 16), hex + 8);
    EXPECT_EQ(h, INT32_MAX);
}

TEST(Strings, SameString)
{
    // A null on either side, or on both, counts as unequal, even against an empty string; two
    // empty strings are equal.
    EXPECT_EQ(same_string(nullptr, ""), 0);
    EXPECT_EQ(same_string("", nullptr), 0);
    EXPECT_EQ(same_string(nullptr, nullptr), 0);
    EXPECT_EQ(same_string("", ""), 1);
    EXPECT_EQ(same_string("abc", "abc"), 1);
    EXPECT_EQ(same_string("abc", "abcd"), 0);
    EXPECT_EQ(same_string("abcd", "abc"), 0);
}

TEST(Strings, JoinStringsIsBoundedAndChains)
{
    char buf[16];
    // Filling with 'X' makes EXPECT_STREQ fail unless join_strings writes its own terminating NUL.
    std::memset(buf, 'X', sizeof buf);
    // The argument list ends with a typed null pointer. The result points at the new NUL, so it
    // can be the start of the next call, which is given the room left (16 - 5 = 11).
    char *end = join_strings(buf, sizeof buf, "ab", "", "cde", static_cast<const char *>(nullptr));
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(end, buf + 5);
    end = join_strings(end, sizeof buf - 5, "/f", static_cast<const char *>(nullptr));
    EXPECT_STREQ(buf, "abcde/f");

    // With no strings at all, only the NUL is written, and the start pointer comes back.
    EXPECT_EQ(join_strings(buf, sizeof buf, static_cast<const char *>(nullptr)), buf);
    EXPECT_STREQ(buf, "");

    // Cut at the room, never past it.
    char small[8];
    std::memset(small, 'X', sizeof small);
    char guard = 'G';
    // Room 5 holds four characters and the NUL, so "abcdefgh" is cut to "abcd", and small[5] keeps
    // its 'X'.
    end = join_strings(small, 5, "abc", "defgh", static_cast<const char *>(nullptr));
    EXPECT_STREQ(small, "abcd");
    EXPECT_EQ(end, small + 4);
    EXPECT_EQ(small[5], 'X');
    // With zero room nothing is written, not even a NUL, so small[0] keeps the 'a' from before.
    EXPECT_EQ(join_strings(small, 0, "abc", static_cast<const char *>(nullptr)), small);
    EXPECT_EQ(small[0], 'a');
    EXPECT_EQ(guard, 'G');
}

TEST(Blocks, TransferBytesHandlesOverlapBothWays)
{
    // Shifts in both directions make the source range and the destination range overlap from
    // either side. Shifts 33 and -40 move the data by more than 32 bytes.
    for (int shift : {1, -1, 3, -5, 33, -40}) {
        std::vector<unsigned char> buf(300);
        for (size_t i = 0; i < buf.size(); i++)
            buf[i] = static_cast<unsigned char>(i * 7 + 1);
        std::vector<unsigned char> want = buf;
        size_t from = 100, count = 100;
        // For example, shift -40 makes to 60, so bytes 100..199 move to 60..159, and std::memmove
        // in want gives the expected result.
        size_t to = static_cast<size_t>(static_cast<int>(from) + shift);
        std::memmove(want.data() + to, want.data() + from, count);
        // The argument order is source, then destination, then count. The result points just past
        // the last byte written.
        void *r = transfer_bytes(buf.data() + from, buf.data() + to, static_cast<int64_t>(count));
        EXPECT_EQ(r, buf.data() + to + count);
        EXPECT_EQ(buf, want) << "shift " << shift;
    }
    char a[4] = "abc", b[4] = "xyz";
    // A count of zero or below copies nothing and returns the destination.
    EXPECT_EQ(transfer_bytes(a, b, 0), b);
    EXPECT_EQ(transfer_bytes(a, b, -3), b);
    EXPECT_STREQ(b, "xyz");
}

TEST(Blocks, SetBytesAndSwapPairs)
{
    std::vector<unsigned char> buf(100, 0);
    // Start offsets 0..3 and counts around 32 cover misaligned heads and tails.
    for (int start : {0, 1, 2, 3}) {
        for (int count : {0, 1, 31, 32, 33, 70}) {
            std::fill(buf.begin(), buf.end(), 0);
            // Only the low byte of the value is stored (0x1AB writes 0xAB). Every byte outside
            // [start, start+count) must stay 0.
            void *r = set_bytes(buf.data() + start, count, 0x1AB);
            EXPECT_EQ(r, buf.data() + start + count);
            for (int i = 0; i < 100; i++)
                EXPECT_EQ(buf[i], (i >= start && i < start + count) ? 0xAB : 0) << start << ' ' << count;
        }
    }
    EXPECT_EQ(set_bytes(buf.data(), -1, 1), buf.data());

    char s[] = "ABCDE";
    // An odd length leaves the last byte in place; lengths 1 and 0 change nothing.
    swap_byte_pairs(s, 5);
    EXPECT_STREQ(s, "BADCE");
    char t[] = "ABCD";
    swap_byte_pairs(t, 4);
    EXPECT_STREQ(t, "BADC");
    swap_byte_pairs(t, 1);
    swap_byte_pairs(t, 0);
    EXPECT_STREQ(t, "BADC");
}

TEST(Blocks, FirstDifferenceForEveryAlignment)
{
    std::vector<unsigned char> a(4096 + 8), b(4096 + 8);
    for (size_t i = 0; i < a.size(); i++)
        a[i] = b[i] = static_cast<unsigned char>(i * 13);
    // All 16 pairings of offsets 0..3 are tried, so the two buffers can be aligned differently
    // from each other.
    for (int oa = 0; oa < 4; oa++) {
        for (int ob = 0; ob < 4; ob++) {
            // Same bytes at different offsets: copy a's window into b's.
            std::memcpy(b.data() + ob, a.data() + oa, 4096);
            // The result is the index of the first differing byte, or the count itself when the
            // range matches.
            EXPECT_EQ(find_first_difference(a.data() + oa, b.data() + ob, 4096), 4096);
            for (int64_t at : {0, 1, 3, 7, 31, 32, 37, 100, 4064, 4090, 4095}) {
                // Flipping bit 0x40 puts a difference at exactly one index, and the flip is undone
                // after the checks.
                b[ob + at] ^= 0x40;
                EXPECT_EQ(find_first_difference(a.data() + oa, b.data() + ob, 4096), at)
                    << oa << ' ' << ob << ' ' << at;
                // A shorter count that stops before the difference sees none.
                EXPECT_EQ(find_first_difference(a.data() + oa, b.data() + ob, at), at);
                b[ob + at] ^= 0x40;
            }
        }
    }
    EXPECT_EQ(find_first_difference(a.data(), b.data(), 0), 0);
    // A negative count is returned as it is.
    EXPECT_EQ(find_first_difference(a.data(), b.data(), -2), -2);
}

TEST(Blocks, FirstNonzeroForEveryAlignment)
{
    std::vector<unsigned char> z(600, 0);
    for (int off = 0; off < 4; off++) {
        EXPECT_EQ(find_first_nonzero(z.data() + off, 512), 512);
        for (int64_t at : {0, 2, 8, 31, 37, 64, 500, 511}) {
            z[off + at] = 1;
            // Only one byte is set at a time, so the result must be that byte's index, or 512 when
            // none is set.
            EXPECT_EQ(find_first_nonzero(z.data() + off, 512), at) << off << ' ' << at;
            z[off + at] = 0;
        }
    }
    EXPECT_EQ(find_first_nonzero(z.data(), 0), 0);
    EXPECT_EQ(find_first_nonzero(z.data(), -1), -1);
}

TEST(Errno, ReadAndExchange)
{
    errno = EPERM;
    EXPECT_EQ(current_errno(), EPERM);
    // exchange_errno stores the new value and returns the one it replaced.
    EXPECT_EQ(exchange_errno(ENOENT), EPERM);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(current_errno(), ENOENT);
}

}  // namespace
