// cpio header layouts: number fields, every layout both ways at its limits,
// byte order of binary headers, swapped streams, damaged sizes, and headers
// of archives that the peers cpio and bsdtar made.
#include "engine/format/cpiohdr.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/format/detect.h"
#include "engine/format/fileinfo.h"
#include "engine/format/header.h"
#include "engine/format/props.h"
#include "engine/format/table.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/bytes.h"
#include "tests/harness/harness.h"

namespace {

// The properties of one header type for a test, and its headers built and
// read as its row does; puts back what was there.
struct type_env {
    // The header type used by fill and decode. It can be changed after construction
    // (RowsServeTheirOwnType does this), so it may differ from the type given to setprops.
    header_type used;
    header_context context{};  // directory link counts as a test sets them
    // props and counters are copied before the constructor body calls setprops, because members
    // are initialised before the body runs. They therefore hold the state from before the test,
    // and the destructor writes it back.
    format_properties props = active_properties;
    problem_counter_set counters = problem_counters;
    // setprops(t) replaces active_properties for the life of this object, including the alignment
    // mask that walk_archive reads.
    explicit type_env(header_type t) : used(t) { setprops(t); }
    ~type_env()
    {
        active_properties = props;
        problem_counters = counters;
    }
    int fill(const file_info *info, unsigned char *h) const
    {
        return fill_cpio_header(used, info, h, &context);
    }
    int decode(const unsigned char *h, file_info *info) const
    {
        return decode_cpio_header(used, h, info, &context);
    }
};

// The regular file "a" of 5 bytes with fixed numbers.
file_info file_a()
{
    // Static, so the f_name pointer stays valid in every copy of the returned record.
    static char name[] = "a";
    file_info info{};
    info.f_name = name;
    info.f_namelen = 1;
    info.f_mode = 0644;
    info.f_type = S_IFREG;
    info.f_xftype = XFT_REGULAR;
    info.f_filetype = FTYPE_FILE;
    info.f_uid = 1000;
    info.f_gid = 100;
    info.f_nlink = 1;
    info.f_dev = makedev(8, 1);
    info.f_ino = 1234;
    info.f_mtime = 1600000000;
    // The numbers are easy to find in the headers: ino 1234 = 0x4d2 = 02322, mode 0100644 =
    // 0x81a4, uid 1000 = 0x3e8 = 01750, gid 100 = 0x64 = 0144, mtime 1600000000 = 0x5f5e1000 and
    // dev makedev(8, 1).
    info.f_size = info.f_rsize = 5;
    return info;
}

std::string header_of(header_type type, const file_info &info)
{
    type_env env(type);
    // A full zeroed block is filled, but only the first cpio_header_size(type) bytes are returned,
    // so bytes written past the header would go unnoticed here.
    unsigned char h[TAR_BLOCK_SIZE] = {};
    EXPECT_EQ(env.fill(&info, h), 0);
    return std::string((const char *)h, (size_t)cpio_header_size(type));
}

// Builds a byte string from values; each int is narrowed to char, so values up to 0xff are what a
// row should hold.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += (char)b;
    return s;
}

// Parsing reads at most width characters and stops at the first non-digit while still succeeding.
// "123456789" with width 8 gives 0x12345678, "12G45678" gives 0x12, "zz" gives 0, and octal
// "0777778" gives 077777 because it stops at the 8. Hex accepts either case.
TEST(CpioNumbers, ParseWithinWidthInEitherCase)
{
    struct row {
        const char *text;
        int width;
        bool hex;
        uint64_t value;
    } rows[] = {
        {"000081A4", 8, true, 0x81a4},
        {"000081a4", 8, true, 0x81a4},
        {"0000fFfF", 8, true, 0xffff},
        {"123456789", 8, true, 0x12345678},
        {"12G45678", 8, true, 0x12},
        {"zz", 2, true, 0},
        {"ffffffffffffffff", 16, true, UINT64_MAX},
        {"100644", 6, false, 0100644},
        {"0777778", 7, false, 077777},
        {"123456789", 3, false, 0123},
        {"8", 1, false, 0},
        {"1777777777777777777777", 22, false, UINT64_MAX},
    };
    for (const row &r : rows) {
        // Preset to 77 so that a parse which writes nothing would show up as a wrong value.
        uint64_t v = 77;
        EXPECT_TRUE(r.hex ? parse_cpio_hex(r.text, &v, r.width) : parse_cpio_octal(r.text, &v, r.width))
            << r.text;
        EXPECT_EQ(v, r.value) << r.text;
    }
    // A text that overflows 64 bits is a bad value, the result is left alone.
    uint64_t v = 77;
    // Seventeen hex digits, or 22 octal digits starting with 2, need more than 64 bits. The parse
    // fails and leaves v untouched.
    EXPECT_FALSE(parse_cpio_hex("1ffffffffffffffff", &v, 17));
    EXPECT_FALSE(parse_cpio_octal("2000000000000000000000", &v, 22));
    EXPECT_EQ(v, 77u);
}

