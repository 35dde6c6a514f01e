// Tar header block: checksum, magic tests, the end block; the tar and bar recognisers.
#include "engine/format/header.h"

#include <cstring>

#include "engine/format/props.h"
#include "support/diag.h"

int signed_checksums = 0;

void forget_checksum_signedness() { signed_checksums = 0; }

namespace {

// Sum of the bytes, taken as signed or unsigned characters.
int64_t byte_sum(const unsigned char *bytes, int count, int signed_bytes)
{
    int64_t sum = 0;
    if (signed_bytes)
        for (int i = 0; i < count; i++)
            sum += (signed char)bytes[i];
    else
        for (int i = 0; i < count; i++)
            sum += bytes[i];
    return sum;
}

// The checksum with the 8-byte field at chksum_at counted as blanks.
int checksum_with_field_at(const tar_header_block *block, int chksum_at, int signed_bytes)
{
    int64_t sum = byte_sum(block->bytes, TAR_BLOCK_SIZE, signed_bytes);
    if (sum == 0)
        return 0;
    sum = sum - byte_sum(block->bytes + chksum_at, 8, signed_bytes) + 8 * ' ';
    return (int)(sum & CHECKSUM_MASK);
}

bool is_octal_digit(char c) { return c >= '0' && c <= '7'; }

}  // namespace

int header_checksum(const tar_header_block *block)
{
    return checksum_with_field_at(block, TAR_CHKSUM_OFFSET, signed_checksums);
}

int header_checksum_as(const tar_header_block *block, int signed_bytes)
{
    return checksum_with_field_at(block, TAR_CHKSUM_OFFSET, signed_bytes);
}

int bar_header_checksum(const tar_header_block *block)
{
    return checksum_with_field_at(block, BAR_CHKSUM_OFFSET, signed_checksums);
}

bool retry_checksum_signedness(const tar_header_block *block, uint32_t stored)
{
    int old_setting = signed_checksums;
    signed_checksums = !old_setting;
    // A checksum of 0 is that of a block of zero bytes, never a header's.
    int other = header_checksum(block);
    if (other != 0 && (uint32_t)other == stored) {
        error_code(-1, "WARNING: archive uses %s checksums.\n", signed_checksums ? "signed" : "unsigned");
        return true;
    }
    signed_checksums = old_setting;
    return false;
}

bool verify_header_checksum(const tar_header_block *block)
{
    uint32_t stored = 0;
    if (!parse_octal(block->tar.chksum, sizeof block->tar.chksum, &stored))
        return false;
    if ((uint32_t)header_checksum(block) == stored)
        return true;
    return retry_checksum_signedness(block, stored);
}

bool has_tar_signature(const char *at508) { return bytes_match(at508, "tar", 4); }

bool has_ustar_magic(const char *at257) { return bytes_match(at257, "ustar", 6); }

bool has_gnu_magic(const char *at257) { return bytes_match(at257, "ustar  ", 8); }

bool has_ustar_magic_version(const tar_header_block *block)
{
    return has_ustar_magic(block->ustar.magic) && bytes_match(block->ustar.version, "00", 2);
}

bool has_xvesk_time_fields(const tar_header_block *block)
{
    const xvesk_header &h = block->xvesk;
    if (h.prefix_end != '\0') {
        bool base256_offset = (unsigned char)block->vx.vesk_offset[0] & 0x80;
        if (h.typeflag != 'M' || (h.prefix_end != ' ' && !base256_offset))
            return false;
    }
    for (int i = 0; i < 11; i++)
        if (!is_octal_digit(h.xvesk_atime[i]) || !is_octal_digit(h.xvesk_ctime[i]))
            return false;
    char atime_end = h.xvesk_atime[11], ctime_end = h.xvesk_ctime[11];
    return (atime_end == ' ' || atime_end == '\0') && (ctime_end == ' ' || ctime_end == '\0');
}

bool bytes_match(const void *a, const void *b, size_t n) { return n == 0 || memcmp(a, b, n) == 0; }

bool is_zero_block(const tar_header_block *block)
{
    for (unsigned char byte : block->bytes)
        if (byte)
            return false;
    return true;
}

// ---- The tar and bar families ----

// A tar header by its checksum (either signedness, without switching the
// setting), then the layout by its magics. A block of zero bytes passes.
header_type tar_recognise(const unsigned char *bytes)
{
    const tar_header_block *block = (const tar_header_block *)bytes;
    uint32_t stored = 0;
    if (!parse_octal((const char *)bytes + TAR_CHKSUM_OFFSET, 8, &stored))
        return HT_UNDEFINED;
    if ((int)stored != header_checksum_as(block, 0) && (int)stored != header_checksum_as(block, 1))
        return HT_UNDEFINED;
    // A header's checksum counts its checksum field as blanks, so it is never
    // 0: only a block of zero bytes passes with 0. The signed bytes of other
    // data (compressed data, a damaged block) can sum to 0 as well.
    if (stored == 0 && header_checksum_as(block, 0) != 0)
        return HT_UNDEFINED;
    char typeflag = block->ustar.typeflag;
    bool ustar = has_ustar_magic_version(block);
    if (has_tar_signature((const char *)bytes + TAR_SIGNATURE_OFFSET))
        return ustar ? HT_XVESK : HT_VESK;
    if (ustar) {
        if (has_xvesk_time_fields(block))
            return typeflag == 'g' || typeflag == 'x' ? HT_EXUSTAR : HT_XUSTAR;
        if (typeflag == 'g' || typeflag == 'x')
            return HT_PAX;
        return typeflag == 'X' ? HT_SUN : HT_USTAR;
    }
    if (has_gnu_magic((const char *)bytes + TAR_MAGIC_OFFSET))
        return HT_GNU;
    if (bytes[106] == ' ' && bytes[107] == 0)
        return HT_TAR;
    if (typeflag == 'V' || typeflag == 'M')
        return HT_GNU;
    return HT_UNKNOWN_TAR;
}

// Two zero blocks end a tar archive.
int tar_trailer(unsigned char *out, int room)
{
    int n = 2 * TAR_BLOCK_SIZE <= room ? 2 * TAR_BLOCK_SIZE : 0;
    memset(out, 0, (size_t)n);
    return n;
}

namespace {

header_type bar_recognise(const unsigned char *bytes)
{
    uint32_t stored = 0;
    if (bytes[65] == 'V' && parse_octal((const char *)bytes + BAR_CHKSUM_OFFSET, 8, &stored) &&
        (int)stored == bar_header_checksum((const tar_header_block *)bytes))
        return HT_BAR;
    return HT_UNDEFINED;
}

}  // namespace

// bar archives are recognised and refused, never read or written.
// clang-format off
const format_routines bar_routines = {
    .layout = "bar", .recognise = bar_recognise,
};
// clang-format on
