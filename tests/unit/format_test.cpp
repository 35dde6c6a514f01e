// The format engine: conversions, field layout, nested formats and the sinks.
#include "support/format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include "support/stream.h"
#include "tests/harness/harness.h"

namespace {

struct format_case {
    int line;
    std::string got;
    const char *want;
};

// The engine's whole language, the letters printf does not know included
// (older sizes, %b, %r, "%10 "): through a wrapper the compiler does not check.
std::string expanded(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformat_to_string(format, args);
    va_end(args);
    return text;
}

#define CASE(want, ...)                                                                                      \
    format_case { __LINE__, expanded(__VA_ARGS__), want }

void check_cases(const std::vector<format_case> &cases)
{
    for (const format_case &c : cases)
        EXPECT_EQ(c.got, c.want) << "case at line " << c.line;
}

TEST(FormatEngine, IntegerConversionsAndFieldLayout)
{
    int64_t big = INT64_MIN;
    check_cases({
        CASE("", ""),
        CASE("plain text", "plain text"),
        CASE("42|-42|42", "%d|%i|%u", 42, -42, 42),
        CASE("-2147483648", "%d", INT_MIN),
        CASE("2147483648", "%u", 0x80000000u),
        CASE("17|ff|FF", "%o|%x|%X", 15, 255, 255),
        CASE("-0042", "%05d", -42),
        CASE("  007", "%5.3d", 7),
        CASE("  007", "%05.3d", 7),
        CASE("7    |", "%-5d|", 7),
        CASE("+7| 7|+0| 0", "%+d|% d|%+d|% d", 7, 7, 0, 0),
        CASE("", "%.0d", 0),
        CASE("+", "%+.0d", 0),
        CASE("000", "%.3d", 0),
        CASE("0|010|0x1f|0X1F", "%#x|%#o|%#x|%#X", 0, 8, 31, 31),
        CASE("0x0001f", "%#07x", 31),
        CASE("   0x1f", "%#7x", 31),
        CASE("101|0", "%z|%z", 5, 0),
        CASE("8000000000000000", "%llX", 1ULL << 63),
        CASE("-9223372036854775808", "%lld", static_cast<long long>(big)),
        CASE("-9223372036854775808", "%jd", static_cast<long long>(big)),
        CASE("18446744073709551615", "%llu", ~0ULL),
        CASE("-1", "%ld", -1L),
        CASE("4294967296", "%D", 4294967296L),
        CASE("777", "%O", 0777L),
        CASE("1111", "%Z", 15L),
        CASE("-1", "%hhd", 511),
        CASE("-1|65535", "%hd|%hu", 0xffff, 0xffff),
        CASE("ff", "%hhx", 0x1ff),
        CASE("12c", "%lc", 12L),
        CASE("3h", "%hhh", 3),
        CASE("5l", "%lll", 5LL),
        CASE("12d", "%Ld", 12L),
        CASE("FF", "%UX", 255),
        CASE("-1", "%CD", 255),
        CASE("255", "%UCD", 255),
        CASE("4294967295!", "%U!", -1),
        CASE("+5", "%+U", 5),
        CASE("-3x", "%Sx", 0xfffd),
        CASE("7|17|111", "%ID|%IO|%IZ", 7, 15, 7),
        CASE("12", "%U", 12),
        CASE("7", "%C", 7),
        CASE("  +9", "%+4UD", 9),
        CASE("     42", "%*d", 7, 42),
        CASE("42     |", "%*d|", -7, 42),
        CASE("  042", "%5.*d", 3, 42),
        CASE("42", "%.*d", -1, 42),
    });
}

TEST(FormatEngine, PointerCharPercentBlankAndUnknown)
{
    void *p = reinterpret_cast<void *>(static_cast<uintptr_t>(0xbeef));
    check_cases({
        CASE("BEEF", "%p", p),
        CASE("0XBEEF", "%#p", p),
        CASE("x|    x|x    |0000x", "%c|%5c|%-5c|%05c", 'x', 'x', 'x', 'x'),
        CASE("    %", "%5%"),
        CASE("%    |", "%-5%|"),
        CASE("%", "%%"),
        CASE("[          ]", "[%10 ]"),
        CASE("[   ]7", "[%3 ]%d", 7),
        CASE("y", "%y"),
        CASE("5y|-#5.2y", "%5y|%-#5.2y"),
        CASE("a", "a%"),
        CASE("a5", "a%5"),
        CASE("a-.3", "a%-.3"),
        CASE("9", "%l", 9L),
        CASE("12", "%U", 12),
    });
}

TEST(FormatEngine, TextConversions)
{
    check_cases({
        CASE("abc", "%s", "abc"),
        CASE("(NULL POINTER)", "%s", static_cast<const char *>(nullptr)),
        CASE("(NULL POINTER)", "%.3s", static_cast<const char *>(nullptr)),
        CASE("", "%.*s", -1, "abc"),
        CASE("ab", "%.2s", "abc"),
        CASE("  abc|abc  |", "%5s|%-5s|", "abc", "abc"),
        CASE("   ab", "%5.2s", "abc"),
        CASE("00abc", "%05s", "abc"),
        CASE("abc", "%b", "abcdef", 3),
        CASE("abcdef", "%b", "abcdef", -1),
        CASE("  abc", "%5b", "abcdef", 3),
        CASE("abc", "%.1b", "abcdef", 3),
    });
}

// Every byte that could act on a terminal, and the backslash, is escaped; the
// rest, UTF-8 and other high bytes included, goes out as it is.
TEST(ShownNames, EscapeControlBytesAndBackslash)
{
    std::string all;
    for (int c = 1; c < 0x20; c++)
        all.push_back(static_cast<char>(c));
    all += "\x7f\\ ~\xc3\xa9\x80\xff";
    EXPECT_STREQ(shown(all.c_str()),
                 "\\001\\002\\003\\004\\005\\006\\a\\b\\t\\n\\v\\f\\r\\016\\017"
                 "\\020\\021\\022\\023\\024\\025\\026\\027\\030\\031\\032\\033\\034\\035\\036\\037"
                 "\\177\\\\ ~\xc3\xa9\x80\xff");
    EXPECT_STREQ(shown("x\033[2J\\"), "x\\033[2J\\\\");
    // A name with nothing to escape, and a null one, come back as they are.
    const char *plain = "plain name \xc3\xa9";
    EXPECT_EQ(shown(plain), plain);
    EXPECT_EQ(shown(nullptr), nullptr);
    EXPECT_EQ(shown_n(nullptr, 4), nullptr);
    check_cases({
        CASE("(NULL POINTER)", "%s", shown(nullptr)),
        // The width counts the text as printed, the limit the bytes read.
        CASE("  a\\nb|a\\nb  |", "%6s|%-6s|", shown("a\nb"), shown("a\nb")),
        CASE("a\\n", "%s", shown_n("a\nb", 2)),
        CASE("   a\\n|", "%6s|", shown_n("a\nb", 2)),
        CASE("|", "%s|", shown_n("a\nb", 0)),
        // The format's own text is never escaped.
        CASE("'x\\ty'\n", "'%s'\n", shown("x\ty")),
    });
}

// A field filled to its edge is read no further than its size; one that ends
// within it comes back as it is.
TEST(ShownNames, LimitedNameReadsAtMostItsField)
{
    char *field = new char[4];
    std::memcpy(field, "ab\ncd", 4);
    EXPECT_STREQ(shown_n(field, 4), "ab\\nc");
    std::memcpy(field, "abcd", 4);
    EXPECT_STREQ(shown_n(field, 4), "abcd");
    EXPECT_STREQ(shown_n(field, 2), "ab");
    delete[] field;
    const char *user = "root";
    EXPECT_EQ(shown_n(user, 32), user);
}

// The escaped forms live in a ring: the names of one line stay valid side by
// side, and an error number set before them is still there for the message.
TEST(ShownNames, OneLineOfNamesStaysValid)
{
    std::vector<std::string> names;
    std::vector<const char *> shown_texts;
    for (int i = 0; i < shown_slots; i++)
        names.push_back("n\t" + std::to_string(i));
    errno = ENOSPC;
    for (const std::string &n : names)
        shown_texts.push_back(shown(n.c_str()));
    EXPECT_EQ(errno, ENOSPC);
    for (int i = 0; i < shown_slots; i++)
        EXPECT_EQ(shown_texts[i], "n\\t" + std::to_string(i));
}

TEST(FormatEngine, PrecisionNeverReadsPastAnUnterminatedField)
{
    // An 8-byte header field filled to the edge: no NUL anywhere.
    char *field = new char[8];
    std::memcpy(field, "01234567", 8);
    EXPECT_EQ(format_to_string("%.8s", field), "01234567");
    EXPECT_EQ(expanded("%.*s|%b", 8, field, field, 8), "01234567|01234567");
    EXPECT_EQ(format_to_string("%.3s", field), "012");
    delete[] field;

    // A precision beyond the conversion buffer still cuts a long text exactly.
    std::string longtext(20000, 'q');
    EXPECT_EQ(format_to_string("%.10000s", longtext.c_str()).size(), 10000u);
    EXPECT_EQ(format_to_string("%s", longtext.c_str()), longtext);
}

TEST(FormatEngine, CountStoreTakesCharactersSoFar)
{
    int at = -1;
    EXPECT_EQ(format_to_string("abc%n%5d", &at, 1), "abc    1");
    EXPECT_EQ(at, 3);
}

// Passes its own arguments on through "%r", as the message functions do.
std::string wrapped(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    std::string text = expanded("<%s: %r>[%d]", "prog", format, &copy, 7);
    va_end(copy);
    va_end(args);
    return text;
}

TEST(FormatEngine, NestedFormatPassesArgumentsThrough)
{
    EXPECT_EQ(wrapped("%d and %s", 5, "five"), "<prog: 5 and five>[7]");
    EXPECT_EQ(wrapped("no arguments"), "<prog: no arguments>[7]");
    EXPECT_EQ(wrapped("%5%|%-4s|", "ab"), "<prog:     %|ab  |>[7]");
}

TEST(FormatEngine, FloatingConversions)
{
    check_cases({
        CASE("1.23e+04", "%.2e", 12345.0),
        CASE("1.0e-300", "%.1e", 1e-300),
        // The point is always written, also with precision 0.
        CASE("0.00|0.01|-2.|3.|1.e+00", "%.2f|%.2f|%.0f|%.0f|%.0e", 0.001, 0.006, -2.5, 3.0, 1.0),
        CASE("2.500000", "%f", 2.5),
        CASE("0.0001|1.e+06|0.3|1.e+02|123.456|0|1.5e-07", "%g|%g|%.0g|%g|%g|%g|%g", 0.0001, 1e6, 0.3, 100.0,
             123.456, 0.0, 0.00000015),
        CASE("   1.50|1.50   |", "%7.2f|%-7.2f|", 1.5, 1.5),
        CASE("-001.50|-0.000000", "%07.2f|%f", -1.5, -0.0),
        CASE("1.50", "%+.2f", 1.5),
        // Zero padding never goes in front of the words for infinity and NaN.
        CASE("  Infinity| -Infinity|NaN  |   NaN", "%010f|%010e|%-05g|%06.2f", HUGE_VAL, -HUGE_VAL, NAN, NAN),
    });
    // Precisions whose text would not fit are clamped, never overflow.
    std::string huge = format_to_string("%.100000f", 1e308);
    EXPECT_EQ(huge.size(), 309u + 1 + max_float_precision);
    EXPECT_EQ(huge.substr(0, 4), "1000");
    std::string tiny = format_to_string("%.100000e", -4.9e-324);
    EXPECT_EQ(tiny.size(), 1u + 2 + max_float_precision + 5);
    EXPECT_EQ(tiny.substr(0, 8), "-4.94065");
}

TEST(FormatToBuffer, CutsAndCountsWholeExpansion)
{
    char buf[8];
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(format_to_buffer(buf, 5, "%s", "abcdefgh"), 8);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_EQ(buf[5], 'X');
    EXPECT_EQ(format_to_buffer(buf, 1, "abc"), 3);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(format_to_buffer(buf, 0, "abc"), -1);
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(format_to_buffer(buf, -3, "abc"), -1);
    EXPECT_EQ(format_to_buffer(buf, sizeof buf, "%d", 1234567), 7);
    EXPECT_STREQ(buf, "1234567");
}

// A stream whose writes are recorded one by one.
ssize_t record_write(void *cookie, const char *data, size_t size)
{
    static_cast<std::vector<std::string> *>(cookie)->emplace_back(data, size);
    return static_cast<ssize_t>(size);
}

TEST(PrintToStream, WritesWhole256ByteBlocks)
{
    std::vector<std::string> writes;
    cookie_io_functions_t io{};
    io.write = record_write;
    FILE *f = fopencookie(&writes, "w", io);
    ASSERT_NE(f, nullptr);
    setvbuf(f, nullptr, _IONBF, 0);
    std::string text(600, 'a');
    text[599] = 'z';
    EXPECT_EQ(print_to_stream(f, "%s", text.c_str()), 600);
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].size(), 256u);
    EXPECT_EQ(writes[1].size(), 256u);
    EXPECT_EQ(writes[2].size(), 88u);
    EXPECT_EQ(writes[0] + writes[1] + writes[2], text);
    writes.clear();
    EXPECT_EQ(print_to_stream(f, "%s", ""), 0);
    EXPECT_TRUE(writes.empty());
    fclose(f);
}

