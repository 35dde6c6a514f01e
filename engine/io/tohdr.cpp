// A member's record turned into header blocks and written into the archive.
#include "engine/io/tohdr.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/format/device.h"
#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/format/table.h"
#include "engine/format/tarfield.h"
#include "engine/format/xheader.h"
#include "engine/fs/names.h"
#include "engine/io/buffer.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"

namespace {

constexpr int64_t SIZE_31_BITS = (int64_t)1 << 31;

// Digits of mode, uid and gid: seven with the fill "0", else six.
int id_digits() { return active_properties.pr_fillc == '0' ? 7 : 6; }

bool has_xheaders() { return (active_properties.pr_flags & PF_XHEADERS) != 0; }

// The extended header of the format in use writes a record for xflag.
bool carried_by_xheader(uint32_t xflag)
{
    return xflag != 0 && has_xheaders() && (active_properties.pr_xhmask & (int)xflag) != 0;
}

void note_misfit(header_misfit *misfit, const char *field, const char *value)
{
    if (misfit != nullptr && misfit->field == nullptr) {
        misfit->field = field;
        snprintf(misfit->value, sizeof misfit->value, "%s", value);
    }
}

// One numeric field. A value the digits cannot hold goes into the extended
// header (xflag, when the format carries it), else into base-256 when both
// the field and the format's readers take it, else nowhere: false.
bool put_number(file_info *info, header_misfit *misfit, const char *label, char *field, int width, int digits,
                int64_t value, bool is_signed, uint32_t xflag, bool base256_field)
{
    field_overflow how = OVERFLOW_REFUSE;
    if (carried_by_xheader(xflag))
        how = OVERFLOW_NEAREST;
    else if (base256_field && format_takes_base256())
        how = OVERFLOW_BASE256;
    bool fits = (!is_signed || value >= 0) && octal_fits((uint64_t)value, digits);
    bool written = is_signed ? put_signed_field(field, width, digits, value, how)
                             : put_unsigned_field(field, width, digits, (uint64_t)value, how);
    if (!fits && written && how == OVERFLOW_NEAREST)
        info->f_xflags |= xflag;
    if (!written) {
        char text[24];
        if (is_signed)
            snprintf(text, sizeof text, "%" PRId64, value);
        else
            snprintf(text, sizeof text, "%" PRIu64, (uint64_t)value);
        note_misfit(misfit, label, text);
    }
    return written;
}

template <size_t N>
bool put_unsigned(file_info *info, header_misfit *misfit, const char *label, char (&field)[N], int digits,
                  uint64_t value, uint32_t xflag, bool base256_field = true)
{
    return put_number(info, misfit, label, field, (int)N, digits, (int64_t)value, false, xflag,
                      base256_field);
}

template <size_t N>
bool put_time(file_info *info, header_misfit *misfit, const char *label, char (&field)[N], int64_t value,
              uint32_t xflag)
{
    return put_number(info, misfit, label, field, (int)N, 11, value, true, xflag, true);
}

// Sizes are never negative; a negative one fits nowhere.
template <size_t N>
bool put_size(file_info *info, header_misfit *misfit, const char *label, char (&field)[N], int64_t value,
              uint32_t xflag)
{
    if (value < 0) {
        note_misfit(misfit, label, "-1");
        return false;
    }
    // Old readers take the field as a signed 32-bit number.
    if (value >= SIZE_31_BITS && has_xheaders())
        info->f_xflags |= xflag;
    return put_number(info, misfit, label, field, (int)N, 11, value, false, xflag, true);
}

// Small values of fixed range (mode, type bits): always fit.
template <size_t N>
void put_small(char (&field)[N], uint32_t value, int digits)
{
    format_octal(field, value, digits);
}

// The owner's names into fields of the given widths, unless numeric ids
// are asked for.
void put_owner_names(file_info *info, char *uname, uint32_t ulen, char *gname, uint32_t glen)
{
    if (opt_numeric)
        return;
    if (uid_to_name(uname, ulen, info->f_uid)) {
        info->f_uname = uname;
        info->f_umaxlen = ulen;
    }
    if (gid_to_name(gname, glen, info->f_gid)) {
        info->f_gname = gname;
        info->f_gmaxlen = glen;
    }
}

// Major and minor as the own layout packs them: major above the minor's
// bits. The host's count of minor bits, more when the minor needs them.
bool pack_vesk_device(const file_info *info, uint64_t *packed, int *bits)
{
    int n = dev_minorbits > 0 ? dev_minorbits : 8;
    while (n < 31 && (info->f_rdevmin & ~minor_mask_table[n]) != 0)
        n++;
    *bits = n;
    return pack_device(info->f_rdevmaj, info->f_rdevmin, n, packed);
}

// The real size and the continuation offset of sparse and continuation
// members, kept in the prefix area of the own layouts.
bool put_vesk_extra(file_info *info, tar_header_block *block, header_misfit *misfit)
{
    bool continuation = info->f_xftype == XFT_MULTIVOL_CONTINUATION;
    if (info->f_xftype != XFT_SPARSE && !continuation)
        return true;
    vesk_extra_header &x = block->vx;
    bool ok = put_size(info, misfit, "realsize", x.vesk_realsize, info->f_size, XFLAG_REALSIZE);
    if (!continuation)
        return ok;
    if (info->f_contoffset >= SIZE_31_BITS && has_xheaders())
        info->f_xflags |= XFLAG_OFFSET;
    if (!(info->f_xflags & XFLAG_OFFSET))
        ok = put_size(info, misfit, "offset", x.vesk_offset, info->f_contoffset, 0) && ok;
    return ok;
}

void put_signature(tar_header_block *block) { memcpy(block->bytes + TAR_SIGNATURE_OFFSET, "tar", 4); }

}  // namespace

