// Option values: scaled numbers, the number callbacks, archive names, header
// types, pax -p letters, the compared-attribute list, the version text.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/format/props.h"
#include "engine/run/optvalues.h"
#include "engine/state/frontend.h"
#include "engine/state/options.h"

// The command line whose help texts handle_help_version prints.
static void test_help(int status)
{
    fputs("help text\n", stderr);
    exit(status);
}
static void test_xhelp(int status)
{
    fputs("xhelp text\n", stderr);
    exit(status);
}
// Only the name and the two help functions are filled in. Each help function prints one line and
// exits with the status it is given, so the death tests below can check both the text and the exit
// code.
static const command_line test_command_line = {"test",    "",         nullptr, nullptr, nullptr,
                                               test_help, test_xhelp, nullptr, nullptr, nullptr};
// Initialising this static evaluates the comma expression before any test runs, which makes
// test_command_line the command line that handle_help_version uses.
static const bool test_command_line_set = (active_command_line = &test_command_line, true);

TEST(ScaledNumber, AcceptsScaleLettersProductsAndBases)
{
    // Worked values: "0x1fk" is 31 × 1024, "3b" is 3 × 512, "3w" is 3 × 2, and "2x10kx3" is 2 ×
    // 10240 × 3 = 61440. A leading 0 reads octal, so "010" is 8, and a trailing dot ends the
    // number with no scale. "8191p" is the largest multiple of 2^50 below 2^63.
    struct row {
        const char *text;
        int64_t value;
    } rows[] = {
        {"0", 0},
        {"20", 20},
        {"  -7", -7},
        {"0x10", 16},
        {"0x1fk", 31744},
        {"+3", 3},
        {"010", 8},
        {"20k", 20480},
        {"20K", 20480},
        {"1m", 1048576},
        {"5G", 5368709120LL},
        {"1t", 1LL << 40},
        {"1p", 1LL << 50},
        {"3b", 1536},
        {"3w", 6},
        {"12.", 12},
        {"10x512", 5120},
        {"2x10kx3", 61440},
        {"2*3", 6},
        {"8191p", 8191LL << 50},
    };
    for (const row &r : rows) {
        // Status must start positive. With 0 the parser returns 0 without reading the text, as the
        // end of the next test shows.
        int status = 1;
        EXPECT_EQ(parse_scaled_number(r.text, &status), r.value) << r.text;
        EXPECT_EQ(status, 1) << r.text;
    }
}

TEST(ScaledNumber, RefusesBadTextAndOverflow)
{
    const char *bad[] = {
        "",     // empty
        "12q",  // unknown letter
        "k",    // no digits
        "0x",   // no hexadecimal digits
        "-",
        "0xk",
        "1kk",                    // two scale letters
        "2x",                     // missing factor
        "1.5",                    // text after the dot
        "12.k",                   // letter after the dot
        "8192p",                  // 2^63 does not fit
        "99999999999999999999",   // beyond 64 bits
        "4294967296x4294967296",  // product beyond 64 bits
    };
    for (const char *text : bad) {
        int status = 1;
        parse_scaled_number(text, &status);
        EXPECT_EQ(status, -1) << text;
    }
    int status = 0;  // a failed status is kept and nothing is parsed
    EXPECT_EQ(parse_scaled_number("12", &status), 0);
    EXPECT_EQ(status, 0);
}

TEST(NumberCallbacks, LongRefusesValuesBeyond32Bits)
{
    int64_t v = 77;
    EXPECT_EQ(parse_number_long("2147483647", &v), 1);
    EXPECT_EQ(v, 2147483647);
    EXPECT_EQ(parse_number_long("-2147483648", &v), 1);
    EXPECT_EQ(v, INT32_MIN);
    testing::internal::CaptureStderr();
    // 5368709120 is above INT32_MAX, so the long callback refuses it with a message naming the
    // value. parse_number_llong below accepts the same text.
    EXPECT_EQ(parse_number_long("5G", &v), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": Value 5368709120 is too large for data type 'long'.\n"), std::string::npos) << err;
    EXPECT_EQ(parse_number_long("12q", &v), -1);
    EXPECT_EQ(v, INT32_MIN);  // refused values are not stored

    int64_t ll = 0;
    EXPECT_EQ(parse_number_llong("5G", &ll), 1);
    EXPECT_EQ(ll, 5368709120LL);
}

