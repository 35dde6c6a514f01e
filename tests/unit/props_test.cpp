// Header type table and format properties.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "engine/format/props.h"
#include "engine/state/options.h"

namespace {

struct props_case {
    std::vector<int> types;
    format_properties props;  // without the sets
    std::vector<int> filetypes;
    std::string valid;      // typeflags with the valid bit (NUL not listed)
    std::string preparing;  // typeflags that prepare the next member
};

const std::vector<int> SET_1_8 = {1, 2, 3, 4, 5, 6, 7, 8};
const std::vector<int> SET_XVESK = {1, 2, 3, 4, 5, 6, 7, 8, 25, 27};
const char XVESK_TYPES[] = "01234567IKLMSVgx";

// clang-format off
const std::vector<props_case> cases = {
    {{0, 1, 2},
     {.pr_maxsize = 0x1FFFFFFFF, .pr_header_size = 512, .pr_fillc = ' ', .pr_xhdr_typeflag = 'x',
      .pr_diffmask = 0x54000, .pr_nflags = 0x10, .pr_maxnamelen = 99, .pr_maxlnamelen = 99, .pr_maxsname = 99,
      .pr_maxslname = 99, .pr_routines = &old_tar_routines},
     {1, 2, 3, 4, 5}, "01234567", ""},
    {{3},
     {.pr_header_size = 512, .pr_flags = 0x912, .pr_fillc = ' ', .pr_xhdr_typeflag = 'x', .pr_nflags = 0x7,
      .pr_maxnamelen = 4095, .pr_maxlnamelen = 4095, .pr_maxsname = 100, .pr_maxslname = 100,
      .pr_maxprefix = 155, .pr_routines = &vesk_routines},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 25, 27}, XVESK_TYPES, "KLgx"},
    {{4},
     {.pr_header_size = 512, .pr_flags = 0x934, .pr_fillc = ' ', .pr_xhdr_typeflag = 'x', .pr_nflags = 0x4,
      .pr_maxnamelen = 4095, .pr_maxlnamelen = 4095, .pr_maxsname = 99, .pr_maxslname = 99,
      .pr_sparse_in_hdr = 4, .pr_routines = &gnu_routines},
     {1, 2, 3, 4, 5, 6, 7, 8, 25}, "01234567DKLMNSV", "KL"},
    {{5},
     {.pr_maxsize = 0x1FFFFFFFF, .pr_header_size = 512, .pr_flags = 0x1, .pr_fillc = '0',
      .pr_xhdr_typeflag = 'x', .pr_diffmask = 0x54000, .pr_nflags = 0x1, .pr_maxnamelen = 256,
      .pr_maxlnamelen = 100, .pr_maxsname = 100, .pr_maxslname = 100, .pr_maxprefix = 155,
      .pr_routines = &ustar_routines},
     SET_1_8, "01234567gx", "gx"},
    {{9},
     {.pr_header_size = 512, .pr_flags = 0x201, .pr_xhmask = 0xFFF, .pr_fillc = '0', .pr_xhdr_typeflag = 'x',
      .pr_nflags = 0x5, .pr_maxnamelen = 4095, .pr_maxlnamelen = 4095, .pr_maxsname = 100,
      .pr_maxslname = 100, .pr_maxprefix = 155, .pr_routines = &pax_routines},
     SET_1_8, "01234567gx", "gx"},
    {{10},
     {.pr_header_size = 512, .pr_flags = 0x601, .pr_xhdflags = 0x4, .pr_xhmask = 0x37F4, .pr_fillc = '0',
      .pr_xhdr_typeflag = 'X', .pr_diffmask = 0x54000, .pr_nflags = 0x5, .pr_maxnamelen = 4095,
      .pr_maxlnamelen = 4095, .pr_maxsname = 100, .pr_maxslname = 100, .pr_maxprefix = 155,
      .pr_routines = &pax_routines},
     SET_1_8, "01234567Xgx", "Xgx"},
    {{6},
     {.pr_header_size = 512, .pr_flags = 0x1913, .pr_fillc = '0', .pr_xhdr_typeflag = 'x', .pr_nflags = 0x7,
      .pr_maxnamelen = 4095, .pr_maxlnamelen = 4095, .pr_maxsname = 100, .pr_maxslname = 100,
      .pr_maxprefix = 130, .pr_routines = &xvesk_routines},
     SET_XVESK, XVESK_TYPES, "KLgx"},
    {{7},
     {.pr_header_size = 512, .pr_flags = 0x1F13, .pr_xhmask = (int)0xFFFFFFFF, .pr_fillc = '0',
      .pr_xhdr_typeflag = 'x', .pr_nflags = 0x7, .pr_maxnamelen = 4095, .pr_maxlnamelen = 4095,
      .pr_maxsname = 100, .pr_maxslname = 100, .pr_maxprefix = 130, .pr_routines = &xustar_routines},
     SET_XVESK, XVESK_TYPES, "KLgx"},
    {{8},
     {.pr_header_size = 512, .pr_flags = 0x1F13, .pr_xhdflags = 0x7, .pr_xhmask = (int)0xFFFFFFFF,
      .pr_fillc = '0', .pr_xhdr_typeflag = 'x', .pr_nflags = 0x7, .pr_maxnamelen = 4095,
      .pr_maxlnamelen = 4095, .pr_maxsname = 100, .pr_maxslname = 100, .pr_maxprefix = 130,
      .pr_routines = &xustar_routines},
     SET_XVESK, XVESK_TYPES, "KLgx"},
    {{16},
     {.pr_maxsize = 0x7FFFFFFE, .pr_header_size = 26, .pr_flags = 0x8, .pr_fillc = '0', .pr_xhdr_typeflag = 'x',
      .pr_align_mask = 1, .pr_diffmask = 0x54000, .pr_nflags = 0x4, .pr_maxnamelen = 256,
      .pr_maxlnamelen = 4095, .pr_maxsname = 99, .pr_maxslname = 99, .pr_routines = &bin_routines},
     SET_1_8, "", ""},
    {{17},
     {.pr_maxsize = 0x1FFFFFFFF, .pr_header_size = 76, .pr_flags = 0x8, .pr_fillc = '0',
      .pr_xhdr_typeflag = 'x', .pr_diffmask = 0x54000, .pr_nflags = 0x4, .pr_maxnamelen = 4095,
      .pr_maxlnamelen = 4095, .pr_maxsname = 99, .pr_maxslname = 99, .pr_routines = &cpio_routines},
     {1, 2, 3, 4, 5, 6, 7, 8, 9}, "", ""},
    {{18},
     {.pr_maxsize = 0x1FFFFFFFF, .pr_header_size = 76, .pr_flags = 0x8, .pr_fillc = '0',
      .pr_xhdr_typeflag = 'x', .pr_diffmask = 0x54000, .pr_nflags = 0x4, .pr_maxnamelen = 255,
      .pr_maxlnamelen = 4095, .pr_maxsname = 99, .pr_maxslname = 99, .pr_routines = &odc_routines},
     SET_1_8, "", ""},
    {{21},
     {.pr_maxsize = 0x7FFFFFFE, .pr_header_size = 110, .pr_flags = 0x8, .pr_fillc = '0',
      .pr_xhdr_typeflag = 'x', .pr_align_mask = 3, .pr_diffmask = 0x54000, .pr_nflags = 0x4,
      .pr_maxnamelen = 4095, .pr_maxlnamelen = 4095, .pr_maxsname = 99, .pr_maxslname = 99,
      .pr_routines = &asc_routines},
     SET_1_8, "", ""},
    {{22},
     {.pr_maxsize = 0x7FFFFFFE, .pr_header_size = 110, .pr_flags = 0x8, .pr_fillc = '0',
      .pr_xhdr_typeflag = 'x', .pr_align_mask = 3, .pr_diffmask = 0x54000, .pr_nflags = 0x4,
      .pr_maxnamelen = 4095, .pr_maxlnamelen = 4095, .pr_maxsname = 99, .pr_maxslname = 99,
      .pr_routines = &crc_routines},
     SET_1_8, "", ""},
};
// clang-format on

