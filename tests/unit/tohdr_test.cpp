// Member records into tar headers: byte-exact layouts, values a layout cannot
// hold, the preparing members and the volume-size step, read back by this
// engine and by the peers.
#include "engine/io/tohdr.h"
#include "engine/io/writehdr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/format/device.h"
#include "engine/format/xheader.h"
#include "engine/io/buffer.h"
#include "engine/io/buftest.h"
#include "engine/io/volchange.h"
#include "engine/io/volhdr.h"
#include "engine/io/volinfo.h"
#include "tests/harness/archive_builder.h"
#include "tests/unit/write_util.h"

using namespace wtest;

namespace {

// A header block as the layouts describe it, with its checksum.
struct expected_block {
    // Starts as a whole block of NUL bytes, so every field the layouts leave unset is expected to
    // stay NUL.
    std::string bytes = std::string(TAR_BLOCK_SIZE, '\0');
    // Overwrites in place at a byte offset of the header block; the text must end inside the
    // block, or replace would grow the string past TAR_BLOCK_SIZE and no comparison with a real
    // block could match.
    void put(int offset, const std::string &text) { bytes.replace((size_t)offset, text.size(), text); }
    // Must be called after every other put, since the checksum is taken over the bytes as they
    // stand; a later put would leave field 148 stale.
    void sum(bool zero_fill)
    {
        unsigned total = (unsigned)harness::tar_checksum(bytes);
        char text[9];
        // Both forms fill the 8-byte field at 148: "%07o " gives seven zero-filled digits and a
        // space, while "%6o " gives six space-padded digits and a space, and the eighth byte taken
        // is snprintf's terminating NUL, the older layout's digits-space-NUL form.
        if (zero_fill)
            snprintf(text, sizeof text, "%07o ", total);
        else
            snprintf(text, sizeof text, "%6o ", total);
        put(148, std::string(text, 8));
    }
};

// Exactly 1000 bytes, the size the member records declare, so the data fills one full block and
// 488 bytes of a second.
const std::string DATA = std::string(999, 'd') + "\n";

// The fields every layout shares, for "dir/file.txt" of 1000 bytes.
expected_block common_fields(bool zero_fill)
{
    // Built with no name, layout or checksum fields beyond the shared ones; layout_fields adds
    // those and sums.
    expected_block e;
    e.put(0, "dir/file.txt");
    if (zero_fill) {
        // Mode 0644, uid 01750 (1000), gid 0144 (100), size 01750 (1000) and mtime 07346545000
        // (1000000000), as 8+8+8+12+12 = 48 bytes covering offsets 100 to 147.
        e.put(100, "0000644 0001750 0000144 00000001750 07346545000 ");
    } else {
        // The explicit length keeps the embedded NULs: each of mode, uid and gid is six
        // space-padded digits, a space and a NUL.
        e.put(100, std::string("   644 \0  1750 \0   144 \0", 24));
        // Size and mtime in this form are eleven space-padded digits and a space, with no NUL.
        e.put(124, "       1750  7346545000 ");
    }
    // Type flag at 156; '0' marks a regular file.
    e.put(156, "0");
    return e;
}

expected_block layout_fields(header_type type)
{
    // HT_TAR, HT_VESK and HT_GNU write space-padded numbers; the ustar family writes zero-filled
    // ones, and the checksum follows the same choice.
    bool zero_fill = type != HT_TAR && type != HT_VESK && type != HT_GNU;
    expected_block e = common_fields(zero_fill);
    switch (type) {
    case HT_VESK:
        // The 'H' lands at offset 289, the byte OwnLayoutDeviceNumbers checks; after it come atime
        // 07346545144 and ctime 07346545310, that is mtime plus 100 and 200 seconds, then the user
        // name from 314.
        e.put(257, std::string("1     1 \0     100000           0H 7346545144  7346545310 alice", 62));
        e.put(330, "staff");
        e.put(508, "tar");
        break;
    case HT_GNU:
        // The magic here is "ustar", two spaces and a NUL in eight bytes, with the user name
        // following at 265.
        e.put(257, std::string("ustar  \0alice", 13));
        e.put(297, "staff");
        // Atime and ctime at 345, space-padded: the same mtime+100 and mtime+200 values as in the
        // HT_VESK layout.
        e.put(345, " 7346545144  7346545310 ");
        break;
    case HT_USTAR:
    case HT_PAX:
    case HT_XVESK:
    case HT_XUSTAR:
        // Magic "ustar" with its NUL, version "00", then the user name at 265.
        e.put(257, std::string("ustar\0"
                               "00alice",
                               13));
        e.put(297, "staff");
        // Device major and minor at 329 and 337, written as zeros even for a regular file in these
        // layouts.
        e.put(329, "0000000 0000000 ");
        if (type == HT_XVESK || type == HT_XUSTAR)
            e.put(476, "07346545144 07346545310 ");
        if (type == HT_XVESK)
            e.put(508, "tar");
        break;
    // HT_TAR lands here: it has only the shared fields and the checksum.
    default: break;
    }
    e.sum(zero_fill);
    return e;
}

// The layouts both byte-exact tests walk; HT_SUN and HT_EXUSTAR are covered only by the
// extended-header tests.
const header_type TAR_LAYOUTS[] = {HT_TAR, HT_VESK, HT_GNU, HT_USTAR, HT_PAX, HT_XVESK, HT_XUSTAR};

}  // namespace

