// Tar header block: layout, checksum, magic tests and the end block.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/format/detect.h"
#include "engine/format/header.h"
#include "engine/format/props.h"
#include "engine/state/options.h"
#include "tests/harness/harness.h"

namespace {

// Runs a test body with a format's properties and unsigned checksums, restoring both.
struct format_scope {
    // Format properties and checksum signedness are globals; saving them here lets the destructor
    // restore them, so no test leaks its settings into another.
    format_properties saved = active_properties;
    int saved_signed = signed_checksums;
    explicit format_scope(header_type type)
    {
        setprops(type);
        signed_checksums = 0;
    }
    ~format_scope()
    {
        active_properties = saved;
        signed_checksums = saved_signed;
    }
};

tar_header_block zero_block()
{
    tar_header_block b;
    // Zeroes every byte of the block, whatever layout of the union is read afterwards.
    memset(&b, 0, sizeof b);
    return b;
}

// Every named field sits at its offset.
#define AT(layout, field, offset) static_assert(offsetof(layout, field) == (offset))
AT(old_tar_header, mode, 100);
AT(old_tar_header, chksum, 148);
AT(old_tar_header, typeflag, 156);
AT(old_tar_header, linkname, 157);
AT(ustar_header, magic, 257);
AT(ustar_header, version, 263);
AT(ustar_header, uname, 265);
AT(ustar_header, gname, 297);
AT(ustar_header, devmajor, 329);
AT(ustar_header, devminor, 337);
AT(ustar_header, prefix, 345);
AT(xvesk_header, prefix_end, 475);
AT(xvesk_header, xvesk_atime, 476);
AT(xvesk_header, xvesk_ctime, 488);
AT(xvesk_header, tar_signature, 508);
AT(vesk_header, vesk_version, 257);
AT(vesk_header, vesk_filetype, 258);
AT(vesk_header, vesk_type, 266);
AT(vesk_header, vesk_rdev, 278);
AT(vesk_header, vesk_minorbits, 289);
AT(vesk_header, vesk_atime, 290);
AT(vesk_header, vesk_ctime, 302);
AT(vesk_header, vesk_uname, 314);
AT(vesk_header, vesk_gname, 330);
AT(vesk_header, prefix, 345);
AT(vesk_header, tar_signature, 508);
AT(vesk_extra_header, vesk_realsize, 452);
AT(vesk_extra_header, vesk_offset, 464);
AT(gnu_header, uname, 265);
AT(gnu_header, gnu_atime, 345);
AT(gnu_header, gnu_ctime, 357);
AT(gnu_header, gnu_offset, 369);
AT(gnu_header, gnu_sparse, 386);
AT(gnu_header, isextended, 482);
AT(gnu_header, gnu_realsize, 483);
#undef AT
// Every layout is a view of the same 512-byte block, so each must be exactly that size.
static_assert(sizeof(xvesk_header) == 512 && sizeof(vesk_header) == 512 && sizeof(gnu_header) == 512 &&
              sizeof(vesk_extra_header) == 512 && sizeof(ustar_header) == 512 &&
              sizeof(old_tar_header) == 512);

TEST(Checksum, AllZeroBlockIsZeroAndEndsTheArchive)
{
    for (header_type type : {HT_TAR, HT_USTAR, HT_XVESK}) {
        format_scope scope(type);
        tar_header_block b = zero_block();
        // An all-zero block sums to 0, not to the 256 that eight blank bytes add in the next test,
        // so it stands apart from the usual rule.
        EXPECT_EQ(header_checksum(&b), 0);
        EXPECT_TRUE(is_zero_block(&b));
        EXPECT_TRUE(verify_header_checksum(&b));
        signed_checksums = 1;
        EXPECT_EQ(header_checksum(&b), 0);
    }
}

// Compressed data can hold bytes whose signed values cancel out, with no
// digits where the checksum goes: such a block is no header, so that the
// compression is still recognised. A block of zero bytes still is one.
TEST(Checksum, SignedBytesSummingToZeroAreNoHeader)
{
    tar_header_block b = zero_block();
    const unsigned char start[] = {0x1f, 0x8b, 0x08, 0x08, 0x54, 0xef, 0x22, 0x6b};
    memcpy(b.bytes, start, sizeof start);
    // The signed bytes above sum to 138: two more bring the sum to 0.
    b.bytes[200] = (unsigned char)(signed char)-100;
    b.bytes[201] = (unsigned char)(signed char)-38;
    // The bytes cancel under signed sums and no checksum digits are stored, so detection must
    // reject the block; the all-zero block is still given a type.
    EXPECT_EQ(detect_header_type(b.bytes, false), HT_UNDEFINED);
    EXPECT_NE(detect_header_type(zero_block().bytes, false), HT_UNDEFINED);
}

TEST(Checksum, SumsCountTheFieldAsBlanks)
{
    // Each row sets a few bytes of an otherwise zero block; the checksum field always adds 8 * 32
    // = 256. For 0xE9: unsigned 233 + 256 = 489, signed -23 + 256 = 233. For four 0x80 bytes
    // signed: -512 + 256 = -256, stored as 0x20000 - 256.
    struct {
        std::vector<std::pair<int, unsigned char>> bytes;  // offset, value
        int unsigned_sum, signed_sum;
    } rows[] = {
        {{{0, 'a'}}, 97 + 256, 97 + 256},
        {{{0, 0xE9}}, 233 + 256, -23 + 256},
        // whatever the field holds, it counts as eight blanks
        {{{0, 'a'}, {148, '7'}, {155, 0xFF}}, 97 + 256, 97 + 256},
        // a signed sum below zero is stored masked to 17 bits
        {{{0, 0x80}, {1, 0x80}, {2, 0x80}, {3, 0x80}}, 4 * 128 + 256, 0x20000 - 4 * 128 + 256},
    };
    format_scope scope(HT_USTAR);
    for (const auto &row : rows) {
        tar_header_block b = zero_block();
        for (auto [offset, value] : row.bytes)
            b.bytes[offset] = value;
        // header_checksum follows the global setting and header_checksum_as takes the signedness
        // as an argument; each row checks both under both settings.
        signed_checksums = 0;
        EXPECT_EQ(header_checksum(&b), row.unsigned_sum);
        EXPECT_EQ(header_checksum_as(&b, 1), row.signed_sum);  // whatever the setting
        signed_checksums = 1;
        EXPECT_EQ(header_checksum(&b), row.signed_sum);
        EXPECT_EQ(header_checksum_as(&b, 0), row.unsigned_sum);
    }

    // The largest unsigned sum still fits the 17 bits.
    tar_header_block full;
    memset(&full, 0xFF, sizeof full);
    signed_checksums = 0;
    // 504 bytes outside the field at 255 each, plus 256, give 128776, below 0x20000, so no masking
    // happens.
    EXPECT_EQ(header_checksum(&full), 504 * 255 + 256);
    // A header that sums to zero only under signed bytes.
    tar_header_block balanced = zero_block();
    balanced.bytes[0] = 1;
    balanced.bytes[1] = 0xFF;
    signed_checksums = 1;
    // Signed, the bytes sum to 1 + (-1) = 0, and like the all-zero block the result is 0, not 256.
    EXPECT_EQ(header_checksum(&balanced), 0);
}

TEST(Checksum, BarChecksumFieldIsAt48)
{
    format_scope scope(HT_TAR);
    tar_header_block b = zero_block();
    b.bytes[0] = 'a';
    // The bar layout counts bytes 48 to 55 as blanks, so digits there add nothing, while the same
    // digits at 148 add their own sum.
    memcpy(b.bytes + 48, "1234567", 8);
    EXPECT_EQ(bar_header_checksum(&b), 97 + 256);
    memcpy(b.bytes + 148, "1234567", 8);
    EXPECT_EQ(bar_header_checksum(&b), 97 + 256 + (int)('1' + '2' + '3' + '4' + '5' + '6' + '7'));
}

// A header with a high byte in its name and the checksum stored for the signedness given.
tar_header_block header_with_checksum(const char *name, bool signed_sum)
{
    tar_header_block b = zero_block();
    strcpy(b.ustar.name, name);
    memcpy(b.ustar.magic, "ustar", 6);
    memcpy(b.ustar.version, "00", 2);
    int old = signed_checksums;
    signed_checksums = signed_sum;
    // The sum is taken while the field is still zero and counted as blanks, which is what
    // verification recomputes; the global is switched only around this call and then restored.
    format_octal(b.ustar.chksum, (uint32_t)header_checksum(&b), 6);
    b.ustar.chksum[7] = 0;
    signed_checksums = old;
    return b;
}

TEST(Checksum, SignednessSwitchesOnceWithAWarning)
{
    format_scope scope(HT_USTAR);
    // The names hold a high byte, so signed and unsigned sums differ and only one reading matches.
    tar_header_block first = header_with_checksum("caf\xe9", true);
    tar_header_block second = header_with_checksum("na\xefve", true);

    testing::internal::CaptureStderr();
    // The first header matches only signed, which flips the global to 1 with one warning; the
    // second then matches at once, so only one warning may appear.
    EXPECT_TRUE(verify_header_checksum(&first));
    EXPECT_EQ(signed_checksums, 1);
    EXPECT_TRUE(verify_header_checksum(&second));
    EXPECT_EQ(signed_checksums, 1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("WARNING: archive uses signed checksums.\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("WARNING", err.find("WARNING") + 1), std::string::npos) << err;

    // A later unsigned header switches back, with the warning again.
    tar_header_block third = header_with_checksum("r\xf4le", false);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(verify_header_checksum(&third));
    err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(signed_checksums, 0);
    EXPECT_NE(err.find("WARNING: archive uses unsigned checksums.\n"), std::string::npos) << err;

    // A corrupted header matches under neither: the setting stays.
    third.ustar.name[0] ^= 1;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(verify_header_checksum(&third));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(signed_checksums, 0);
}

TEST(Checksum, SignedSumBelowZeroVerifies)
{
    format_scope scope(HT_USTAR);
    std::string name(90, '\xff');
    // Ninety 0xFF bytes weigh the signed sum down; verification must still switch to signed and
    // accept the stored value.
    tar_header_block b = header_with_checksum(name.c_str(), true);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(verify_header_checksum(&b));
    // The warning text is checked elsewhere; here it is only kept off the test output.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(signed_checksums, 1);
}

TEST(Magic, Tests)
{
    tar_header_block b = zero_block();
    // "ustar" with its NUL fills the six-byte magic, and "00" the version at 263 and 264.
    memcpy(b.bytes + 257,
           "ustar\0"
           "00",
           8);
    EXPECT_TRUE(has_ustar_magic(b.ustar.magic));
    EXPECT_TRUE(has_ustar_magic_version(&b));
    EXPECT_FALSE(has_gnu_magic(b.gnu.magic));
    // A version of "0 " fails the strict test while the magic alone still passes.
    memcpy(b.bytes + 263, "0 ", 2);
    EXPECT_TRUE(has_ustar_magic(b.ustar.magic));
    EXPECT_FALSE(has_ustar_magic_version(&b));

    // The GNU magic spans magic and version as "ustar" with two blanks and a NUL; POSIX needs a
    // NUL straight after "ustar".
    memcpy(b.bytes + 257, "ustar  \0", 8);
    EXPECT_TRUE(has_gnu_magic(b.gnu.magic));
    EXPECT_FALSE(has_ustar_magic(b.ustar.magic));
    // A blank in place of the final NUL is neither magic.
    memcpy(b.bytes + 257, "ustar   ", 8);
    EXPECT_FALSE(has_gnu_magic(b.gnu.magic));

    EXPECT_FALSE(has_tar_signature(b.vesk.tar_signature));
    // The signature is "tar" plus a NUL in bytes 508 to 511; any other last byte fails.
    memcpy(b.bytes + 508, "tar", 4);
    EXPECT_TRUE(has_tar_signature(b.vesk.tar_signature));
    b.bytes[511] = 'x';
    EXPECT_FALSE(has_tar_signature(b.vesk.tar_signature));

    // Only the first n bytes are compared: 0 always matches, and "abc" and "abd" agree in 2 but
    // not 3.
    EXPECT_TRUE(bytes_match("abc", "xyz", 0));
    EXPECT_TRUE(bytes_match("abc", "abd", 2));
    EXPECT_FALSE(bytes_match("abc", "abd", 3));
}

TEST(Magic, XveskTimeFields)
{
    struct {
        const char *what;
        char typeflag;
        int offset;  // byte changed from the valid block, -1 none
        unsigned char value;
        bool expected;
    } rows[] = {
        {"valid", '0', -1, 0, true},
        {"blank after atime", '0', 487, ' ', true},
        {"NUL after ctime", '0', 499, 0, true},
        {"byte 475 set", '0', 475, 'a', false},
        {"byte 475 blank", '0', 475, ' ', false},
        {"continuation, byte 475 blank", 'M', 475, ' ', true},
        {"continuation, byte 475 digit", 'M', 475, '5', false},
        {"digit 8 in atime", '0', 480, '8', false},
        {"blank inside ctime", '0', 488, ' ', false},
        {"letter after atime", '0', 487, 'x', false},
    };
    // Each row changes at most one byte of a valid block: atime at 476 to 487, ctime at 488 to
    // 499, octal digits then a blank or NUL. Byte 475 must stay NUL, except that a continuation
    // member ('M') may hold a blank there but no digit.
    for (const auto &row : rows) {
        tar_header_block b = zero_block();
        b.ustar.typeflag = row.typeflag;
        memcpy(b.xvesk.xvesk_atime, "00000000123 ", 12);
        memcpy(b.xvesk.xvesk_ctime, "00000000456\0", 12);
        if (row.offset >= 0)
            b.bytes[row.offset] = row.value;
        EXPECT_EQ(has_xvesk_time_fields(&b), row.expected) << row.what;
    }
    // A continuation member with a base-256 offset may use byte 475.
    tar_header_block b = zero_block();
    b.ustar.typeflag = 'M';
    memcpy(b.xvesk.xvesk_atime, "00000000123 ", 12);
    memcpy(b.xvesk.xvesk_ctime, "00000000456 ", 12);
    // A high bit in the offset's first byte marks a base-256 number, and that number may run into
    // byte 475, here 0x42.
    b.vx.vesk_offset[0] = (char)0x80;
    b.xvesk.prefix_end = 0x42;
    EXPECT_TRUE(has_xvesk_time_fields(&b));
}

// A NUL first byte is no end, in the old layout too: a header whose name is
// empty starts so.
TEST(EndBlock, EveryByteOfAnEndBlockIsZero)
{
    tar_header_block b = zero_block();
    // The first byte is zero but byte 300 is not, so no layout may take this for the end.
    b.bytes[300] = 'x';
    for (header_type type : {HT_TAR, HT_USTAR, HT_GNU, HT_XVESK}) {
        format_scope scope(type);
        EXPECT_FALSE(is_zero_block(&b));
    }
}

// Headers written by the peer tar carry checksums and magics these tests accept.
TEST(PeerHeaders, ChecksumsAndMagicsOfPeerArchives)
{
    REQUIRE_PEER("tar");
    harness::temp_dir dir;
    harness::write_file(dir / "in/caf\xc3\xa9.txt", "hello\n");
    harness::make_dir(dir / "in/sub");
    struct {
        const char *format;
        bool ustar_magic, gnu_magic;
    } rows[] = {
        {"ustar", true, false},
        {"gnu", false, true},
        {"v7", false, false},
        {"posix", true, false},
    };
    for (const auto &row : rows) {
        std::string archive = dir / (std::string(row.format) + ".tar");
        ASSERT_EQ(harness::shell("tar --format=" + std::string(row.format) + " -cf '" + archive + "' -C '" +
                                 dir.path + "/in' ."),
                  0);
        std::string data = harness::read_file(archive);
        ASSERT_GE(data.size(), 3u * TAR_BLOCK_SIZE);
        format_scope scope(HT_USTAR);
        int headers = 0;
        // Walks headers until the first zero block, stepping over each member's data rounded up to
        // whole blocks: for "hello\n", size 6 gives (6 + 511) / 512 * 512 = 512.
        for (size_t at = 0; at + TAR_BLOCK_SIZE <= data.size(); at += TAR_BLOCK_SIZE) {
            tar_header_block b;
            memcpy(&b, data.data() + at, TAR_BLOCK_SIZE);
            if (is_zero_block(&b))
                break;
            SCOPED_TRACE(std::string(row.format) + " block " + std::to_string(at / 512));
            EXPECT_TRUE(verify_header_checksum(&b));
            EXPECT_EQ(has_ustar_magic(b.ustar.magic), row.ustar_magic);
            EXPECT_EQ(has_gnu_magic(b.gnu.magic), row.gnu_magic);
            uint64_t size = 0;
            ASSERT_TRUE(parse_octal_64(b.ustar.size, sizeof b.ustar.size, &size));
            at += (size + TAR_BLOCK_SIZE - 1) / TAR_BLOCK_SIZE * TAR_BLOCK_SIZE;
            headers++;
        }
        // There are at least three headers: the directory ".", the subdirectory and the file.
        EXPECT_GE(headers, 3);
        // format_scope starts each row unsigned; peer headers must verify without ever switching
        // to signed.
        EXPECT_EQ(signed_checksums, 0);
    }
}

}  // namespace