std::vector<int> filetype_codes()
{
    std::vector<int> codes;
    for (int i = 0; i < 32; i++)
        if (active_properties.pr_filetype_set[i])
            codes.push_back(i);
    return codes;
}

// Printable typeflags (NUL left out) whose class has the bit.
std::string typeflags_with(unsigned char bit)
{
    std::string s;
    for (int c = 1; c < 256; c++)
        if (active_properties.pr_typeflag_class[c] & bit)
            s += (char)c;
    return s;
}

// The record without its sets, which the tests read as lists.
format_properties without_sets(format_properties p)
{
    memset(p.pr_filetype_set, 0, sizeof p.pr_filetype_set);
    memset(p.pr_typeflag_class, 0, sizeof p.pr_typeflag_class);
    return p;
}

}  // namespace

// A record that differs is shown with the names of its fields.
void PrintTo(const format_properties &p, std::ostream *os)
{
    *os << "{maxsize " << p.pr_maxsize << ", header_size " << p.pr_header_size << ", flags 0x" << std::hex
        << p.pr_flags << ", xhdflags 0x" << p.pr_xhdflags << ", xhmask 0x" << p.pr_xhmask << std::dec
        << ", fillc '" << p.pr_fillc << "', xhdr_typeflag '" << p.pr_xhdr_typeflag << "', align_mask "
        << (int)p.pr_align_mask << ", diffmask 0x" << std::hex << p.pr_diffmask << ", nflags 0x"
        << p.pr_nflags << std::dec << ", maxnamelen " << p.pr_maxnamelen << ", maxlnamelen "
        << p.pr_maxlnamelen << ", maxsname " << p.pr_maxsname << ", maxslname " << p.pr_maxslname
        << ", maxprefix " << p.pr_maxprefix << ", sparse_in_hdr " << p.pr_sparse_in_hdr << ", routines "
        << (p.pr_routines ? p.pr_routines->layout : "none") << "}";
}