TEST(WriteHeaders, EveryLayoutByteExactAndReadBack)
{
    init_minor_bits(0);
    for (header_type type : TAR_LAYOUTS) {
        SCOPED_TRACE(header_type_name(type));
        // A fresh env for each layout, so each archive is written to its own path.
        env e;
        open_output(e.path, type);
        member_record m("dir/file.txt", 1000);
        ASSERT_TRUE(write_member(m, DATA));
        // None of this member's values overflows its field in any layout, so no extended-header
        // flag may be raised.
        EXPECT_EQ(m.info.f_xflags, 0u);
        close_output();
        std::string file = harness::read_file(e.path);
        // 10240 bytes is 20 blocks: the header, two data blocks and zero padding to the end of the
        // record.
        ASSERT_EQ(file.size(), 10240u);
        EXPECT_EQ(file.substr(0, 512), layout_fields(type).bytes);
        EXPECT_EQ(file.substr(512, 1000), DATA);
        // From 1512 on (header plus 1000 data bytes) everything is NUL: the tail of the second
        // data block and the padding after it.
        EXPECT_EQ(file.substr(1512), std::string(10240 - 1512, '\0'));

        std::vector<read_member> got = read_back(e.path);
        ASSERT_EQ(got.size(), 1u);
        const file_info &r = got[0].info;
        EXPECT_EQ(got[0].name, "dir/file.txt");
        EXPECT_EQ(got[0].data, DATA);
        EXPECT_EQ(r.f_mode, 0644u);
        EXPECT_EQ(r.f_uid, 1000u);
        EXPECT_EQ(r.f_gid, 100u);
        EXPECT_EQ(r.f_mtime, 1000000000);
        bool has_times = type == HT_VESK || type == HT_GNU || type == HT_XVESK || type == HT_XUSTAR;
        EXPECT_EQ(r.f_atime, has_times ? 1000000100 : 1000000000);
        EXPECT_EQ(r.f_ctime, has_times ? 1000000200 : 1000000000);
        // The old tar layout has no name fields, so only numbers come back.
        if (type != HT_TAR) {
            EXPECT_EQ(got[0].uname, "alice");
            EXPECT_EQ(got[0].gname, "staff");
        }
    }
}

TEST(WriteHeaders, PeersListAndExtractEveryLayout)
{
    REQUIRE_PEER("tar");
    REQUIRE_PEER("bsdtar");
    for (header_type type : TAR_LAYOUTS) {
        SCOPED_TRACE(header_type_name(type));
        env e;
        open_output(e.path, type);
        member_record m("dir/file.txt", 1000);
        ASSERT_TRUE(write_member(m, DATA));
        member_record d("dir", 0, XFT_DIRECTORY);
        d.info.f_mode = 0755;
        ASSERT_TRUE(write_member(d));
        close_output();
        int status = 0;
        // TZ=UTC pins the listed time: 1000000000 is 2001-09-09 01:46 UTC.
        std::string gnu = shell_output("TZ=UTC tar -tvf " + e.path, &status);
        EXPECT_EQ(status, 0) << gnu;
        // The peer tar lists HT_TAR and HT_VESK members with numeric owners, and the other layouts
        // with the names.
        bool magic = type != HT_TAR && type != HT_VESK;
        EXPECT_NE(gnu.find("-rw-r--r-- " + std::string(magic ? "alice/staff" : "1000/100")),
                  std::string::npos)
            << gnu;
        EXPECT_NE(gnu.find("1000 2001-09-09 01:46 dir/file.txt\n"), std::string::npos) << gnu;
        EXPECT_NE(gnu.find("drwxr-xr-x"), std::string::npos) << gnu;
        // The directory member is listed with a trailing slash.
        EXPECT_NE(gnu.find(" dir/\n"), std::string::npos) << gnu;
        std::string bsd = shell_output("TZ=UTC bsdtar -tvf " + e.path, &status);
        EXPECT_EQ(status, 0) << bsd;
        EXPECT_NE(bsd.find(" 1000 Sep  9  2001 dir/file.txt\n"), std::string::npos) << bsd;
        // -xO extracts the member to standard output, so the data is compared without touching the
        // file system.
        EXPECT_EQ(shell_output("tar -xOf " + e.path + " dir/file.txt"), DATA);
        EXPECT_EQ(shell_output("bsdtar -xOf " + e.path + " dir/file.txt"), DATA);
    }
}