TEST(CpioNumbers, FormatNeverCutsAValue)
{
    // The x's show that formatting writes exactly width characters, lower-case and zero-padded,
    // with no terminator.
    char f[24];
    memset(f, 'x', sizeof f);
    EXPECT_TRUE(format_cpio_hex(f, 0xABC, 8));
    EXPECT_EQ(std::string(f, 9), "00000abcx");
    EXPECT_TRUE(format_cpio_hex(f, 0xFFFFFFFF, 8));
    EXPECT_EQ(std::string(f, 8), "ffffffff");
    memset(f, 'x', sizeof f);
    // 0x100000000 needs nine hex digits and 01000000 needs seven octal digits. Both fail, and the
    // buffer stays all x, so nothing is written in part.
    EXPECT_FALSE(format_cpio_hex(f, 0x100000000, 8));
    EXPECT_FALSE(format_cpio_octal(f, 01000000, 6));
    EXPECT_EQ(std::string(f, 8), "xxxxxxxx");
    EXPECT_TRUE(format_cpio_octal(f, 0777777, 6));
    EXPECT_EQ(std::string(f, 7), "777777x");
    EXPECT_TRUE(format_cpio_hex(f, UINT64_MAX, 16));
    EXPECT_EQ(std::string(f, 16), "ffffffffffffffff");
}

TEST(CpioLayouts, HeadersOfAFileAreByteExact)
{
    file_info a = file_a();
    // newc layout: the magic, then thirteen 8-digit hex fields. They are ino 4d2, mode 81a4, uid
    // 3e8, gid 64, nlink 1, mtime 5f5e1000, filesize 5, dev major 8, dev minor 1, rdev major 0,
    // rdev minor 0, namesize 2 ("a" plus its NUL) and check 0, for 110 bytes in all.
    EXPECT_EQ(header_of(HT_ASC, a), "070701"
                                    "000004d2000081a4000003e800000064000000015f5e1000000000050000000800000001"
                                    "00000000000000000000000200000000");
    EXPECT_EQ(header_of(HT_CRC, a).substr(0, 6), "070702");
    // odc layout: the magic, then 6-digit octal dev 004001, ino 002322, mode 100644, uid 001750,
    // gid 000144, nlink 000001 and rdev 000000. After them come the 11-digit mtime, the 6-digit
    // namesize 000002 and the 11-digit filesize, for 76 bytes. HT_CPIO must write the same bytes.
    std::string odc = "070707004001002322100644001750000144000001000000"
                      "13727410000000002"
                      "00000000005";
    EXPECT_EQ(header_of(HT_ODC, a), odc);
    EXPECT_EQ(header_of(HT_CPIO, a), odc);
    // Binary layout, high byte first: magic 0x71c7, dev 0x0801, ino 0x04d2, mode, uid, gid, nlink
    // 1, rdev 0, then mtime as two 16-bit halves (0x5f5e, 0x1000), namesize 2 and filesize as
    // halves (0, 5): 26 bytes.
    EXPECT_EQ(header_of(HT_BIN, a),
              bytes({0x71, 0xc7, 0x08, 0x01, 0x04, 0xd2, 0x81, 0xa4, 0x03, 0xe8, 0x00, 0x64, 0x00,
                     0x01, 0x00, 0x00, 0x5f, 0x5e, 0x10, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x05}));
}

TEST(CpioLayouts, TrailerMembers)
{
    struct row {
        header_type type;
        std::string bytes;
    } rows[] = {
        {HT_ASC, "070701" + std::string(32, '0') + "00000001" + std::string(48, '0') + "0000000b00000000" +
                     std::string("TRAILER!!!\0\0\0\0", 14)},
        {HT_CRC, "070702" + std::string(32, '0') + "00000001" + std::string(48, '0') + "0000000b00000000" +
                     std::string("TRAILER!!!\0\0\0\0", 14)},
        {HT_ODC, "070707" + std::string(30, '0') + "000001" + std::string(17, '0') + "000013" +
                     std::string(11, '0') + std::string("TRAILER!!!\0", 11)},
        {HT_BIN,
         bytes({0x71, 0xc7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 11, 0, 0, 0, 0}) +
             std::string("TRAILER!!!\0\0", 12)},
    };
    for (const row &r : rows) {
        type_env env(r.type);
        unsigned char out[TRAILER_ROOM];
        // The trailer comes from the routines row that setprops selected, and the return value is
        // the number of bytes it wrote.
        int n = active_properties.pr_routines->trailer(out, TRAILER_ROOM);
        EXPECT_EQ(std::string((const char *)out, (size_t)n), r.bytes) << r.type;
    }
}