namespace {

TEST(Setprops, EveryRowHoldsItsProperties)
{
    for (const props_case &c : cases) {
        for (int type : c.types) {
            SCOPED_TRACE("type " + std::to_string(type));
            setprops(type);
            EXPECT_EQ(without_sets(active_properties), c.props);
            EXPECT_EQ(filetype_codes(), c.filetypes);
            EXPECT_EQ(typeflags_with(TFC_VALID), c.valid);
            EXPECT_EQ(typeflags_with(TFC_PREPARES), c.preparing);
            // The NUL typeflag is valid exactly for the tar formats.
            EXPECT_EQ(active_properties.pr_typeflag_class[0], c.valid.empty() ? 0 : TFC_VALID);

            // A byte-swapped archive of the type has the same properties.
            format_properties plain = active_properties;
            setprops(-type);
            EXPECT_EQ(active_properties, plain);
        }
    }
}

TEST(Setprops, ExustarInDumpModeHoldsMoreFileTypes)
{
    opt_dump_mode = 1;
    setprops(HT_EXUSTAR);
    EXPECT_EQ(filetype_codes(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 14, 25, 27}));
    setprops(HT_XVESK);  // the dump set belongs to exustar alone
    EXPECT_EQ(filetype_codes(), SET_XVESK);
}

TEST(Setprops, TypesWithoutPropertiesGetOldTarAfterAMessage)
{
    setprops(HT_TAR);
    format_properties old_tar = active_properties;
    struct {
        int type;
        const char *text;
    } rows[] = {{11, "11"}, {15, "15"}, {19, "19"}, {20, "20"}, {23, "23"}, {-40, "-40"}};
    for (const auto &row : rows) {
        setprops(HT_PAX);
        testing::internal::CaptureStderr();
        setprops(row.type);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("setprops: unexpected header type ") + row.text + "\n"),
                  std::string::npos)
            << err;
        // The old tar properties; a type of the cpio family keeps a layout
        // whose headers are never read.
        const format_routines *layout =
            row.type > HT_BAR || row.type < -HT_BAR ? &unknown_cpio_routines : &old_tar_routines;
        EXPECT_EQ(active_properties.pr_routines, layout) << row.type;
        format_properties found = active_properties;
        found.pr_routines = old_tar.pr_routines;
        EXPECT_EQ(found, old_tar) << row.type;
    }
}

TEST(Setprops, DebugDumpsTheRecord)
{
    opt_debug = 1;
    hdrtype = HT_USTAR;
    testing::internal::CaptureStderr();
    setprops(HT_USTAR);
    std::string ustar = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ustar, "hdrtype:          5\n"
                     "pr_maxsize:       8589934591\n"
                     "pr_flags:         0x1\n"
                     "pr_xhdflags:      0x0\n"
                     "pr_xhmask:        0x0\n"
                     "pr_fillc:         '0'\n"
                     "pr_diffmask:      sparse,atime,ctime\n"
                     "pr_nflags:        0x1\n"
                     "pr_maxnamelen:    256\n"
                     "pr_maxlnamelen:   100\n"
                     "pr_maxsname:      100\n"
                     "pr_maxslname:     100\n"
                     "pr_maxprefix:     155\n"
                     "pr_sparse_in_hdr: 0\n");

    hdrtype = HT_XUSTAR;
    testing::internal::CaptureStderr();
    setprops(HT_XUSTAR);
    std::string xustar = testing::internal::GetCapturedStderr();
    EXPECT_NE(xustar.find("pr_maxsize:       unlimited\n"), std::string::npos) << xustar;
    EXPECT_NE(xustar.find("pr_xhmask:        0xFFFFFFFF\n"), std::string::npos) << xustar;
    EXPECT_NE(xustar.find("pr_diffmask:      \npr_nflags:"), std::string::npos) << xustar;
}