bool fill_header_ustar(file_info *info, tar_header_block *block, header_misfit *misfit)
{
    ustar_header &h = block->ustar;
    memcpy(h.magic, "ustar", 6);
    memcpy(h.version, "00", 2);
    put_owner_names(info, h.uname, sizeof h.uname, h.gname, sizeof h.gname);
    // Readers take base-256 in devminor only.
    bool ok = put_unsigned(info, misfit, "devmajor", h.devmajor, 7, info->f_rdevmaj, XFLAG_DEVMAJOR, false);
    ok = put_unsigned(info, misfit, "devminor", h.devminor, 7, info->f_rdevmin, XFLAG_DEVMINOR) && ok;
    return ok;
}

bool fill_header_xvesk(file_info *info, tar_header_block *block, header_misfit *misfit)
{
    xvesk_header &h = block->xvesk;
    bool ok = fill_header_ustar(info, block, misfit);
    ok = put_time(info, misfit, "atime", h.xvesk_atime, info->f_atime, XFLAG_ATIME) && ok;
    ok = put_time(info, misfit, "ctime", h.xvesk_ctime, info->f_ctime, XFLAG_CTIME) && ok;
    h.prefix_end = '\0';
    if (absolute_header_type(hdrtype) == HT_XVESK)
        put_signature(block);
    return put_vesk_extra(info, block, misfit) && ok;
}

bool fill_header_vesk(file_info *info, tar_header_block *block, header_misfit *misfit)
{
    vesk_header &h = block->vesk;
    h.vesk_version = '1';
    put_small(h.vesk_filetype, (uint32_t)info->f_filetype & 0xFFFF, 6);
    put_small(h.vesk_type, info->f_type & 0xFFFF, 11);
    uint64_t rdev = 0;
    int bits = 0;
    bool ok = pack_vesk_device(info, &rdev, &bits);
    if (!ok) {
        char text[24];
        snprintf(text, sizeof text, "%" PRIu32, info->f_rdevmin);
        note_misfit(misfit, "devminor", text);
    } else {
        ok = put_unsigned(info, misfit, "rdev", h.vesk_rdev, 11, rdev, 0);
    }
    h.vesk_minorbits = (char)('@' + bits);
    ok = put_time(info, misfit, "atime", h.vesk_atime, info->f_atime, 0) && ok;
    ok = put_time(info, misfit, "ctime", h.vesk_ctime, info->f_ctime, 0) && ok;
    put_signature(block);
    put_owner_names(info, h.vesk_uname, sizeof h.vesk_uname, h.vesk_gname, sizeof h.vesk_gname);
    return put_vesk_extra(info, block, misfit) && ok;
}