// Each row: a layout, a value its field holds at the limit, and how to set it.
struct limit_row {
    header_type type;
    const char *field;
    uint64_t max;
};
// namesize counts the NUL, so f_namelen is one less. For the packed rdev field, the value is taken
// as major << 8, so 0xFF00 sets major 0xFF with minor 0. rdevmajor sets the major directly. An
// unknown field name changes nothing.
void set_field(file_info &info, const std::string &field, uint64_t v)
{
    if (field == "uid")
        info.f_uid = v;
    else if (field == "gid")
        info.f_gid = v;
    else if (field == "nlink")
        info.f_nlink = v;
    else if (field == "mtime")
        info.f_mtime = (int64_t)v;
    else if (field == "filesize")
        info.f_rsize = info.f_size = (int64_t)v;
    else if (field == "namesize")
        info.f_namelen = (uint32_t)(v - 1);
    else if (field == "rdev" || field == "rdevmajor")
        info.f_rdevmaj = (uint32_t)(field == "rdev" ? v >> 8 : v);
    else if (field == "ino")
        info.f_ino = v;
    else if (field == "dev")
        info.f_dev = v;
}
// Looks the field up by its name in cpio_field_names; a name not in the table reads as 0.
uint64_t field_of(const cpio_fields &f, const std::string &field)
{
    for (int i = 0; i < CF_COUNT; i++)
        if (field == cpio_field_names[i])
            return f.v[i];
    return 0;
}

TEST(CpioLayouts, EveryFieldAtItsLimitAndOneBeyond)
{
    // The limits are 16 bits for most binary fields, 32 bits for the binary mtime and filesize
    // (two halves) and for every newc field, and six or eleven octal digits for odc.
    const uint64_t B16 = 0xFFFF, B32 = 0xFFFFFFFF, O6 = 0777777, O11 = 077777777777;
    const limit_row rows[] = {
        {HT_BIN, "uid", B16},      {HT_BIN, "gid", B16},      {HT_BIN, "nlink", B16},
        {HT_BIN, "mtime", B32},    {HT_BIN, "filesize", B32}, {HT_BIN, "namesize", B16},
        {HT_BIN, "rdev", 0xFF00},  {HT_ODC, "uid", O6},       {HT_ODC, "gid", O6},
        {HT_ODC, "nlink", O6},     {HT_ODC, "mtime", O11},    {HT_ODC, "filesize", O11},
        {HT_ODC, "namesize", O6},  {HT_ODC, "rdev", 0777400}, {HT_ASC, "uid", B32},
        {HT_CRC, "gid", B32},      {HT_ASC, "nlink", B32},    {HT_ASC, "mtime", B32},
        {HT_ASC, "filesize", B32}, {HT_ASC, "namesize", B32}, {HT_ASC, "rdevmajor", B32},
    };
    for (const limit_row &r : rows) {
        SCOPED_TRACE(std::to_string(r.type) + " " + r.field);
        type_env env(r.type);
        file_info info = file_a();
        set_field(info, r.field, r.max);
        unsigned char h[TAR_BLOCK_SIZE] = {};
        // At the limit the header must be written, and reading it back must give exactly the
        // limit.
        ASSERT_EQ(env.fill(&info, h), 0);
        cpio_fields f;
        ASSERT_TRUE(read_cpio_fields(r.type, h, &f));
        EXPECT_EQ(field_of(f, r.field), r.max);
        // One beyond: reported, counted, refused; nothing wrapped.
        if (r.max == B32 && std::string(r.field) == "rdevmajor")
            continue;  // the record's major number has 32 bits: no value beyond
        // For rdev the step is 0x100, one major number, because set_field shifts right by 8. For
        // example 0xFF00 + 0x100 = 0x10000 gives major 0x100, which no longer fits.
        set_field(info, r.field, r.max + (std::string(r.field) == "rdev" ? 0x100 : 1));
        // Taken before the call so the test can check that exactly one refusal is counted.
        int before = problem_counters.file_too_big;
        testing::internal::CaptureStderr();
        EXPECT_EQ(env.fill(&info, h), -1);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("'a' ") + r.field + " "), std::string::npos) << err;
        EXPECT_NE(err.find("out of range for current mode. Not dumped.\n"), std::string::npos) << err;
        EXPECT_EQ(problem_counters.file_too_big, before + 1);
    }
}

TEST(CpioLayouts, NumbersThatNoLayoutHolds)
{
    for (header_type t : {HT_BIN, HT_ODC, HT_ASC}) {
        type_env env(t);
        unsigned char h[TAR_BLOCK_SIZE] = {};
        file_info info = file_a();
        // A negative mtime is refused by every layout instead of being written as a large unsigned
        // number.
        info.f_mtime = -1;  // before 1970: the fields are unsigned
        testing::internal::CaptureStderr();
        EXPECT_EQ(env.fill(&info, h), -1);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("'a' mtime -1 out of range"),
                  std::string::npos);
        info = file_a();
        info.f_type = S_IFCHR, info.f_xftype = XFT_CHAR_SPECIAL, info.f_filetype = FTYPE_SPECIAL;
        info.f_rsize = info.f_size = 0;
        // Minor 256 is too wide for the packed rdev of binary and odc, which refuse it and report
        // the makedev value. newc keeps major and minor in fields of their own and accepts it.
        info.f_rdevmaj = 1, info.f_rdevmin = 256;
        info.f_rdev = makedev(1, 256);
        testing::internal::CaptureStderr();
        EXPECT_EQ(env.fill(&info, h), t == HT_ASC ? 0 : -1) << t;
        // The device's own number is named, not the stand-in of the field.
        std::string err = testing::internal::GetCapturedStderr();
        if (t != HT_ASC) {
            EXPECT_NE(err.find("'a' rdev " + std::to_string(makedev(1, 256)) + " out of range"),
                      std::string::npos)
                << err;
        }
    }
}