TEST(HeaderTypes, ByName)
{
    struct {
        const char *name;
        header_type type;
        // clang-format off
    } rows[] = {
        {"tar", 2},    {"vesk", 3},     {"welmot", 4},  {"ustar", 5},      {"xvesk", 6},
        {"xustar", 7}, {"exustar", 8},  {"pax", 9},     {"pelkis", 10},    {"bin", 16},
        {"cpio", 17},  {"odc", 18},     {"asc", 21},    {"crc", 22},
        // hidden rows, unknown names, inexact matches
        {"bar", -1},   {"nbin", -1},    {"crcbin", -1}, {"UNDEFINED", -1}, {"unknown tar", -1},
        {"USTAR", -1}, {"ustar ", -1},  {"usta", -1},   {"", -1},          {"gnu", -1},
    };
    // clang-format on
    for (const auto &row : rows)
        EXPECT_EQ(header_type_by_name(row.name), row.type) << row.name;
    EXPECT_EQ(header_type_by_name(nullptr), -1);
}

TEST(HeaderTypes, NameByNumber)
{
    struct {
        header_type type;
        const char *name;
    } rows[] = {
        {0, "UNDEFINED"},  {1, "unknown tar"}, {2, "tar"},         {4, "welmot"}, {10, "pelkis"},
        {11, "UNDEFINED"}, {14, "UNDEFINED"},  {15, "bar"},        {19, "nbin"},  {20, "crcbin"},
        {22, "crc"},       {23, "UNDEFINED"},  {300, "UNDEFINED"},
    };
    for (const auto &row : rows)
        EXPECT_STREQ(header_type_name(row.type), row.name) << row.type;
}

TEST(HeaderTypes, ListShowsTheVisibleRowsInOrder)
{
    testing::internal::CaptureStderr();
    list_header_types();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "\ttar\tOld tar format\n"
                                                      "\tvesk\tOld vesk format from 1985\n"
                                                      "\twelmot\tGNU tar format 1989 (violates POSIX)\n"
                                                      "\tustar\tStandard POSIX.1-1988 tar format\n"
                                                      "\txvesk\tExtended standard tar (vesk 1994)\n"
                                                      "\txustar\t'xvesk' format without tar signature\n"
                                                      "\texustar\t'xustar' format - always x-header\n"
                                                      "\tpax\tExtended POSIX.1-2001 standard tar\n"
                                                      "\tpelkis\tSun's extended pre-POSIX.1-2001\n"
                                                      "\tbin\tcpio UNIX V7 binary format\n"
                                                      "\tcpio\tcpio POSIX.1-1988 format\n"
                                                      "\todc\tcpio POSIX.1-1988 with SYSv compat\n"
                                                      "\tasc\tSYSvr4 cpio ascii expanded device #\n"
                                                      "\tcrc\t'asc' format + CRC\n");
}

TEST(HeaderTypes, PrintArchiveType)
{
    struct {
        header_type type;
        const char *text;
    } rows[] = {
        {5, "ustar archive.\n"},      {-5, "swapped ustar archive.\n"},      {15, "bar archive.\n"},
        {40, "UNDEFINED archive.\n"}, {-40, "swapped UNDEFINED archive.\n"}, {-16, "swapped bin archive.\n"},
        {12, "UNDEFINED archive.\n"},
    };
    for (const auto &row : rows) {
        FILE *f = tmpfile();
        ASSERT_NE(f, nullptr);
        print_archive_type(f, row.type);
        fflush(f);
        rewind(f);
        char buffer[100] = {};
        size_t got = fread(buffer, 1, sizeof buffer - 1, f);
        fclose(f);
        EXPECT_EQ(std::string(buffer, got), row.text) << row.type;
    }
}

}  // namespace