namespace {

// One case of fill_header_from_info: the format, a setter that plants the value, whether the
// header can be made, the f_xflags expected afterwards, and either the bytes expected at offset or
// the value's text in the misfit report.
struct fit_row {
    header_type type;
    const char *label;
    void (*set)(file_info *);
    bool fits;
    uint32_t xflags;
    int offset;                // field checked in the block
    std::string field;         // its bytes
    const char *misfit_value;  // when it does not fit
};

// 2097152 is 8^7, one past 07777777, the most that seven octal digits hold.
void uid_2097152(file_info *i) { i->f_uid = 2097152; }
void uid_2097151(file_info *i) { i->f_uid = 2097151; }
// 300000 needs seven octal digits, one more than the old tar layout's six-digit field holds (8^6 =
// 262144).
void uid_300000(file_info *i) { i->f_uid = 300000; }
void gid_300000(file_info *i) { i->f_gid = 300000; }
void gid_2097152(file_info *i) { i->f_gid = 2097152; }
void mtime_minus_1(file_info *i) { i->f_mtime = -1; }
void mtime_minus_5(file_info *i) { i->f_mtime = -5; }
// 2^40 is past 8^11 = 2^33, the bound of an 11-digit octal field.
void mtime_2_40(file_info *i) { i->f_mtime = (int64_t)1 << 40; }
// 2^31 still fits 11 octal digits ("20000000000").
void size_2_31(file_info *i) { i->f_size = i->f_rsize = (int64_t)1 << 31; }
// 2^33 is 8^11, the first size eleven octal digits cannot hold.
void size_2_33(file_info *i) { i->f_size = i->f_rsize = (int64_t)1 << 33; }
// A block device 8,1 with zero size; the sizes are cleared so only the device fields are at stake.
void block_8_1(file_info *i)
{
    i->f_xftype = XFT_BLOCK_SPECIAL;
    i->f_filetype = FTYPE_SPECIAL;
    i->f_size = i->f_rsize = 0;
    i->f_rdevmaj = 8;
    i->f_rdevmin = 1;
}
// Reuses block_8_1 for everything but the type and the minor, which is set past the six-digit
// octal bound.
void char_minor_300000(file_info *i)
{
    block_8_1(i);
    i->f_xftype = XFT_CHAR_SPECIAL;
    i->f_rdevmin = 300000;
}
void atime_minus_1(file_info *i) { i->f_atime = -1; }

// Builds raw bytes from small ints, for base-256 fields that hold NUL and high bytes.
std::string bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += (char)b;
    return s;
}

}  // namespace

// No value is ever cut to its field: it goes into base-256 where the format's
// readers take it, into an extended header where the format has one for it,
// or the member is refused.
TEST(WriteHeaders, ValuesTooLargeForAField)
{
    // Base-256 fields start with 0x80 and then hold the value big-endian, so 0x80 0 0 0 0 0x20 0 0
    // is 0x200000 = 2097152 and 0x04 0x93 0xE0 is 300000; twelve 0xFF bytes is -1 in two's
    // complement. Where an extended header takes the value, the header field keeps a capped or
    // zero value and the flag is set.
    const fit_row rows[] = {
        {HT_USTAR, "ustar uid 2097152", uid_2097152, false, 0, 108, "", "2097152"},
        {HT_USTAR, "ustar uid 2097151", uid_2097151, true, 0, 108, "7777777 ", nullptr},
        {HT_XVESK, "xvesk uid 2097152", uid_2097152, true, 0, 108, bytes({0x80, 0, 0, 0, 0, 0x20, 0, 0}),
         nullptr},
        {HT_XUSTAR, "xustar uid 2097152", uid_2097152, true, XFLAG_UID, 108, "7777777 ", nullptr},
        {HT_PAX, "pax gid 2097152", gid_2097152, true, XFLAG_GID, 116, "7777777 ", nullptr},
        {HT_TAR, "old tar uid 300000", uid_300000, false, 0, 108, "", "300000"},
        {HT_GNU, "gnu gid 300000", gid_300000, true, 0, 116, bytes({0x80, 0, 0, 0, 0, 0x04, 0x93, 0xE0}),
         nullptr},
        {HT_USTAR, "ustar mtime -1", mtime_minus_1, false, 0, 136, "", "-1"},
        {HT_GNU, "gnu mtime -1", mtime_minus_1, true, 0, 136, std::string(12, '\xFF'), nullptr},
        {HT_PAX, "pax mtime -5", mtime_minus_5, true, XFLAG_MTIME, 136, "00000000000 ", nullptr},
        {HT_XVESK, "xvesk mtime 2^40", mtime_2_40, true, 0, 136,
         bytes({0x80, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0}), nullptr},
        {HT_PAX, "pax size 2^31", size_2_31, true, XFLAG_SIZE, 124, "20000000000 ", nullptr},
        {HT_USTAR, "ustar size 2^33", size_2_33, false, 0, 124, "", "8589934592"},
        {HT_GNU, "gnu size 2^33", size_2_33, true, 0, 124, bytes({0x80, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}),
         nullptr},
        {HT_GNU, "gnu block 8,1", block_8_1, true, 0, 329, std::string("    10 \0     1 \0", 16), nullptr},
        {HT_GNU, "gnu char minor 300000", char_minor_300000, true, 0, 337,
         bytes({0x80, 0, 0, 0, 0, 0x04, 0x93, 0xE0}), nullptr},
        {HT_USTAR, "ustar block 8,1", block_8_1, true, 0, 329, "0000010 0000001 ", nullptr},
        {HT_USTAR, "ustar regular devices", [](file_info *) {}, true, 0, 329, "0000000 0000000 ", nullptr},
        {HT_GNU, "gnu regular devices", [](file_info *) {}, true, 0, 329, std::string(16, '\0'), nullptr},
        {HT_XUSTAR, "xustar atime -1", atime_minus_1, true, XFLAG_ATIME, 476, "00000000000 ", nullptr},
    };
    for (const fit_row &r : rows) {
        SCOPED_TRACE(r.label);
        env e;
        use_format(r.type);
        member_record m("f");
        // bind() hands the record's file_info to the setter; the row's change is made before the
        // header is filled.
        r.set(m.bind());
        // Zeroed so that fields the fill leaves alone read as NUL in the comparison.
        tar_header_block block = {};
        header_misfit misfit;
        EXPECT_EQ(fill_header_from_info(&m.info, &block, &misfit), r.fits);
        EXPECT_EQ(m.info.f_xflags, r.xflags);
        if (r.fits) {
            EXPECT_EQ(misfit.field, nullptr);
            EXPECT_EQ(std::string((const char *)block.bytes + r.offset, r.field.size()), r.field);
        } else {
            // On refusal misfit names the field and holds the value as text, e.g. "8589934592" for
            // size 2^33.
            ASSERT_NE(misfit.field, nullptr);
            EXPECT_STREQ(misfit.value, r.misfit_value);
        }
    }
}

