// The member record: type tables both ways, device numbers, the debug dump.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <string>

#include "engine/format/device.h"
#include "engine/format/fileinfo.h"
#include "engine/format/table.h"

namespace {

// The expected value of every per-code table for one type code: its name, its letter, its header
// typeflag (0 where the code has none), its class and its mode type bits.
struct type_row {
    uint32_t code;
    const char *name;
    char letter;
    char typeflag;
    int klass;
    uint32_t modebits;
};

// The rows that stand for no kind of host file carry all of S_IFMT, and the name "reserved"
// appears on more than one code; the count check below ties the number of rows to XFT_COUNT.
const type_row type_rows[] = {
    {XFT_UNALLOCATED, "unallocated", 'U', 0, FTYPE_SPECIAL, 0},
    {XFT_REGULAR, "regular", '-', '0', FTYPE_FILE, S_IFREG},
    {XFT_CONTIGUOUS, "contiguous", 'C', '7', FTYPE_FILE, S_IFREG},
    {XFT_HARDLINK, "hardlink", 'H', '1', FTYPE_FILE, S_IFREG},
    {XFT_SYMLINK, "symlink", 'l', '2', FTYPE_SYMLINK, S_IFLNK},
    {XFT_DIRECTORY, "directory", 'd', '5', FTYPE_DIR, S_IFDIR},
    {XFT_CHAR_SPECIAL, "character special", 'c', '3', FTYPE_SPECIAL, S_IFCHR},
    {XFT_BLOCK_SPECIAL, "block special", 'b', '4', FTYPE_SPECIAL, S_IFBLK},
    {XFT_FIFO, "fifo", 'p', '6', FTYPE_SPECIAL, S_IFIFO},
    {XFT_SOCKET, "socket", 's', '0', FTYPE_SPECIAL, S_IFSOCK},
    {XFT_MPX_CHAR_SPECIAL, "mpx character special", '~', 0, FTYPE_SPECIAL, 0},
    {XFT_MPX_BLOCK_SPECIAL, "mpx block special", '~', 0, FTYPE_SPECIAL, 0},
    {XFT_XENIX_NSEM, "XENIX nsem", '~', 0, FTYPE_SPECIAL, 0},
    {XFT_XENIX_NSHD, "XENIX nshd", '~', 0, FTYPE_SPECIAL, 0},
    {XFT_DOOR, "door", 'D', 0, FTYPE_SPECIAL, 0},
    {XFT_EVENTCOUNT, "eventcount", '~', 0, FTYPE_SPECIAL, 0},
    {XFT_WHITEOUT, "whiteout", '%', 0, FTYPE_SPECIAL, 0},
    {XFT_RESERVED_17, "reserved", '~', 0, FTYPE_SPECIAL, S_IFMT},
    {XFT_RESERVED_18, "reserved", '~', 0, FTYPE_SPECIAL, S_IFMT},
    {XFT_RESERVED_19, "reserved", '~', 0, FTYPE_SPECIAL, S_IFMT},
    {XFT_DUMPDIR, "dumpdir", 'D', 'D', FTYPE_DIR, S_IFDIR},
    {XFT_LONGLINK, "longlink", 'K', 'K', FTYPE_FILE, S_IFMT},
    {XFT_LONGNAME, "longname", 'L', 'L', FTYPE_FILE, S_IFMT},
    {XFT_MULTIVOL_CONTINUATION, "multivol continuation", 'M', 'M', FTYPE_FILE, S_IFMT},
    {XFT_NAMES, "names", 'N', 'N', FTYPE_FILE, S_IFMT},
    {XFT_SPARSE, "sparse", 'S', 'S', FTYPE_FILE, S_IFREG},
    {XFT_VOLHEADER, "volheader", 'V', 'V', FTYPE_SPECIAL, S_IFMT},
    {XFT_META, "meta", 'm', 'I', FTYPE_FILE, S_IFREG},
    {XFT_RESERVED_28, "reserved", '~', 0, FTYPE_SPECIAL, S_IFMT},
    {XFT_RESERVED_29, "reserved", '~', 0, FTYPE_SPECIAL, S_IFMT},
    {XFT_RESERVED_30, "reserved", '~', 0, FTYPE_SPECIAL, S_IFMT},
    {XFT_BAD, "unknown/bad", '~', 0, FTYPE_SPECIAL, S_IFMT},
};

TEST(TypeTables, EveryCodeHasItsNameLetterTypeflagClassAndModeBits)
{
    ASSERT_EQ(sizeof type_rows / sizeof type_rows[0], (size_t)XFT_COUNT);
    for (const type_row &row : type_rows) {
        SCOPED_TRACE(row.name);
        // Bounds the code before it is used to index the tables, so a bad row fails here and does
        // not read past them.
        ASSERT_LT(row.code, (uint32_t)XFT_COUNT);
        EXPECT_STREQ(xftype_name_table[row.code], row.name);
        EXPECT_EQ(xftype_letter_table[row.code], row.letter);
        EXPECT_EQ(xftype_typeflag_table[row.code], row.typeflag);
        EXPECT_EQ(xftype_class_table[row.code], row.klass);
        EXPECT_EQ(xftype_to_modetype_table[row.code], row.modebits);
    }
}

TEST(TypeTables, ModeTypeBitsMapToCodesAndBack)
{
    // Indexed by the four file-type bits of a mode, (mode >> 12) & 15, so index 15 is the case
    // where every type bit is set.
    const uint8_t expected[16] = {0, 8, 6, 10, 5, 31, 7, 11, 1, 2, 4, 31, 9, 14, 16, 31};
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(modetype_to_xftype_table[i], expected[i]) << "index " << i;

    // The kinds of file the host has come back to themselves through their bits.
    const uint32_t host_kinds[] = {XFT_REGULAR,       XFT_SYMLINK, XFT_DIRECTORY, XFT_CHAR_SPECIAL,
                                   XFT_BLOCK_SPECIAL, XFT_FIFO,    XFT_SOCKET};
    for (uint32_t code : host_kinds) {
        uint32_t bits = xftype_to_modetype_table[code];
        EXPECT_EQ(modetype_to_xftype_table[(bits >> 12) & 15], code) << code;
        // Adding permission bits changes nothing, so host_mode_to_xftype looks at the type bits
        // alone.
        EXPECT_EQ(host_mode_to_xftype(bits | 0755), code) << code;
    }
    // Members that are no file carry all type bits, which map to "bad".
    EXPECT_EQ(modetype_to_xftype_table[(S_IFMT >> 12) & 15], XFT_BAD);
    // A mode with no type bits set also gives XFT_BAD.
    EXPECT_EQ(host_mode_to_xftype(0), XFT_BAD);
}

TEST(TypeTables, NamesLookUpTheirCodes)
{
    EXPECT_EQ(xftype_by_name("regular"), (int)XFT_REGULAR);
    EXPECT_EQ(xftype_by_name("directory"), (int)XFT_DIRECTORY);
    EXPECT_EQ(xftype_by_name("socket"), (int)XFT_SOCKET);
    // When a name belongs to several codes, the lookup returns the first of them.
    EXPECT_EQ(xftype_by_name("reserved"), (int)XFT_RESERVED_17);
    EXPECT_EQ(xftype_by_name("unknown/bad"), -1);  // code 31 is never named
    // The lookup is case-sensitive: a capitalised name is not found.
    EXPECT_EQ(xftype_by_name("Regular"), -1);
    EXPECT_EQ(xftype_by_name(""), -1);
}

TEST(TypeTables, FileTypeSets)
{
    // Lists the codes in one set as decimal numbers, each followed by a space, in rising order, so
    // the sets can be compared as plain strings.
    auto members = [](int set) {
        std::string codes;
        for (int c = 0; c < XFT_COUNT; c++)
            if (filetype_sets[set][c])
                codes += std::to_string(c) + " ";
        return codes;
    };
    EXPECT_EQ(members(FILETYPE_SET_OLD), "1 2 3 4 5 ");
    EXPECT_EQ(members(FILETYPE_SET_VESK), "1 2 3 4 5 6 7 8 9 10 11 12 13 14 25 27 ");
    EXPECT_EQ(members(FILETYPE_SET_POSIX), "1 2 3 4 5 6 7 8 ");
    EXPECT_EQ(members(FILETYPE_SET_DUMP), "1 2 3 4 5 6 7 8 9 14 25 27 ");
    EXPECT_EQ(members(FILETYPE_SET_CPIO), "1 2 3 4 5 6 7 8 9 ");
}

TEST(Device, MinorBitsOfThisHost)
{
    testing::internal::CaptureStderr();
    // With a nonzero argument, init_minor_bits also prints the width it found to standard error,
    // and that line is checked below.
    init_minor_bits(1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dev_minorbits, 8);
    EXPECT_EQ(dev_minor_mask, 0xFF);
    EXPECT_EQ(err, "dev_minorbits:    8\n");

    testing::internal::CaptureStderr();
    init_minor_bits(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Entry n holds the n low bits set; the shift is done in 64 bits so that n = 32 does not
    // overflow and gives 0xFFFFFFFF.
    for (int n = 0; n <= 32; n++)
        EXPECT_EQ(minor_mask_table[n], (uint32_t)((1ull << n) - 1)) << n;
}

TEST(Device, HostNumbersSplitAndJoin)
{
    const struct {
        uint32_t maj, min;
    } cases[] = {
        {0, 0}, {8, 1}, {4095, 255}, {4096, 256}, {259, 1048575}, {0xFFFFFFFFu, 0xFFFFFFFFu},
    };
    for (auto c : cases) {
        // The join must agree with makedev and split back exactly, including full 32-bit major and
        // minor values.
        uint64_t dev = host_device(c.maj, c.min);
        EXPECT_EQ(dev, makedev(c.maj, c.min));
        EXPECT_EQ(host_major(dev), c.maj);
        EXPECT_EQ(host_minor(dev), c.min);
    }
}

TEST(Device, PackedNumbersSplitByTheirMinorWidth)
{
    // The minor is the low "bits" bits of the packed number and the major is the rest; for
    // example, 0x1234 with 4 bits gives minor 0x4 and major 0x123, and with 1 bit its low bit 0
    // leaves major 0x1234 >> 1 = 0x91A.
    const struct {
        uint64_t packed;
        int bits;
        uint64_t maj;
        uint32_t min;
    } cases[] = {
        {0x1234, 8, 0x12, 0x34},
        {0x1234, 4, 0x123, 0x4},
        {0x1234, 1, 0x91A, 0},
        {0x1FFFFFFFFull, 16, 0x1FFFF, 0xFFFF},
        {0x1FFFFFFFFull, 32, 0x1, 0xFFFFFFFF},
        {0xFFFFFFFFFFFFFFFFull, 20, 0xFFFFFFFFFFFull, 0xFFFFF},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.bits);
        uint64_t maj;
        uint32_t min;
        split_packed_device(c.packed, c.bits, &maj, &min);
        EXPECT_EQ(maj, c.maj);
        EXPECT_EQ(min, c.min);
        uint64_t back;
        // pack_device must rebuild exactly the packed number that split_packed_device took apart.
        ASSERT_TRUE(pack_device(c.maj, c.min, c.bits, &back));
        EXPECT_EQ(back, c.packed);
    }
    // No minor bits: the whole number is the major; wider counts stop at 32.
    uint64_t maj;
    uint32_t min = 9;
    // min starts at 9, so the check below shows that a width of zero writes 0 to the minor.
    split_packed_device(0x1234, 0, &maj, &min);
    EXPECT_EQ(maj, 0x1234u);
    EXPECT_EQ(min, 0u);
    // A width of 40 acts as 32: 0x1FFFFFFFF splits into major 1 and minor 0xFFFFFFFF.
    split_packed_device(0x1FFFFFFFFull, 40, &maj, &min);
    EXPECT_EQ(maj, 1u);
    EXPECT_EQ(min, 0xFFFFFFFFu);

    // Starts at 7 so the last check can show that no refused call writes to the output.
    uint64_t out = 7;
    EXPECT_FALSE(pack_device(1, 256, 8, &out));         // minor wider than its bits
    EXPECT_FALSE(pack_device(1ull << 60, 0, 8, &out));  // would lose major bits
    // Unlike the split, packing refuses a width of 0, and it also refuses any width above 32.
    EXPECT_FALSE(pack_device(1, 0, 0, &out));
    EXPECT_FALSE(pack_device(1, 0, 33, &out));
    EXPECT_EQ(out, 7u);
}

// Returns what dump_file_info writes to standard error for the record.
std::string dump_of(const file_info &info)
{
    testing::internal::CaptureStderr();
    dump_file_info(&info);
    return testing::internal::GetCapturedStderr();
}

TEST(Dump, PrintsEveryFieldWithSixtyFourBitValues)
{
    std::string name(100, 'n');
    char uname[32];
    memset(uname, 'u', sizeof uname);  // fills the field: no NUL
    file_info info = {};
    info.f_name = name.data();
    info.f_namelen = 100;
    info.f_uname = uname;
    // The maximum length bounds how much of the unterminated user name is printed, here all 32
    // bytes.
    info.f_umaxlen = 32;
    info.f_dev = 0xFEDCBA9876543210ull;
    info.f_ino = 0xFFFFFFFFFFFFFFF0ull;
    info.f_uid = 5000000000ull;
    info.f_size = 0x123456789ll;
    info.f_mode = 04755;
    info.f_xftype = XFT_DIRECTORY;
    info.f_rxftype = XFT_BAD;
    info.f_typeflag = '5';
    info.f_mtime = 0;
    info.f_mtime_nsec = 5;
    std::string out = dump_of(info);
    EXPECT_NE(out.find("f_name:      '" + name + "'\n"), std::string::npos);
    EXPECT_NE(out.find("f_uname:     '" + std::string(32, 'u') + "'\n"), std::string::npos);
    EXPECT_NE(out.find("f_umaxlen:   32\n"), std::string::npos);
    EXPECT_NE(out.find("f_dev:       0xFEDCBA9876543210\n"), std::string::npos);
    // The inode is printed in decimal as an unsigned 64-bit value, 2^64 - 16, while f_dev just
    // above is printed in hex.
    EXPECT_NE(out.find("f_ino:       18446744073709551600\n"), std::string::npos);
    EXPECT_NE(out.find("f_uid:       5000000000\n"), std::string::npos);
    // 0x123456789 in decimal, so the size keeps its bits above 32.
    EXPECT_NE(out.find("f_size:      4886718345\n"), std::string::npos);
    EXPECT_NE(out.find("f_mode:      04755\n"), std::string::npos);
    EXPECT_NE(out.find("f_xftype:    5 (directory)\n"), std::string::npos);
    EXPECT_NE(out.find("f_rxftype:   31 (unknown/bad)\n"), std::string::npos);
    EXPECT_NE(out.find("f_typeflag:  '5'\n"), std::string::npos);
    EXPECT_NE(out.find("f_contoffset:0\n"), std::string::npos);
    EXPECT_NE(out.find("f_dirents:    0\n"), std::string::npos);
    // f_mtime_nsec 5 is printed as a nine-digit fraction of a second after the whole seconds.
    EXPECT_NE(out.find(" +0.000000005 s\n"), std::string::npos);
    EXPECT_EQ(out.find("f_header"), std::string::npos);
    // One line per field, in order, from f_name to f_fflags.
    EXPECT_EQ(out.rfind("f_name:", 0), 0u);
    // Thirty-five lines in all; the NUL test below checks the same count.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 35);
    const std::string last = "\nf_fflags:    0x0\n";
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

TEST(Dump, ANulTypeflagKeepsItsLineWhole)
{
    file_info info = {};
    // Stored as -1, this prints as 4294967295, the same bits read as an unsigned 32-bit value.
    info.f_filetype = -1;
    std::string out = dump_of(info);
    // Built with an explicit length, so the NUL between the quotes stays in the searched string;
    // the plain char pointer constructor would stop at that NUL.
    const char line[] = "\nf_typeflag:  '\0'\n";
    EXPECT_NE(out.find(std::string(line, sizeof line - 1)), std::string::npos);
    EXPECT_NE(out.find("\nf_filetype:  4294967295\n"), std::string::npos);
    // With every field zero, the dump still begins with the name line, showing an empty quoted
    // name.
    EXPECT_EQ(out.rfind("f_name:      ''\n", 0), 0u);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 35);
}

}  // namespace