TEST(CpioLayouts, WideDeviceAndInodeNumbersBecomeZero)
{
    struct row {
        header_type type;
        uint64_t dev, ino;
        uint64_t dev_read, ino_read;
    } rows[] = {
        {HT_BIN, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF},
        {HT_BIN, 0x10000, 0x10000, 0, 0},
        {HT_ODC, 0777777, 0777777, 0777777, 0777777},
        {HT_ODC, 01000000, 10954594, 0, 0},
        {HT_ASC, makedev(259, 65536), 0xFFFFFFFF, makedev(259, 65536), 0xFFFFFFFF},
        {HT_ASC, makedev(8, 1), 0x100000000, makedev(8, 1), 0},
    };
    for (const row &r : rows) {
        type_env env(r.type);
        file_info info = file_a();
        info.f_dev = r.dev, info.f_ino = r.ino;
        unsigned char h[TAR_BLOCK_SIZE] = {};
        ASSERT_EQ(env.fill(&info, h), 0);
        file_info back{};
        ASSERT_EQ(env.decode(h, &back), 0);
        EXPECT_EQ(back.f_dev, r.dev_read) << r.type;
        EXPECT_EQ(back.f_ino, r.ino_read) << r.type;
    }
}

TEST(CpioLayouts, RecordBackFromEveryLayout)
{
    for (header_type t : {HT_BIN, HT_CPIO, HT_ODC, HT_ASC, HT_CRC}) {
        SCOPED_TRACE(t);
        type_env env(t);
        struct member {
            uint32_t type, xftype;
            int filetype;
            uint32_t rdevmaj, rdevmin;
            uint64_t nlink;
            int64_t size;
            uint32_t lnamelen;
        } members[] = {
            {S_IFREG, XFT_REGULAR, FTYPE_FILE, 0, 0, 3, 7, 0},
            {S_IFDIR, XFT_DIRECTORY, FTYPE_DIR, 0, 0, 4, 0, 0},
            {S_IFLNK, XFT_SYMLINK, FTYPE_SYMLINK, 0, 0, 1, 0, 9},
            {S_IFCHR, XFT_CHAR_SPECIAL, FTYPE_SPECIAL, 8, 1, 1, 0, 0},
            {S_IFBLK, XFT_BLOCK_SPECIAL, FTYPE_SPECIAL, 254, 255, 1, 0, 0},
            {S_IFIFO, XFT_FIFO, FTYPE_SPECIAL, 0, 0, 1, 0, 0},
        };
        for (const member &m : members) {
            file_info info = file_a();
            info.f_type = m.type, info.f_xftype = m.xftype, info.f_filetype = m.filetype;
            info.f_rdevmaj = m.rdevmaj, info.f_rdevmin = m.rdevmin;
            info.f_nlink = m.nlink, info.f_rsize = info.f_size = m.size, info.f_lnamelen = m.lnamelen;
            unsigned char h[TAR_BLOCK_SIZE] = {};
            ASSERT_EQ(env.fill(&info, h), 0);
            // The header was written with directory link counts off; it is read once with them off
            // and once with them on.
            for (bool dir_links : {false, true}) {
                env.context.dir_link_counts = dir_links;
                file_info b{};
                ASSERT_EQ(env.decode(h, &b), 0);
                EXPECT_EQ(b.f_type, m.type);
                EXPECT_EQ(b.f_mode, 0644u);
                EXPECT_EQ(b.f_xftype, m.xftype);
                EXPECT_EQ(b.f_rxftype, m.xftype);
                EXPECT_EQ(b.f_filetype, m.filetype);
                EXPECT_EQ(b.f_typeflag, xftype_typeflag_table[m.xftype]);
                EXPECT_EQ(b.f_uid, 1000u);
                EXPECT_EQ(b.f_gid, 100u);
                EXPECT_EQ(b.f_mtime, 1600000000);
                EXPECT_EQ(b.f_atime, 1600000000);
                EXPECT_EQ(b.f_ctime, 1600000000);
                EXPECT_EQ(b.f_dev, makedev(8, 1));
                EXPECT_EQ(b.f_ino, 1234u);
                EXPECT_EQ(b.f_rdevmaj, m.rdevmaj);
                EXPECT_EQ(b.f_rdevmin, m.rdevmin);
                EXPECT_EQ(b.f_rdev, makedev(m.rdevmaj, m.rdevmin));
                EXPECT_EQ(b.f_namelen, 1u);
                // A directory is written and read with link count 1 unless
                // directory hard links are kept.
                bool dir = m.filetype == FTYPE_DIR;
                EXPECT_EQ(b.f_nlink, dir ? 1u : m.nlink);
                // A symbolic link reads back with the target's name length (lnamelen) as its size
                // and 0 as its real data size.
                int64_t size = m.filetype == FTYPE_SYMLINK ? m.lnamelen : m.size;
                EXPECT_EQ(b.f_size, size);
                EXPECT_EQ(b.f_rsize, m.filetype == FTYPE_SYMLINK ? 0 : size);
            }
            // The header is written again with directory link counts kept, so a directory's nlink
            // of 4 survives the round trip. The setting is put back to false so the next member
            // starts as the loop expects.
            env.context.dir_link_counts = true;
            ASSERT_EQ(env.fill(&info, h), 0);
            file_info b{};
            ASSERT_EQ(env.decode(h, &b), 0);
            EXPECT_EQ(b.f_nlink, m.nlink) << "kept directory link count";
            env.context.dir_link_counts = false;
        }
    }
}