TEST(NumberCallbacks, DefaultUnitAppliesOnlyToBareNumbers)
{
    // A unit scales only a bare number or a product without letters. With unit 1024, "10" gives
    // 10240 and "2x3" gives 6 × 1024 = 6144. "10k" and "100b" keep their own scale (100 × 512 =
    // 51200), and "10." stays 10.
    struct row {
        const char *text;
        int64_t unit;
        int64_t value;
    } rows[] = {
        {"10", 1024, 10240},   {"10k", 1024, 10240},  {"10.", 1024, 10}, {"2x3", 1024, 6144},
        {"100", 1024, 102400}, {"100b", 1024, 51200}, {"18", 512, 9216}, {"10k", 512, 10240},
    };
    for (const row &r : rows) {
        int64_t v = -1;
        EXPECT_EQ(parse_number_default_unit(r.text, &v, r.unit), 1) << r.text;
        EXPECT_EQ(v, r.value) << r.text;
    }
    uint64_t tape = 0;
    // parse_number_kbytes works with a unit of 1024, so 1440 becomes 1474560.
    EXPECT_EQ(parse_number_kbytes("1440", &tape), 1);
    EXPECT_EQ(tape, 1474560u);
    EXPECT_EQ(parse_number_kbytes("-1", &tape), -1);  // the unsigned size never wraps
    EXPECT_EQ(tape, 1474560u);
    int64_t blocks = 0;
    // parse_number_blocks works with a unit of 512, so 20 becomes 10240.
    EXPECT_EQ(parse_number_blocks("20", &blocks), 1);
    EXPECT_EQ(blocks, 10240);
    // The unit must not carry a value past 64 bits.
    EXPECT_EQ(parse_number_default_unit("9007199254740992", &blocks, 1024), -1);
}

TEST(ArchiveNames, NamesAreVolumesInOrder)
{
    EXPECT_EQ(add_archive_name("a.tar", nullptr), 1);
    EXPECT_EQ(add_archive_name("b.tar", nullptr), 1);
    EXPECT_EQ(opt_archive_count, 2);
    EXPECT_STREQ(opt_archive_names[0], "a.tar");
    EXPECT_STREQ(opt_archive_names[1], "b.tar");
}

TEST(ArchiveNames, StandardStreamsCannotBeOneOfSeveralVolumes)
{
    // EXPECT_EXIT runs the refused call in a child process, so the parent keeps only the first
    // name of each pair. "-" is refused both as the first and as the second of two names.
    for (auto [first, second] : {std::pair{"-", "x"}, std::pair{"x", "-"}}) {
        reset_options();  // each pair from no names
        add_archive_name(first, nullptr);
        EXPECT_EXIT(add_archive_name(second, nullptr), testing::ExitedWithCode(255),
                    "Cannot handle multi volume archives from/to stdin/stdout.\n");
    }
}

TEST(ArchiveNames, TheHundredAndFirstNameEndsTheProgram)
{
    for (int i = 0; i < 100; i++)
        add_archive_name("v", nullptr);
    // The parentheses are escaped because EXPECT_EXIT treats the expected text as a regular
    // expression.
    EXPECT_EXIT(add_archive_name("v", nullptr), testing::ExitedWithCode(255),
                "Too many tar files \\(max is 100\\).\n");
}

TEST(HeaderTypeOption, NamesSwappedVariantsAndHelp)
{
    header_type t = 0;
    EXPECT_EQ(parse_header_type_option("ustar", &t), 1);
    EXPECT_EQ(t, HT_USTAR);
    // An "S" prefix selects the swapped variant, which is stored as the negated header type.
    EXPECT_EQ(parse_header_type_option("Sustar", &t), 1);
    EXPECT_EQ(t, -HT_USTAR);
    // The "^" anchors require the list, or the error followed by the list, to start stderr. "help"
    // exits 0 and an unknown name exits 255.
    EXPECT_EXIT(parse_header_type_option("help", &t), testing::ExitedWithCode(0),
                "^Header types:\n\ttar\tOld tar format\n");
    EXPECT_EXIT(parse_header_type_option("Shelp", &t), testing::ExitedWithCode(0), "Header types:");
    EXPECT_EXIT(parse_header_type_option("foo", &t), testing::ExitedWithCode(255),
                "^Illegal header type 'foo'.\nHeader types:\n");
    EXPECT_EXIT(parse_header_type_option("bar", &t), testing::ExitedWithCode(255),
                "Illegal header type 'bar'.");  // hidden rows are not accepted
}