TEST(WriteHeaders, RefusedMemberIsReportedAndLeavesNothing)
{
    env e;
    open_output(e.path, HT_USTAR);
    member_record big("owned", 10);
    // One past the ustar uid field, so the member is refused before any byte of it is written.
    big.info.f_uid = 2097152;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_member(big, "0123456789"));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("'owned': uid 2097152 does not fit the ustar format. Not dumped.\n"),
              std::string::npos)
        << err;
    // The refusal counts as a file-too-big problem, once.
    EXPECT_EQ(problem_counters.file_too_big, 1);
    member_record next("next", 3);
    // A refusal does not stop the archive: the next member is written as usual.
    ASSERT_TRUE(write_member(next, "abc"));
    close_output();
    std::vector<read_member> got = read_back(e.path);
    // Only "next" comes back, so the refused member left neither header nor data.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "next");
    EXPECT_EQ(got[0].data, "abc");
    // Hidden by the error-control file: neither printed nor counted.
    env e2;
    ASSERT_EQ(parse_error_keywords("FILETOOBIG"), EC_FILETOOBIG);
    // A tab-separated line naming the keyword and the member name.
    harness::write_file(e2.dir / "errs", "FILETOOBIG\towned\n");
    read_error_control_file((e2.dir / "errs").c_str());
    use_format(HT_USTAR);
    header_misfit misfit;
    member_record again("owned");
    again.info.f_uid = 2097152;
    tar_header_block block = {};
    // The fill still fails; only the reporting step reads the error-control list.
    EXPECT_FALSE(fill_header_from_info(again.bind(), &block, &misfit));
    testing::internal::CaptureStderr();
    report_header_misfit(&again.info, misfit);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(problem_counters.file_too_big, 0);
    // Empties the list read above.
    clear_error_control_list();
}

// Values in base-256 and the packed device of the own layout come back whole.
TEST(WriteHeaders, WideValuesReadBackWhole)
{
    // The rows' setters plant values that need base-256 or, for the device, the packed field; an
    // empty peer_sees skips the peer listing for that row.
    init_minor_bits(0);
    struct row {
        header_type type;
        void (*set)(file_info *);
        const char *peer_sees;  // in the peer tar's numeric listing
    } rows[] = {
        {HT_XVESK, uid_2097152, "2097152/100"},      {HT_GNU, gid_300000, "1000/300000"},
        {HT_GNU, mtime_minus_1, "1969-12-31 23:59"}, {HT_XVESK, mtime_2_40, ""},
        {HT_GNU, char_minor_300000, "8,300000"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(header_type_name(r.type));
        env e;
        open_output(e.path, r.type);
        member_record m("wide");
        r.set(m.bind());
        // Copied before writing, so the expectations are not affected by what write_member does to
        // m.info.
        file_info want = m.info;
        ASSERT_TRUE(write_member(m));
        close_output();
        std::vector<read_member> got = read_back(e.path);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].info.f_uid, want.f_uid);
        EXPECT_EQ(got[0].info.f_gid, want.f_gid);
        EXPECT_EQ(got[0].info.f_mtime, want.f_mtime);
        if (want.f_xftype == XFT_CHAR_SPECIAL) {
            EXPECT_EQ(got[0].info.f_rdevmaj, 8u);
            EXPECT_EQ(got[0].info.f_rdevmin, 300000u);
        }
        if (*r.peer_sees == '\0' || harness::find_peer("tar").empty())
            continue;
        // --numeric-owner lists ids instead of names, so uid and gid rows can be matched as
        // numbers.
        std::string listing = shell_output("TZ=UTC tar --numeric-owner -tvf " + e.path);
        EXPECT_NE(listing.find(r.peer_sees), std::string::npos) << listing;
    }
}