bool fill_header_gnu(file_info *info, tar_header_block *block, header_misfit *misfit)
{
    gnu_header &h = block->gnu;
    memcpy(h.magic, "ustar  ", 8);
    put_owner_names(info, h.uname, sizeof h.uname, h.gname, sizeof h.gname);
    bool ok = true;
    if (info->f_xftype == XFT_CHAR_SPECIAL || info->f_xftype == XFT_BLOCK_SPECIAL) {
        ok = put_unsigned(info, misfit, "devmajor", h.devmajor, 6, info->f_rdevmaj, 0, false);
        ok = put_unsigned(info, misfit, "devminor", h.devminor, 6, info->f_rdevmin, 0) && ok;
    }
    ok = put_time(info, misfit, "atime", h.gnu_atime, info->f_atime, 0) && ok;
    ok = put_time(info, misfit, "ctime", h.gnu_ctime, info->f_ctime, 0) && ok;
    if (info->f_xftype == XFT_SPARSE)
        ok = put_size(info, misfit, "realsize", h.gnu_realsize, info->f_size, 0) && ok;
    return ok;
}

bool fill_header_from_info(file_info *info, tar_header_block *block, header_misfit *misfit)
{
    if (misfit != nullptr)
        misfit->field = nullptr;
    if (opt_nullout)
        return true;
    const format_properties &p = active_properties;
    // The cpio family builds its whole header through its row and reports
    // itself what its layout cannot hold.
    if (p.pr_flags & PF_CPIO) {
        if (p.pr_routines->encode == nullptr)
            fatal_code(-1, "%s: routine not installed.\n", "fill_cpio_header");
        return p.pr_routines->encode(info, block->bytes) == 0;
    }
    ustar_header &h = block->ustar;
    uint32_t mode = info->f_mode | (opt_mode_type_bits ? info->f_type : 0);
    int digits = id_digits();
    put_small(h.mode, mode & 0xFFFF, digits);
    bool ok = put_unsigned(info, misfit, "uid", h.uid, digits, info->f_uid, XFLAG_UID);
    ok = put_unsigned(info, misfit, "gid", h.gid, digits, info->f_gid, XFLAG_GID) && ok;
    ok = put_size(info, misfit, "size", h.size, info->f_rsize, XFLAG_SIZE) && ok;
    ok = put_time(info, misfit, "mtime", h.mtime, info->f_mtime, XFLAG_MTIME) && ok;
    h.typeflag = info->f_xftype < (uint32_t)XFT_COUNT ? xftype_typeflag_table[info->f_xftype] : '\0';
    switch (absolute_header_type(hdrtype)) {
    case HT_USTAR:
    case HT_PAX:
    case HT_SUN: return fill_header_ustar(info, block, misfit) && ok;
    case HT_XVESK:
    case HT_XUSTAR:
    case HT_EXUSTAR: return fill_header_xvesk(info, block, misfit) && ok;
    case HT_GNU: return fill_header_gnu(info, block, misfit) && ok;
    case HT_VESK: return fill_header_vesk(info, block, misfit) && ok;
    default: return ok;
    }
}

void report_header_misfit(const file_info *info, const header_misfit &misfit)
{
    if (misfit.field == nullptr || !count_file_error(EC_FILETOOBIG, info->f_name))
        return;
    error_code(-1, "'%N': %s %s does not fit the %s format. Not dumped.\n", info->f_name, misfit.field,
               misfit.value, header_type_name(hdrtype));
}

void write_header_with_checksum(tar_header_block *block, file_info *info)
{
    if (!opt_nullout) {
        int sum = header_checksum(block) & CHECKSUM_MASK;
        if (active_properties.pr_fillc == '0') {
            format_octal(block->tar.chksum, (uint32_t)sum, 7);
        } else {
            format_octal(block->tar.chksum, (uint32_t)sum, 6);
            block->tar.chksum[7] = '\0';
        }
    }
    if (info->f_flags & FI_HEADER_IN_BUFFER)
        commit_write_space(TAR_BLOCK_SIZE);
    else
        put_archive_block(block);
    header_written_hook(block);
}