TEST(CpioLayouts, SizesNoNameBufferHolds)
{
    struct row {
        uint64_t namesize;
        uint32_t type;
        uint64_t filesize;
        int result;
    } rows[] = {
        // A name is judged by its own bytes (its first NUL), not its size.
        {0, S_IFREG, 0, CPIO_BAD_NAMESIZE},       {1, S_IFREG, 0, CPIO_FIELDS_OK},
        {4096, S_IFREG, 0, CPIO_FIELDS_OK},       {4097, S_IFREG, 0, CPIO_FIELDS_OK},
        {0xFFFFFFFF, S_IFREG, 0, CPIO_FIELDS_OK}, {2, S_IFLNK, 4095, CPIO_FIELDS_OK},
        {2, S_IFLNK, 4096, CPIO_LINK_TOO_LONG},   {2, S_IFREG, 0xFFFFFFFF, CPIO_FIELDS_OK},
    };
    for (const row &r : rows) {
        type_env env(HT_ASC);
        cpio_fields f{};
        // The fields are set directly, and everything else stays 0. The type bits share CF_MODE
        // with the permissions.
        f.v[CF_NAMESIZE] = r.namesize, f.v[CF_MODE] = r.type | 0644, f.v[CF_FILESIZE] = r.filesize;
        EXPECT_EQ(check_cpio_fields(&f), r.result) << r.namesize << " " << r.filesize;
        unsigned char h[CPIO_ASC_HEADER_SIZE];
        cpio_field_id bad;
        // The raw fields are written without the checks, so decode sees the same values that
        // check_cpio_fields judged. bad would name a field that did not fit.
        ASSERT_TRUE(write_cpio_fields(HT_ASC, &f, h, &bad));
        file_info info{};
        // 4242 is a marker: a refused header must leave the record untouched.
        info.f_namelen = 4242;
        EXPECT_EQ(env.decode(h, &info), r.result);
        if (r.result != CPIO_FIELDS_OK) {
            EXPECT_EQ(info.f_namelen, 4242u) << "record left alone";
        }
    }
}

// A 512-byte block: header of type t (BE bin), name, NUL, padding.
std::vector<unsigned char> member_block(header_type t, const std::string &name)
{
    // The header is filled while f_name points into name. The name is then copied after the
    // header, and the block's zeros supply its NUL and the padding.
    type_env env(t);
    file_info info = file_a();
    info.f_name = const_cast<char *>(name.c_str());
    info.f_namelen = (uint32_t)name.size();
    std::vector<unsigned char> block(TAR_BLOCK_SIZE, 0);
    EXPECT_EQ(env.fill(&info, block.data()), 0);
    int size = cpio_header_size(t);
    memcpy(block.data() + size, name.data(), name.size());
    return block;
}

TEST(CpioBinary, ByteOrderOfHeadersAndStreams)
{
    // Names of 255 and 256 characters: namesize 0x100 and 0x101, which a
    // guess from the size alone reads in the wrong order.
    for (size_t len : {1, 2, 3, 254, 255, 256, 400}) {
        SCOPED_TRACE(len);
        std::string name(len, 'n');
        std::vector<unsigned char> be = member_block(HT_BIN, name);
        std::vector<unsigned char> le = be;
        // Only the 26 header bytes are swapped, giving a low-byte-first header with the name left
        // in order.
        swap_byte_pairs(le.data(), CPIO_BIN_HEADER_SIZE);  // header only: written low byte first
        for (const std::vector<unsigned char> *b : {&be, &le}) {
            // Both byte orders of the header must be read as plain HT_BIN, and so must their field
            // values.
            EXPECT_EQ(cpio_binary_byte_order(b->data()), HT_BIN);
            EXPECT_EQ(detect_header_type(b->data(), false), HT_BIN);
            cpio_fields f;
            ASSERT_TRUE(read_cpio_fields(HT_BIN, b->data(), &f));
            EXPECT_EQ(f.v[CF_NAMESIZE], len + 1);
            EXPECT_EQ(f.v[CF_MODE], 0100644u);
            EXPECT_EQ(f.v[CF_MTIME], 1600000000u);
            EXPECT_EQ(f.v[CF_FILESIZE], 5u);
            // The whole stream swapped in pairs: seen when the name's NUL sits
            // at an odd offset (odd name length), which it then leaves.
            std::vector<unsigned char> swapped = *b;
            swap_byte_pairs(swapped.data(), TAR_BLOCK_SIZE);
            // For example, with len 3 the name starts at 26 and its NUL sits at 29; swapping pairs
            // moves it to 28, and the stream is reported as -HT_BIN. With an even length the NUL
            // stays in its pair, and the block looks unswapped.
            header_type expect = len % 2 ? -HT_BIN : HT_BIN;
            // When 26 + len reaches 512 the NUL lies outside the block, so the block looks
            // unswapped. No length in this loop reaches that point.
            if (26 + len >= TAR_BLOCK_SIZE)
                expect = HT_BIN;  // the name ends beyond the block: cannot be seen
            EXPECT_EQ(cpio_binary_byte_order(swapped.data()), expect);
            EXPECT_EQ(detect_header_type(swapped.data(), false), expect);
        }
    }
}

