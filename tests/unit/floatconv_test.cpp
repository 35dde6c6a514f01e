// Decimal text and floating-point conversion: the scanner's edge rules, the
// digit modes, the text forms, and sweeps against the C library's strtod and
// printf and the standard library's to_chars.
#include "support/floatconv.h"

#include <gtest/gtest.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/format.h"

namespace {

const double smallest_subnormal = std::numeric_limits<double>::denorm_min();

uint64_t bits_of(double v) { return std::bit_cast<uint64_t>(v); }

// A finite double of random bits.
double random_double(std::mt19937_64 &rng)
{
    for (;;) {
        double v = std::bit_cast<double>(rng());
        if (std::isfinite(v))
            return v;
    }
}

struct scan_case {
    const char *text;
    double want;
    int used;  // characters taken
    bool range_error;
};

TEST(TextToDouble, EdgeRulesOfTheScanner)
{
    const double two53 = 9007199254740992.0;
    const scan_case cases[] = {
        {"  -12.5e1x", -125, 9, false},
        {"1e", 1, 1, false},
        {"1e+", 1, 1, false},
        {"1E-2", 0.01, 4, false},
        {".5", 0.5, 2, false},
        {"5.", 5, 2, false},
        {".", 0, 0, false},
        {"e5", 0, 0, false},
        {" .e5", 0, 0, false},
        {"", 0, 0, false},
        {"   ", 0, 0, false},
        {"0000", 0, 4, false},
        {"0.000e7z", 0, 7, false},
        {"\t\n\v\f\r 7", 7, 7, false},
        {"12,5", 12, 2, false},  // only the locale's point
        {"inf", 0, 0, false},
        {"0x10", 0, 1, false},
        {"1e400", HUGE_VAL, 5, true},
        {"-1e400", -HUGE_VAL, 6, true},
        {"1e-400", 0, 6, true},
        {"2.4e-324", 0, 8, true},
        {"4.9e-324", smallest_subnormal, 8, false},
        {"2.5e-324", smallest_subnormal, 8, false},
        {"0e99999999999", 0, 13, false},
        {"9007199254740993", two53, 16, false},  // 2^53 + 1: halfway, to even
        {"9007199254740993.0000000000000000000001", two53 + 2, 39, false},
        {"9007199254740995", two53 + 4, 16, false},
        {"1e0000000000000000001", 10, 21, false},  // leading zeros of the exponent skipped
        {"1e-000000001000000000", 0, 21, true},    // more than 8 digits: 19999
        {"0.0000000000000000000000000000000001e34", 1, 39, false},
        {"1.7976931348623157e308", std::numeric_limits<double>::max(), 22, false},
        {"1.7976931348623159e308", HUGE_VAL, 22, true},
    };
    for (const scan_case &c : cases) {
        errno = 0;
        const char *end = nullptr;
        double got = text_to_double(c.text, &end);
        EXPECT_EQ(bits_of(got), bits_of(c.want)) << c.text << " gave " << got;
        EXPECT_EQ(end - c.text, c.used) << c.text;
        EXPECT_EQ(errno == ERANGE, c.range_error) << c.text;
    }
    // No number after a sign: negative zero, end at the start.
    const char *end = nullptr;
    const char *minus = "  -x";
    EXPECT_TRUE(std::signbit(text_to_double(minus, &end)));
    EXPECT_EQ(end, minus);
    EXPECT_TRUE(std::signbit(text_to_double("-0.0", nullptr)));
}

// Digit strings far longer than any buffer: rounding sees the digits that matter
// and whether anything nonzero follows.
TEST(TextToDouble, VeryLongDigitStrings)
{
    std::string ones = "1" + std::string(10000, '0') + "e-10000";
    EXPECT_EQ(text_to_double(ones.c_str(), nullptr), 1.0);
    std::string tiny_tail = "0.1" + std::string(5000, '0') + "1";
    EXPECT_EQ(bits_of(text_to_double(tiny_tail.c_str(), nullptr)), bits_of(0.1));
    // Halfway between 1 and the next double, then a 1 a thousand digits later.
    std::string half = "1.00000000000000011102230246251565404236316680908203125";
    EXPECT_EQ(text_to_double(half.c_str(), nullptr), 1.0);
    std::string above = half + std::string(1000, '0') + "1";
    EXPECT_EQ(text_to_double(above.c_str(), nullptr), std::nextafter(1.0, 2.0));
    std::string zeros = "0." + std::string(200000, '0');
    const char *end = nullptr;
    errno = 0;
    EXPECT_EQ(text_to_double(zeros.c_str(), &end), 0.0);
    EXPECT_EQ(end, zeros.c_str() + zeros.size());
    EXPECT_EQ(errno, 0);
}

// Random doubles read back from their shortest and 17-digit texts, and random
// long digit texts agree with the C library's correctly rounded strtod.
TEST(TextToDouble, RandomSweepAgainstStrtod)
{
    std::mt19937_64 rng(20240611);
    char text[64];
    for (int i = 0; i < 100000; i++) {
        double v = random_double(rng);
        auto r = std::to_chars(text, text + sizeof text, v);
        *r.ptr = '\0';
        EXPECT_EQ(bits_of(text_to_double(text, nullptr)), bits_of(v)) << text;
        std::snprintf(text, sizeof text, "%.17g", v);
        EXPECT_EQ(bits_of(text_to_double(text, nullptr)), bits_of(v)) << text;
    }
    std::uniform_int_distribution<int> length(1, 900), exponent(-420, 330), digit(0, 9);
    for (int i = 0; i < 20000; i++) {
        std::string s = i % 2 ? "-" : "";
        int n = length(rng);
        for (int k = 0; k < n; k++)
            s += static_cast<char>('0' + digit(rng));
        if (i % 3 == 0)
            s.insert(s.size() - static_cast<size_t>(n) / 2, ".");
        s += "e" + std::to_string(exponent(rng) - n);
        errno = 0;
        double got = text_to_double(s.c_str(), nullptr);
        bool got_range = errno == ERANGE;
        errno = 0;
        double want = std::strtod(s.c_str(), nullptr);
        ASSERT_EQ(bits_of(got), bits_of(want)) << s;
        if (want == 0 || std::isinf(want)) {
            EXPECT_EQ(got_range, errno == ERANGE) << s;
        }
    }
}

struct digits_case {
    double value;
    int mode;
    int ndigits;
    const char *digits;
    int position;
};

TEST(DoubleToDigits, ModesAndRounding)
{
    const digits_case cases[] = {
        {0.1, 0, 0, "1", 0},
        {1.0, 2, 5, "1", 1},
        {0.5, 3, 0, "0", 1},
        {1.5, 3, 0, "2", 1},
        {2.5, 3, 0, "2", 1},
        {9.99, 2, 2, "1", 2},
        {0.001, 3, 2, "0", 1},
        {0.006, 3, 2, "1", -1},
        {123.456, 2, 0, "1", 3},
        {123.456, 42, 0, "123456", 3},  // unknown mode: shortest
        // 1e23 lies exactly halfway between two doubles and reads back as the
        // even one; mode 1 does not accept the halfway text.
        {1e23, 0, 0, "1", 24},
        {1e23, 1, 0, "9999999999999999", 23},
        {1e23, 4, 20, "9999999999999999", 23},
        {1e23, 4, 3, "1", 24},
        // Places before the point.
        {1234.5, 3, -2, "12", 4},
        {1250, 3, -2, "12", 4},
        {1350, 3, -2, "14", 4},
        {1250.0000001, 3, -2, "13", 4},
        {9999, 3, -1, "1", 5},
        {50, 3, -2, "0", 1},
        {51, 3, -2, "1", 3},
        {0.7, 3, 0, "1", 1},
        {1e300, 3, -400, "0", 1},
        {1e300, 3, -300, "1", 301},
        // Stopping early at the shortest text.
        {0.1, 4, 20, "1", 0},
        {1.0 / 3, 4, 5, "33333", 0},
        {0.1, 5, 30, "1", 0},
        {0.30000000000000004, 7, 20, "30000000000000004441", 0},
        {0.30000000000000004, 5, 20, "30000000000000004", 0},
        {smallest_subnormal, 0, 0, "5", -323},
        {smallest_subnormal, 2, 3, "494", -323},
        {std::numeric_limits<double>::max(), 0, 0, "17976931348623157", 309},
    };
    for (const digits_case &c : cases) {
        int position = 0, sign = 0;
        const char *end = nullptr;
        const char *got = double_to_digits(c.value, c.mode, c.ndigits, &position, &sign, &end);
        EXPECT_STREQ(got, c.digits) << c.value << " mode " << c.mode << " ndigits " << c.ndigits;
        EXPECT_EQ(position, c.position) << c.value << " mode " << c.mode << " ndigits " << c.ndigits;
        EXPECT_EQ(end, got + std::strlen(got));
        EXPECT_EQ(sign, 0);
    }
}

TEST(DoubleToDigits, SignsZerosAndSpecialValues)
{
    int position = 0, sign = 0;
    EXPECT_STREQ(double_to_digits(-0.0, 0, 0, &position, &sign, nullptr), "0");
    EXPECT_EQ(position, 1);
    EXPECT_EQ(sign, 1);
    EXPECT_STREQ(double_to_digits(-HUGE_VAL, 2, 5, &position, &sign, nullptr), "Infinity");
    EXPECT_EQ(position, float_special_position);
    EXPECT_EQ(sign, 1);
    EXPECT_STREQ(double_to_digits(-NAN, 3, 5, &position, &sign, nullptr), "NaN");
    EXPECT_EQ(sign, 1);

    EXPECT_STREQ(e_digits(0.0, 4, &position, &sign), "0000");
    EXPECT_EQ(position, 1);
    EXPECT_STREQ(f_digits(0.0, 2, &position, &sign), "00");
    EXPECT_EQ(position, 0);
    EXPECT_STREQ(e_digits(1.5, 5, &position, &sign), "15000");
    EXPECT_STREQ(f_digits(0.001, 2, &position, &sign), "000");
    EXPECT_EQ(position, 1);
    EXPECT_STREQ(f_digits(12.5, 3, &position, &sign), "12500");
    // The words are never padded in place.
    EXPECT_STREQ(e_digits(HUGE_VAL, 20, &position, &sign), "Infinity");
    EXPECT_STREQ(f_digits(NAN, 20, &position, &sign), "NaN");
    EXPECT_STREQ(double_to_digits(HUGE_VAL, 0, 0, &position, &sign, nullptr), "Infinity");
}

// Digits and position of an exact long double (no trailing zeros).
std::string exact_text(long double v, int *position)
{
    char text[1000];
    *std::to_chars(text, text + sizeof text - 1, v, std::chars_format::scientific, 900).ptr = '\0';
    const char *e = std::strchr(text, 'e');
    *position = std::atoi(e + 1) + 1;
    std::string digits = text[0] + std::string(static_cast<const char *>(text) + 2, e);
    return digits.erase(digits.find_last_not_of('0') + 1);
}

// Mode 1 differs from mode 0 only where the shortest text is exactly halfway
// to a neighbour (and the significand is even).
bool is_halfway_text(double v, const std::string &digits, int position)
{
    if constexpr (std::numeric_limits<long double>::digits <= 53)
        return false;
    if (bits_of(v) & 1)
        return false;
    for (double neighbour : {std::nextafter(v, 0.0), std::nextafter(v, HUGE_VAL)}) {
        long double mid = (static_cast<long double>(v) + neighbour) / 2;
        int mid_position = 0;
        if (exact_text(mid, &mid_position) == digits && mid_position == position)
            return true;
    }
    return false;
}

// The exact generator (modes 1, 6 and 7) against the standard library's digits
// (modes 0, 2 and 3), over random values, whole numbers and the powers of two,
// where the gap below is half the gap above.
TEST(DoubleToDigits, ExactPathAgreesWithStandardLibrary)
{
    std::mt19937_64 rng(77);
    std::uniform_int_distribution<int> significant(1, 40), places(0, 40);
    std::vector<double> values;
    for (int i = 0; i < 20000; i++) {
        values.push_back(std::fabs(random_double(rng)));
        values.push_back(static_cast<double>(rng() >> (i % 12)));
    }
    for (int e = -1074; e <= 1023; e++)
        values.push_back(std::ldexp(1.0, e));
    int halfway = 0;
    for (double v : values) {
        if (v == 0)
            continue;
        int pa, pb, sign;
        std::string fast = double_to_digits(v, 0, 0, &pa, &sign, nullptr);
        std::string exact = double_to_digits(v, 1, 0, &pb, &sign, nullptr);
        if (exact != fast || pa != pb) {
            ASSERT_TRUE(is_halfway_text(v, fast, pa)) << v;
            ASSERT_GT(exact.size(), fast.size()) << v;
            ASSERT_EQ(
                text_to_double((exact + "e" + std::to_string(pb - static_cast<int>(exact.size()))).c_str(),
                               nullptr),
                v);
            halfway++;
        }
        int n = significant(rng);
        fast = double_to_digits(v, 2, n, &pa, &sign, nullptr);
        exact = double_to_digits(v, 6, n, &pb, &sign, nullptr);
        ASSERT_EQ(exact, fast) << v << " digits " << n;
        ASSERT_EQ(pa, pb);
        n = places(rng);
        fast = double_to_digits(v, 3, n, &pa, &sign, nullptr);
        exact = double_to_digits(v, 7, n, &pb, &sign, nullptr);
        ASSERT_EQ(exact, fast) << v << " places " << n;
        ASSERT_EQ(pa, pb);
    }
    EXPECT_GT(halfway, 0);  // the whole numbers hit the halfway rule
}

TEST(FloatForms, PartCasesAndWidths)
{
    char buffer[400];
    EXPECT_EQ(format_f_style(buffer, 0.001, 0, 2), 4);
    EXPECT_STREQ(buffer, "0.00");
    format_f_style(buffer, 0.006, 0, 2);
    EXPECT_STREQ(buffer, "0.01");
    EXPECT_EQ(format_f_style(buffer, -2.5, 0, 0), 3);
    EXPECT_STREQ(buffer, "-2.");
    format_f_style(buffer, 0.0, 0, 3);
    EXPECT_STREQ(buffer, "0.000");
    format_f_style(buffer, 1e-5, 0, 3);
    EXPECT_STREQ(buffer, "0.000");
    format_f_style(buffer, 0.00123, 0, 4);
    EXPECT_STREQ(buffer, "0.0012");
    EXPECT_EQ(format_e_style(buffer, 12345, 0, 2), 8);
    EXPECT_STREQ(buffer, "1.23e+04");
    format_e_style(buffer, 1e-300, 0, 1);
    EXPECT_STREQ(buffer, "1.0e-300");
    format_e_style(buffer, 1.0, 0, 0);
    EXPECT_STREQ(buffer, "1.e+00");
    format_e_style(buffer, 9.96, 0, 1);
    EXPECT_STREQ(buffer, "1.0e+01");
    EXPECT_EQ(format_e_style(buffer, -1.5, 10, 1), 10);
    EXPECT_STREQ(buffer, "  -1.5e+00");
    EXPECT_EQ(format_f_style(buffer, -HUGE_VAL, 12, 3), 12);
    EXPECT_STREQ(buffer, "   -Infinity");
    format_e_style(buffer, NAN, 0, 3);
    EXPECT_STREQ(buffer, "NaN");

    const struct {
        double value;
        int ndigits;
        const char *text;
    } g_cases[] = {
        {100, 6, "1.e+02"},
        {0.00000015, 6, "1.5e-07"},
        {123.456, 6, "123.456"},
        {0.001234, 6, "0.001234"},
        {1, 6, "1"},
        {0, 6, "0"},
        {-0.0001, 6, "-0.0001"},
        {0.00001, 6, "1.e-05"},
        {1234567, 6, "1.23457e+06"},
        {123456, 6, "123456"},
        {1e100, 3, "1.e+100"},
        {-HUGE_VAL, 6, "-Infinity"},
        {99999.95, 6, "99999.9"},
        {999999.5, 6, "1.e+06"},
        {0.5, 1, "0.5"},
    };
    for (const auto &c : g_cases)
        EXPECT_STREQ(format_g_style(c.value, c.ndigits, buffer), c.text) << c.value;
}

// Where the forms agree with printf (a precision of at least 1; for "g" at
// least 2 and a last digit that is not 0), they match it over random values.
TEST(FloatForms, RandomSweepAgainstPrintf)
{
    std::mt19937_64 rng(4242);
    std::uniform_int_distribution<int> precision(1, 25), scale(-30, 30);
    char ours[800], theirs[800];
    for (int i = 0; i < 30000; i++) {
        double v = random_double(rng);
        if (i % 2)  // values of everyday size too
            v = std::ldexp(static_cast<double>(rng() >> 11), scale(rng) - 53) * (i % 4 == 1 ? -1 : 1);
        int p = precision(rng);
        format_e_style(ours, v, 0, p);
        std::snprintf(theirs, sizeof theirs, "%.*e", p, v);
        ASSERT_STREQ(ours, theirs);
        if (std::fabs(v) < 1e300) {
            format_f_style(ours, v, 0, p);
            std::snprintf(theirs, sizeof theirs, "%.*f", p, v);
            ASSERT_STREQ(ours, theirs);
        }
        std::snprintf(theirs, sizeof theirs, "%.*e", p - 1, v);
        if (p > 1 && std::strchr(theirs, 'e')[-1] != '0') {
            format_g_style(v, p, ours);
            std::snprintf(theirs, sizeof theirs, "%.*g", p, v);
            ASSERT_STREQ(ours, theirs);
        }
    }
    // Through the format engine, with widths and left adjustment.
    for (int i = 0; i < 2000; i++) {
        double v = std::ldexp(static_cast<double>(rng() >> 11), scale(rng) - 53);
        std::snprintf(theirs, sizeof theirs, "%12.3e|%-14.4f|%.7e", v, -v, v);
        EXPECT_EQ(format_to_string("%12.3e|%-14.4f|%.7e", v, -v, v), theirs);
    }
}

}  // namespace