TEST(WriteHeaders, OwnLayoutDeviceNumbers)
{
    init_minor_bits(0);
    struct row {
        uint32_t major_no, minor_no;
        char minorbits;
    } rows[] = {{8, 1, 'H'}, {4095, 255, 'H'}, {8, 300, 'I'}, {259, 1048575, 'T'}};
    for (const row &r : rows) {
        SCOPED_TRACE(r.minor_no);
        env e;
        open_output(e.path, HT_VESK);
        member_record m("dev", 0, XFT_BLOCK_SPECIAL);
        m.info.f_rdevmaj = r.major_no;
        m.info.f_rdevmin = r.minor_no;
        ASSERT_TRUE(write_member(m));
        close_output();
        std::string file = harness::read_file(e.path);
        EXPECT_EQ(file[289], r.minorbits);
        std::vector<read_member> got = read_back(e.path);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].info.f_rdevmaj, r.major_no);
        EXPECT_EQ(got[0].info.f_rdevmin, r.minor_no);
    }
}

TEST(WriteHeaders, NumericOwnersAndModeTypeBits)
{
    env e;
    use_format(HT_USTAR);
    // Numeric mode leaves both name fields empty and the record's f_uname null.
    opt_numeric = 1;
    // Puts the file-type bits into the mode field, so a regular file's 0644 is written as 0100644.
    opt_mode_type_bits = 1;
    member_record m("f");
    tar_header_block block = {};
    ASSERT_TRUE(fill_header_from_info(m.bind(), &block));
    EXPECT_EQ(std::string(block.ustar.mode, 8), "0100644 ");
    EXPECT_EQ(block.ustar.uname[0], '\0');
    EXPECT_EQ(block.ustar.gname[0], '\0');
    EXPECT_EQ(m.info.f_uname, nullptr);
    // The names point into the header where they were written.
    opt_numeric = 0;
    // The same block is filled again, now with names, and f_uname then points at the block's own
    // uname field.
    ASSERT_TRUE(fill_header_from_info(&m.info, &block));
    EXPECT_EQ(m.info.f_uname, block.ustar.uname);
    // 32 is the size of the ustar uname field.
    EXPECT_EQ(m.info.f_umaxlen, 32u);
    use_format(HT_VESK);
    tar_header_block vesk = {};
    ASSERT_TRUE(fill_header_from_info(&m.info, &vesk));
    EXPECT_EQ(m.info.f_gname, vesk.vesk.vesk_gname);
    // In the HT_VESK layout the group name field holds 15 bytes.
    EXPECT_EQ(m.info.f_gmaxlen, 15u);
}

TEST(WriteHeaders, NullArchiveNeitherFillsNorSums)
{
    env e;
    // With a null archive the header is neither filled nor summed, but blocks are still counted.
    opt_nullout = 1;
    open_output(e.path, HT_USTAR);
    member_record m("f", 3000);
    tar_header_block own;
    // The order the header path needs: take a block, put the name in, fill the rest, then write
    // it.
    tar_header_block *block = take_header_block(m.bind(), &own);
    ASSERT_TRUE(name_to_tcb(&m.info, block));
    ASSERT_TRUE(fill_header_from_info(&m.info, block));
    EXPECT_EQ(block->ustar.mode[0], '\0');
    write_member_header(block, &m.info);
    EXPECT_EQ(block->ustar.chksum[0], '\0');
    // One block counted for the header though nothing was filled.
    EXPECT_EQ(tblocks(), 1);
    int fd = -1;
    EXPECT_EQ(archive_file_data(&fd, &m.info), COPY_DONE);
    // 3000 bytes need six data blocks (5 * 512 = 2560 is too few), giving 1 + 6 = 7 blocks.
    EXPECT_EQ(tblocks(), 7);
}