TEST(CpioBinary, NameSizesNearTheBlockEndStayInside)
{
    // Exactly one block of memory: a read past it is caught by the sanitizer.
    for (int n : {485, 486, 487, 1000, 0xFFFF}) {
        // 0xEE everywhere means no NUL in the name region. namesize is stored at bytes 20 and 21,
        // first high byte first and then low byte first. Only a result of either sign is required.
        std::vector<unsigned char> block(TAR_BLOCK_SIZE, 0xEE);
        block[0] = 0x71, block[1] = 0xC7;
        block[20] = (unsigned char)(n >> 8), block[21] = (unsigned char)n;
        header_type t = cpio_binary_byte_order(block.data());
        EXPECT_TRUE(t == HT_BIN || t == -HT_BIN);
        block[0] = 0xC7, block[1] = 0x71;
        block[20] = (unsigned char)n, block[21] = (unsigned char)(n >> 8);
        t = cpio_binary_byte_order(block.data());
        EXPECT_TRUE(t == HT_BIN || t == -HT_BIN);
    }
}

TEST(CpioTypes, TypesWithoutALayoutEndTheRun)
{
    const char *refusal = "Can't handle this cpio archive type \\(yet\\)\\.\n$";
    file_info info = file_a();
    unsigned char h[TAR_BLOCK_SIZE] = {};
    header_context context{};
    for (header_type t : {HT_NBIN, HT_CRCBIN, HT_USTAR}) {
        std::string line = "Found CPIO type " + std::to_string(t) + "/" + std::to_string(t) + " .*" + refusal;
        // A child that tries each type without a layout must exit with status 255, and its message
        // must name the type twice before the refusal.
        EXPECT_EXIT(fill_cpio_header(t, &info, h, &context), testing::ExitedWithCode(255), line);
        EXPECT_EXIT(decode_cpio_header(t, h, &info, &context), testing::ExitedWithCode(255), line);
        EXPECT_EXIT(build_cpio_trailer(t, h, TRAILER_ROOM), testing::ExitedWithCode(255), line);
    }
    // The row of those types (which it cannot tell apart) refuses in every slot.
    const format_routines &row = unknown_cpio_routines;
    EXPECT_EXIT(row.encode(&info, h, &context), testing::ExitedWithCode(255), refusal);
    EXPECT_EXIT(row.decode(h, &info, &context), testing::ExitedWithCode(255), refusal);
    EXPECT_EXIT(row.trailer(h, TRAILER_ROOM), testing::ExitedWithCode(255), refusal);
}

// nbin and crcbin have no layout but are told by their magic, to be refused
// by name; with the bytes exchanged in pairs they are seen as swapped.
TEST(CpioTypes, TypesWithoutALayoutAreRecognisedByTheirMagic)
{
    // The three magics differ only in the low byte: 0xC1, 0xC2 and 0xC3. Only the first two name a
    // type; the third must give HT_UNDEFINED.
    struct {
        unsigned char magic[2];
        header_type type;
    } rows[] = {{{0x71, 0xC1}, HT_NBIN}, {{0x71, 0xC2}, HT_CRCBIN}, {{0x71, 0xC3}, HT_UNDEFINED}};
    for (const auto &r : rows) {
        unsigned char block[TAR_BLOCK_SIZE] = {};
        memcpy(block, r.magic, 2);
        EXPECT_EQ(detect_header_type(block, false), r.type) << (int)r.magic[1];
        swap_byte_pairs(block, TAR_BLOCK_SIZE);
        // Swapping every byte pair must negate whatever the unswapped block gave.
        EXPECT_EQ(detect_header_type(block, false), -r.type) << (int)r.magic[1];
    }
}