TEST(PaxPOption, LettersApplyInOrder)
{
    // Both "no" flags start at 1 to show which letters clear them. "e" sets the four attribute
    // flags and clears both, then "m" sets opt_no_restore_mtime again.
    opt_no_restore_mtime = opt_no_same_owner = 1;
    EXPECT_EQ(parse_pax_p_option("em", nullptr), 1);
    EXPECT_EQ(opt_same_permissions + opt_acl + opt_xattr + opt_xfflags, 4);
    EXPECT_EQ(opt_no_same_owner, 0);
    EXPECT_EQ(opt_no_restore_mtime, 1);  // m after e switches times off again

    // Cleared so that the 1 checked below can only come from the "p" read before the bad "x".
    opt_same_permissions = 0;
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_pax_p_option("pxo", nullptr), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(": Bad character 'x' in option '-p pxo'.\n"), std::string::npos) << err;
    EXPECT_EQ(opt_same_permissions, 1);  // letters before the bad one stay applied
}

TEST(DiffoptsList, KeywordsPrefixesAndInversion)
{
    // Bits are written in hexadecimal. "not", "!" or an empty item inverts the final set wherever
    // it stands, and "all" sets every bit, so "all,!" gives 0.
    struct row {
        const char *text;
        uint32_t bits;
    } rows[] = {
        {"perm", 0x1},
        {"m", 0x1},         // "mode"
        {"t,s,h", 0x1102},  // type, size, hardlink
        {"id", 0xf0},
        {"times,dir", 0xf0000},
        {"!atime", 0xfffeffff},
        {"not,perm", 0xfffffffe},
        {"perm,not", 0xfffffffe},
        {"perm,", 0xfffffffe},    // the empty item is "not"
        {"uid,all", 0xffffffff},  // all replaces
        {"all,!", 0},
    };
    for (const row &r : rows) {
        // bits starts nonzero so each row shows that the parser replaces the value rather than
        // adding to it.
        int bits = 12345;
        EXPECT_EQ(parse_diffopts_list(r.text, &bits), 1) << r.text;
        EXPECT_EQ((uint32_t)bits, r.bits) << r.text;
    }
    int bits = 0;
    // An unknown keyword exits 255 and prints the keyword list; "help" prints the same list and
    // exits 0. The "$" anchor requires the output to end with the default line.
    EXPECT_EXIT(parse_diffopts_list("perm,bogus", &bits), testing::ExitedWithCode(255),
                "^Illegal diffopt.\nDiff options:\n\tnot\t\t");
    EXPECT_EXIT(parse_diffopts_list("help", &bits), testing::ExitedWithCode(0),
                "\tdir\t\tcompare directory content \\(vesk dump mode only\\)\n\n"
                "Default is to compare everything except atime and, outside dump mode, ctime.\n$");
}

TEST(DiffoptsList, EachAttributeNameParsesToItsOwnBit)
{
    // The names that dumps and comparisons print are keywords of the list.
    int named = 0;
    // Walks all 32 single bits. Every bit that diff_bit_name names must parse back to exactly that
    // bit, and 17 bits have names.
    for (int i = 0; i < 32; i++) {
        uint32_t bit = (uint32_t)1 << i;
        const char *name = diff_bit_name(bit);
        if (!name)
            continue;
        named++;
        int bits = 0;
        EXPECT_EQ(parse_diffopts_list(name, &bits), 1) << name;
        EXPECT_EQ((uint32_t)bits, bit) << name;
    }
    EXPECT_EQ(named, 17);
    for (uint32_t unnamed : {0x8u, 0x800u, 0x100000u, 0x80000000u})
        EXPECT_EQ(diff_bit_name(unnamed), nullptr);
    EXPECT_STREQ(diff_bit_name(DIFF_PERM), "perm");
    EXPECT_STREQ(diff_bit_name(DIFF_DATA), "data");
}

TEST(Version, TextNamesTheBuildHost)
{
    build_version_string();
    std::string expected = std::string("vesk ") + vesk_version_number +
                           " (" VESK_HOST_CPU "-" VESK_HOST_VENDOR "-" VESK_HOST_OS ")";
    EXPECT_EQ(version_string, expected);
    // The pointer is saved so that the second build can be compared by address, not by content.
    char *first = version_string;
    build_version_string();
    EXPECT_EQ(version_string, first);  // built once
}

TEST(HelpVersion, DispatchAndExitStatus)
{
    // With the last three arguments all 0 the call returns. With all three set, test_help prints
    // and exits 0; with the second argument 0 instead, test_xhelp does.
    handle_help_version("prog", 0, 0, 0);  // returns
    EXPECT_EXIT(handle_help_version("prog", 1, 1, 1), testing::ExitedWithCode(0), "^help text\n");
    EXPECT_EXIT(handle_help_version("prog", 0, 1, 1), testing::ExitedWithCode(0), "^xhelp text\n");
}