TEST(PrintToStream, FailedWriteWithoutConditionsGivesMinusOne)
{
    FILE *f = open_file_stream("/dev/full", "wu");
    ASSERT_NE(f, nullptr);
    set_stream_conditions(f, 0);
    EXPECT_EQ(print_to_stream(f, "%s\n", "hello"), -1);
    std::string text(600, 'b');
    EXPECT_EQ(print_to_stream(f, "%s", text.c_str()), -1);
    close_file_stream(f);
}

// Prints 512 bytes to an unbuffered file that may grow to 300 bytes: the
// second block is written short, then refused. Exits with 0 when the print
// reported the failure and the file holds what fitted.
void print_past_file_size_limit(const std::string &path)
{
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit {
        300, 300
    };
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        _exit(2);
    FILE *f = open_file_stream(path.c_str(), "wcu");
    set_stream_conditions(f, 0);
    std::string text(512, 'd');
    int total = print_to_stream(f, "%s", text.c_str());
    struct stat st {};
    fstat(fileno(f), &st);
    _exit(total == -1 && st.st_size == 300 ? 0 : 1);
}

TEST(PrintToStreamDeath, ShortWriteIsNeverCountedAsWritten)
{
    harness::temp_dir dir;
    EXPECT_EXIT(print_past_file_size_limit(dir / "limited"), testing::ExitedWithCode(0), "");
}

TEST(PrintToStreamDeath, FailedWriteOnStreamWithConditionsEndsProgram)
{
    EXPECT_DEATH(
        {
            FILE *f = open_file_stream("/dev/full", "w");
            std::string text(70000, 'c');
            print_to_stream(f, "%s", text.c_str());
        },
        "Condition not caught: file_write_err\\.");
}

}  // namespace