// Each row builds and reads the headers of its own type, whatever type the
// run's state names.
TEST(CpioTypes, RowsServeTheirOwnType)
{
    struct row {
        const format_routines *routines;
        header_type type;
    } rows[] = {
        {&bin_routines, HT_BIN}, {&cpio_routines, HT_CPIO}, {&odc_routines, HT_ODC},
        {&asc_routines, HT_ASC}, {&crc_routines, HT_CRC},
    };
    // The run's type and the env's setprops are set to ustar, so a routine that read the run state
    // would build the wrong header and the comparison would fail.
    hdrtype = HT_USTAR;
    for (const row &r : rows) {
        SCOPED_TRACE(header_type_name(r.type));
        type_env env(HT_USTAR);
        env.used = r.type;
        file_info info = file_a();
        unsigned char want[TAR_BLOCK_SIZE] = {}, got[TAR_BLOCK_SIZE] = {};
        ASSERT_EQ(env.fill(&info, want), 0);
        // The row's encode reports success as true, while its decode below returns 0 on success.
        ASSERT_TRUE(r.routines->encode(&info, got, &env.context));
        EXPECT_EQ(memcmp(want, got, sizeof want), 0);
        file_info back{};
        EXPECT_EQ(r.routines->decode(got, &back, &env.context), 0);
        EXPECT_EQ(back.f_ino, info.f_ino);
        int n = r.routines->trailer(got, TRAILER_ROOM);
        // The trailer must match build_cpio_trailer for the row's own type both in length and in
        // every byte.
        ASSERT_EQ(n, build_cpio_trailer(r.type, want, TRAILER_ROOM));
        EXPECT_EQ(memcmp(want, got, (size_t)n), 0);
    }
}

// ---- Headers of the peers' archives ----

struct member_read {
    cpio_fields f;
    std::string name;
    std::string data;
};

// Walks a whole archive of type t with the header code and the layout's
// alignment, up to and with the trailer.
std::vector<member_read> walk_archive(header_type t, const std::string &archive)
{
    type_env env(t);
    std::vector<member_read> out;
    size_t pos = 0;
    int size = cpio_header_size(t);
    // The alignment comes from the properties that setprops chose for t, and it is applied after
    // the name and again after the data.
    size_t mask = (size_t)active_properties.pr_align_mask;
    while (pos + (size_t)size <= archive.size()) {
        member_read m;
        EXPECT_TRUE(read_cpio_fields(t, (const unsigned char *)archive.data() + pos, &m.f));
        EXPECT_EQ(check_cpio_fields(&m.f), CPIO_FIELDS_OK);
        size_t namesize = m.f.v[CF_NAMESIZE];
        // A name that runs past the end of the archive ends the walk, and the test then fails with
        // "no trailer".
        if (pos + size + namesize > archive.size())
            break;
        m.name = std::string(archive.data() + pos + size, namesize - 1);
        EXPECT_EQ(archive[pos + size + namesize - 1], '\0') << m.name;
        pos += size + namesize;
        // (0 - n) & mask is the number of bytes up to the next multiple of mask + 1. With mask 3,
        // a 110-byte header plus namesize 3 is 113, so 3 padding bytes follow; with namesize 2 the
        // total is 112 and none follow.
        pos += (0 - (size + namesize)) & mask;
        size_t filesize = m.f.v[CF_FILESIZE];
        m.data = archive.substr(pos, filesize);
        pos += filesize + ((0 - filesize) & mask);
        out.push_back(m);
        // The walk ends at the trailer member, which is kept in the result.
        if (m.name == CPIO_TRAILER_NAME)
            return out;
    }
    ADD_FAILURE() << "no trailer";
    return out;
}

// A small tree: data with bytes above 0x7f, a long name, a directory, a
// symbolic link, two names of one file and a FIFO.
struct peer_tree {
    harness::temp_dir dir;
    std::string long_name = std::string(200, 'L');
    std::vector<std::string> names;
    peer_tree()
    {
        std::string high;
        // i * 7 wraps past 0x7f and past 0xff when narrowed to char, so the data holds bytes of
        // every range.
        for (int i = 0; i < 300; i++)
            high += (char)(i * 7);
        harness::write_file(dir / "t/high", high, 0640);
        harness::write_file(dir / "t/empty", "");
        harness::write_file(dir / ("t/" + long_name), "x");
        harness::make_dir(dir / "t/d", 0750);
        harness::make_symlink("high", dir / "t/sl");
        harness::write_file(dir / "t/h1", "linked");
        // h2 is a second name for h1, so both must carry the same dev and ino in the archive.
        EXPECT_EQ(link((dir / "t/h1").c_str(), (dir / "t/h2").c_str()), 0);
        harness::make_fifo(dir / "t/p", 0600);
        harness::set_mtime(dir / "t/high", 1234567890);
        names = {"t/high", "t/empty", "t/" + long_name, "t/d", "t/sl", "t/h1", "t/h2", "t/p"};
    }
    // The names, without the FIFO for a layout that cannot hold one.
    std::vector<std::string> chosen(bool fifo) const
    {
        std::vector<std::string> out;
        for (const std::string &n : names)
            if (fifo || n != "t/p")
                out.push_back(n);
        return out;
    }
};