// Long names and link names travel in "././@LongName" and "././@LongLink"
// members in front of the header; the peers read them back.
TEST(WriteHeaders, LongNameMembers)
{
    // 351 bytes: the part after the slash is 200 bytes, more than a 100-byte name field, so the
    // name cannot be split and needs a long-name member.
    std::string deep = std::string(150, 'd') + "/" + std::string(200, 'f');
    // 300 bytes, past the 100-byte link field, so a "././@LongLink" member carries it.
    std::string target = std::string(300, 't');
    for (header_type type : {HT_GNU, HT_XVESK, HT_VESK}) {
        SCOPED_TRACE(header_type_name(type));
        env e;
        open_output(e.path, type);
        member_record file(deep, 5);
        ASSERT_TRUE(write_member(file, "deep\n"));
        EXPECT_TRUE(file.info.f_flags & FI_LONG_NAME);
        member_record link("longlink", 0, XFT_SYMLINK);
        link.lname = target;
        ASSERT_TRUE(write_member(link));
        // 120 bytes plus the trailing slash a directory gets is also too long for the name field.
        member_record dir(std::string(120, 'x'), 0, XFT_DIRECTORY);
        ASSERT_TRUE(write_member(dir));
        close_output();
        std::vector<read_member> got = read_back(e.path);
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].name, deep);
        EXPECT_EQ(got[0].data, "deep\n");
        EXPECT_EQ(got[1].name, "longlink");
        EXPECT_EQ(got[1].lname, target);
        EXPECT_EQ(got[2].name, std::string(120, 'x') + "/");
        // Peer checks run only for the HT_GNU archive and only when the peer tar is installed.
        if (type != HT_GNU || harness::find_peer("tar").empty())
            continue;
        std::string listing = shell_output("tar -tvf " + e.path);
        EXPECT_NE(listing.find(" " + deep + "\n"), std::string::npos) << listing;
        EXPECT_NE(listing.find(" longlink -> " + target + "\n"), std::string::npos) << listing;
        EXPECT_NE(listing.find(" " + std::string(120, 'x') + "/\n"), std::string::npos) << listing;
        EXPECT_EQ(shell_output("tar -xOf " + e.path + " " + deep), "deep\n");
        if (!harness::find_peer("bsdtar").empty()) {
            std::string bsd = shell_output("bsdtar -tf " + e.path);
            EXPECT_EQ(bsd, deep + "\nlonglink\n" + std::string(120, 'x') + "/\n");
        }
    }
}

TEST(WriteHeaders, SplitNamesInUstarReadBackByPeers)
{
    REQUIRE_PEER("tar");
    env e;
    open_output(e.path, HT_USTAR);
    // A 120-byte prefix and a 90-byte name fit the 155-byte prefix and 100-byte name fields of
    // ustar, so the name is split at the slash.
    std::string name = std::string(120, 'p') + "/" + std::string(90, 'n');
    member_record m(name, 2);
    ASSERT_TRUE(write_member(m, "ok"));
    EXPECT_TRUE(m.info.f_flags & FI_NAME_SPLIT);
    close_output();
    EXPECT_EQ(shell_output("tar -tf " + e.path), name + "\n");
    EXPECT_EQ(read_back(e.path)[0].name, name);
}

TEST(WriteHeaders, NameMechanismDisagreementIsPrinted)
{
    env e;
    open_output(e.path, HT_GNU);
    member_record m("a", 0);
    tar_header_block own;
    tar_header_block *block = take_header_block(m.bind(), &own);
    ASSERT_TRUE(name_to_tcb(&m.info, block));
    ASSERT_TRUE(fill_header_from_info(&m.info, block));
    // Raised after the name was written, so the header and the flags disagree: name_to_tcb asked
    // for no long-name member.
    m.info.f_flags |= FI_LONG_NAME;
    testing::internal::CaptureStderr();
    write_member_header(block, &m.info);
    std::string err = testing::internal::GetCapturedStderr();
    // The disagreement is printed with the header's type, name and lengths, and writing continues.
    EXPECT_NE(err.find("type: 1 name: 'a' x1 1 x2 0 namelen: 1 prefix: '' lnamelen: 0\n"), std::string::npos)
        << err;
    close_output();
    // Writing went on: the long-name member, then the member.
    std::vector<read_member> got = read_back(e.path);
    ASSERT_EQ(got.size(), 1u);
    // The reader ends with the one member named "a" despite the extra long-name member.
    EXPECT_EQ(got[0].name, "a");
}

namespace {

// A second volume: the change to it runs for real (installed as the main
// flow installs it), with a new-volume script that does nothing.
struct second_volume {
    // opt_archive_names[1] points into this string, so the object must outlive all writes to the
    // second volume.
    std::string path;
    explicit second_volume(const env &e) : path(e.dir / "b.tar")
    {
        opt_archive_names[1] = path.c_str();
        opt_archive_count = 2;
        // "true" exits with success, so the volume change goes on without any action.
        opt_new_volume_script = "true";
        opt_no_statistics = 1;
        // The volume info is set up before the changer is installed, in that order.
        init_volume_info();
        install_volume_changer(&volume_changes);
    }
};

// 90 blocks of zeros, the start of a volume of opt_tape_size blocks.
void fill_90_blocks(const std::string &path, header_type type)
{
    // Ninety zero blocks: with opt_tape_size 100, ten blocks of the first volume stay free.
    open_output(path, type);
    for (int i = 0; i < 90; i++)
        put_zero_block();
}

}  // namespace