void compare_with_files(const peer_tree &tree, const std::vector<std::string> &names,
                        const std::vector<member_read> &members, header_type t, const std::string &label)
{
    std::map<std::string, const member_read *> by_name;
    for (const member_read &m : members)
        by_name[m.name] = &m;
    ASSERT_EQ(by_name.count(CPIO_TRAILER_NAME), 1u) << label;
    // The extra one is the trailer. The map keeps one member per name, so a repeated name would
    // fail this count.
    EXPECT_EQ(by_name.size(), names.size() + 1) << label;
    for (const std::string &name : names) {
        SCOPED_TRACE(label + " " + name);
        ASSERT_EQ(by_name.count(name), 1u);
        const member_read &m = *by_name[name];
        struct stat st;
        ASSERT_EQ(lstat((tree.dir / name).c_str(), &st), 0);
        type_env env(t);
        file_info info{};
        cpio_fields_to_info(t, &m.f, &info, &env.context);
        // Type and permission bits, put back together, must equal the file's st_mode.
        EXPECT_EQ(info.f_type | info.f_mode, st.st_mode);
        EXPECT_EQ(info.f_uid, st.st_uid);
        EXPECT_EQ(info.f_gid, st.st_gid);
        EXPECT_EQ(info.f_mtime, st.st_mtime);
        EXPECT_EQ(info.f_namelen, name.size());
        if (S_ISLNK(st.st_mode)) {
            EXPECT_EQ(m.data, "high");
        } else if (S_ISREG(st.st_mode) && !(st.st_nlink > 1 && m.data.empty())) {
            EXPECT_EQ(m.data, harness::read_file(tree.dir / name));
            EXPECT_EQ(info.f_rsize, st.st_size);
        }
        // Directory link counts are not compared, because they depend on the tree on disk.
        if (!S_ISDIR(st.st_mode)) {
            EXPECT_EQ(m.f.v[CF_NLINK], st.st_nlink);
        }
        // The crc check is the sum of the data bytes taken unsigned.
        if ((t == HT_CRC) && S_ISREG(st.st_mode) && !m.data.empty()) {
            // The sum is taken over the data as unsigned bytes, and it wraps at 32 bits like the
            // field.
            uint32_t sum = 0;
            for (unsigned char c : m.data)
                sum += c;
            EXPECT_EQ(m.f.v[CF_CHECK], sum);
        }
    }
    // The two names of one file carry one pair of numbers.
    const member_read &h1 = *by_name["t/h1"], &h2 = *by_name["t/h2"];
    EXPECT_EQ(h1.f.v[CF_INO], h2.f.v[CF_INO]) << label;
    EXPECT_EQ(h1.f.v[CF_DEV], h2.f.v[CF_DEV]) << label;
    EXPECT_NE(h1.f.v[CF_INO], by_name["t/high"]->f.v[CF_INO]) << label;
}

TEST(CpioPeers, HeadersOfPeerArchivesRead)
{
    REQUIRE_PEER("cpio");
    REQUIRE_PEER("bsdtar");
    peer_tree tree;
    struct row {
        const char *command;
        header_type type;
        // bsdtar's binary row leaves the FIFO out of the list, and so out of the comparison.
        bool fifo = true;
    } rows[] = {
        {"cpio --quiet -o -H newc", HT_ASC},
        {"cpio --quiet -o -H crc", HT_CRC},
        {"cpio --quiet -o -H odc", HT_ODC},
        {"cpio --quiet -o -H bin", HT_BIN},
        {"bsdtar --format=newc -cnf - -T -", HT_ASC},
        {"bsdtar --format=cpio -cnf - -T -", HT_CPIO},
        {"bsdtar --format=bin -cnf - -T -", HT_BIN, false},
    };
    for (const row &r : rows) {
        std::vector<std::string> names = tree.chosen(r.fifo);
        std::string list;
        for (const std::string &n : names)
            list += n + "\n";
        harness::write_file(tree.dir / "list", list);
        std::string out = tree.dir / "out";
        // The command runs inside the tree with the name list on stdin, so the archive holds
        // relative names like "t/high".
        ASSERT_EQ(harness::shell("cd " + tree.dir.path + " && " + r.command + " < list > out"), 0)
            << r.command;
        std::string archive = harness::read_file(out);
        // The first block tells the type (odc shares the magic of "cpio").
        header_type detected = detect_header_type((const unsigned char *)archive.data(), false);
        // An odc archive is detected as HT_CPIO, because the two share one magic.
        EXPECT_EQ(detected, r.type == HT_ODC ? HT_CPIO : r.type) << r.command;
        compare_with_files(tree, names, walk_archive(r.type, archive), r.type, r.command);
    }
}

TEST(CpioPeers, SwappedBinaryStreamIsSeen)
{
    REQUIRE_PEER("cpio");
    harness::temp_dir dir;
    harness::write_file(dir / "abc", "data");
    ASSERT_EQ(harness::shell("cd " + dir.path + " && echo abc | cpio --quiet -o -H bin > out"), 0);
    std::string archive = harness::read_file(dir / "out");
    ASSERT_GE(archive.size(), 512u);
    unsigned char block[TAR_BLOCK_SIZE];
    memcpy(block, archive.data(), TAR_BLOCK_SIZE);
    EXPECT_EQ(detect_header_type(block, false), HT_BIN);
    swap_byte_pairs(block, TAR_BLOCK_SIZE);
    // The name "abc" has an odd length, so its NUL sits at offset 29, and a stream swapped in
    // pairs is seen as -HT_BIN.
    EXPECT_EQ(detect_header_type(block, false), -HT_BIN);
    std::vector<member_read> m = walk_archive(HT_BIN, archive);
    // There are two members: the file and the trailer.
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].name, "abc");
    EXPECT_EQ(m[0].data, "data");
}

}  // namespace