// With a volume size and no multivolume, a member that would not fit starts
// on the next volume, after that volume's headers; a hard link never moves.
TEST(WriteHeaders, MemberThatDoesNotFitStartsTheNextVolume)
{
    for (header_type type : {HT_USTAR, HT_XUSTAR}) {
        SCOPED_TRACE(header_type_name(type));
        env e;
        opt_tape_size = 100;
        second_volume next(e);
        fill_90_blocks(e.path, type);
        member_record link("link", 0);
        link.info.f_xftype = XFT_HARDLINK;
        // A hard link stores no data, so its size never moves it to the next volume.
        link.info.f_rsize = 5000;  // a hard link is never moved for its data
        link.lname = "target";
        tar_header_block own;
        tar_header_block *block = take_header_block(link.bind(), &own);
        ASSERT_TRUE(name_to_tcb(&link.info, block));
        ASSERT_TRUE(fill_header_from_info(&link.info, block));
        write_member_header(block, &link.info);
        // The link's header was written on the first volume.
        EXPECT_EQ(current_archive_index, 0);
        member_record file("file", 5000);
        // 5000 bytes need ten data blocks, more than the room the first volume has left after the
        // link.
        ASSERT_TRUE(write_member(file, std::string(5000, 'f')));
        EXPECT_EQ(current_archive_index, 1);
        // The member's header is no longer held in the first volume's buffer after the move.
        EXPECT_FALSE(file.info.f_flags & FI_HEADER_IN_BUFFER);
        close_output();
        // The first volume: 90 blocks, the hard link, the end of the volume.
        std::string first = harness::read_file(e.path);
        EXPECT_EQ(first.substr(90 * 512, 5), std::string("link\0", 5));
        // After the link's header at block 90 the first volume holds only zeros.
        EXPECT_EQ(first.find_first_not_of('\0', 91 * 512), std::string::npos);
        // The second: the volume's headers (the label of the own format),
        // then the moved member.
        std::vector<read_member> got = read_back(next.path);
        // HT_XUSTAR opens the second volume with a volume header member; HT_USTAR writes none.
        ASSERT_EQ(got.size(), type == HT_USTAR ? 1u : 2u);
        if (type != HT_USTAR) {
            EXPECT_EQ(got[0].info.f_xftype, XFT_VOLHEADER);
        }
        EXPECT_EQ(got.back().name, "file");
        EXPECT_EQ(got.back().data, std::string(5000, 'f'));
    }
    // 97 + 13 blocks would still fit with 3 blocks more of room.
    env e2;
    // Three blocks more of volume size: the same 5000-byte member now stays on the first volume.
    opt_tape_size = 103;
    second_volume next(e2);
    fill_90_blocks(e2.path, HT_USTAR);
    member_record fits("file", 5000);
    ASSERT_TRUE(write_member(fits, std::string(5000, 'f')));
    EXPECT_EQ(current_archive_index, 0);
    close_output();
    // No second volume file was ever created.
    EXPECT_FALSE(harness::exists(next.path));
}

// Formats with extended headers carry what the header cannot hold in a
// member of records before it; the peers read the values back.
TEST(WriteHeaders, ExtendedHeaderFormats)
{
    // 350 bytes with no slash, so neither the name field nor a prefix split can hold it and only
    // an extended header can.
    std::string deep = std::string(150, 'd') + std::string(200, 'f');  // no "/": cannot be split
    for (header_type type : {HT_PAX, HT_SUN, HT_XUSTAR, HT_EXUSTAR}) {
        SCOPED_TRACE(header_type_name(type));
        env e;
        open_output(e.path, type);
        member_record m(deep, 5);
        // Past the seven-digit octal uid field, forcing a second extended record.
        m.info.f_uid = 2097152;
        ASSERT_TRUE(write_member(m, "data\n"));
        EXPECT_TRUE(m.info.f_xflags & XFLAG_PATH);
        EXPECT_TRUE(m.info.f_xflags & XFLAG_UID);
        member_record plain("plain", 3);
        ASSERT_TRUE(write_member(plain, "abc"));
        close_output();
        std::string file = harness::read_file(e.path);
        // The extended header member is named "././@PaxHeader" and comes first.
        EXPECT_EQ(file.substr(0, 15), std::string("././@PaxHeader\0", 15));
        // HT_SUN writes the extended header with type 'X', the other formats with 'x'.
        EXPECT_EQ(file[156], type == HT_SUN ? 'X' : 'x');
        std::vector<read_member> got = read_back(e.path);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].name, deep);
        EXPECT_EQ(got[0].info.f_uid, 2097152u);
        EXPECT_EQ(got[0].data, "data\n");
        EXPECT_EQ(got[1].name, "plain");
        EXPECT_EQ(got[1].data, "abc");
        // Only the formats that always write times give the plain member one.
        bool always = type == HT_SUN || type == HT_EXUSTAR;
        size_t headers = 0;
        // Each "././@PaxHeader" name is one extended header; at++ steps past a match so the search
        // goes on after it.
        for (size_t at = 0; (at = file.find("././@PaxHeader", at)) != std::string::npos; at++)
            headers++;
        // The plain member needs nothing extended, so only HT_SUN and HT_EXUSTAR add a second
        // header for it.
        EXPECT_EQ(headers, always ? 2u : 1u);
        if (harness::find_peer("tar").empty() || harness::find_peer("bsdtar").empty())
            continue;
        std::string gnu = shell_output("tar --numeric-owner -tvf " + e.path);
        EXPECT_NE(gnu.find("2097152/100"), std::string::npos) << gnu;
        EXPECT_NE(gnu.find(" " + deep + "\n"), std::string::npos) << gnu;
        EXPECT_EQ(shell_output("bsdtar -tf " + e.path), deep + "\nplain\n");
        EXPECT_EQ(shell_output("bsdtar -xOf " + e.path + " " + deep), "data\n");
    }
}

TEST(WriteHeaders, PendingGlobalHeaderGoesFirst)
{
    env e;
    open_output(e.path, HT_PAX);
    // Added to the global records; the pending flag makes the next written member put them out
    // first.
    xhdr_add_text("comment", "volume one", -1, 0);
    global_header_pending = 1;
    member_record m("plain", 3);
    ASSERT_TRUE(write_member(m, "abc"));
    // The global header was written once and the flag cleared.
    EXPECT_EQ(global_header_pending, 0);
    close_output();
    std::string file = harness::read_file(e.path);
    // Block 0 is the 'g' global header, its records fill block 1, and the member's 'x' header
    // starts at block 2.
    EXPECT_EQ(file[156], 'g');
    EXPECT_EQ(file[2 * 512 + 156], 'x');
    // The member's extended records carry its mtime.
    EXPECT_NE(file.find("mtime=1000000000"), std::string::npos);
    // The member's own header starts at block 4, after the 'x' header and its one data block.
    EXPECT_EQ(file.substr(4 * 512, 6), std::string("plain\0", 6));
    std::vector<read_member> got = read_back(e.path);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].data, "abc");
    if (!harness::find_peer("tar").empty()) {
        EXPECT_EQ(shell_output("tar -tf " + e.path), "plain\n");
    }
}

// In dump mode a file's extended header carries its device, inode and link
// count; the continuation member that opens a volume describes no file and
// carries none of them, only its type, size and offset.
TEST(WriteHeaders, ContinuationMemberCarriesNoDumpRecords)
{
    env e;
    opt_dump_mode = 1;
    open_output(e.path, HT_EXUSTAR);
    // Writes a continuation member for 5000 bytes at offset 2048, ahead of the plain member.
    write_multivol_member(5000, 2048);
    member_record m("plain", 3);
    m.info.f_ino = 4242;
    ASSERT_TRUE(write_member(m, "abc"));
    close_output();
    std::string file = harness::read_file(e.path);
    // Records before the first "././@MultHeader" belong to the continuation; everything after
    // belongs to the continuation's header and the plain member.
    size_t cut = file.find("././@MultHeader");
    ASSERT_NE(cut, std::string::npos);
    std::string before = file.substr(0, cut), after = file.substr(cut);
    EXPECT_NE(before.find("KORVAN.filetype=multivol continuation\n"), std::string::npos) << before;
    EXPECT_NE(before.find("KORVAN.offset=2048\n"), std::string::npos) << before;
    // The continuation describes no file, so no inode record appears before the cut.
    EXPECT_EQ(before.find("KORVAN.ino="), std::string::npos) << before;
    EXPECT_NE(after.find("KORVAN.ino=4242\n"), std::string::npos);
    EXPECT_NE(after.find("KORVAN.filetype=regular\n"), std::string::npos);
}

// Long-name members are written whenever the name writer asked for them,
// also beside an extended header; the extended header stays right before
// the header it describes.
TEST(WriteHeaders, LongNameMembersBesideAnExtendedHeader)
{
    env e;
    open_output(e.path, HT_XVESK);
    std::string deep = std::string(300, 'v');
    member_record m(deep, 2);
    // Set before writing, so an extended header is written even though mtime itself fits.
    m.info.f_xflags = XFLAG_MTIME;
    ASSERT_TRUE(write_member(m, "ok"));
    close_output();
    std::string file = harness::read_file(e.path);
    // Block 0 is the long-name member; its 300-byte name fits its one data block.
    EXPECT_EQ(file[156], 'L');
    // The 'x' header at block 2 follows the long-name member and stays right before the member's
    // own header.
    EXPECT_EQ(file[2 * 512 + 156], 'x');
    std::vector<read_member> got = read_back(e.path);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, deep);
    EXPECT_EQ(got[0].data, "ok");
}

// The preparing members take up to 6 blocks more of the volume.
TEST(WriteHeaders, ExtendedHeaderCountsAgainstTheVolume)
{
    for (bool extra : {false, true}) {
        SCOPED_TRACE(extra);
        env e;
        // 90 blocks filled and 103 in all; the 5000-byte member alone fits, as the earlier test
        // shows.
        opt_tape_size = 103;
        second_volume next(e);
        fill_90_blocks(e.path, HT_PAX);
        // A 300-byte name needs an extended header in pax, whose blocks push the member to the
        // second volume.
        member_record m(extra ? std::string(300, 'n') : "short", 5000);
        ASSERT_TRUE(write_member(m, std::string(5000, 'f')));
        EXPECT_EQ(current_archive_index, extra ? 1 : 0);
        close_output();
    }
}
