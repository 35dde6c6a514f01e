// What the tar header layouts share, and the old tar layout.
#include "engine/format/tarhdr.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/format/device.h"
#include "engine/format/fileinfo.h"
#include "engine/format/table.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

constexpr int64_t SIZE_31_BITS = (int64_t)1 << 31;

void set_type_from_xftype(file_info *info, uint32_t xft)
{
    info->f_xftype = xft;
    info->f_filetype = xftype_class_table[xft];
    info->f_type = xftype_to_modetype_table[xft];
}

// A warning about a POSIX violation: true when it is to be given now (the
// first time in the run, and warnings are wanted).
bool posix_warning(const header_context *context, int header_warnings::*which)
{
    return !context->no_warnings && first_warning(context, which);
}

// The mode field, with the warnings about its first byte and its bits.
void decode_mode(ustar_header &h, file_info *info, const header_context *context, bool strict_mode)
{
    if (h.mode[0] == '\0') {
        if (h.name[99] != '\0') {
            if (posix_warning(context, &header_warnings::warned_name_nul))
                error_code(
                    -1, "WARNING: Archive violates POSIX 1003.1 (100 char filename is null terminated).\n");
        } else if (posix_warning(context, &header_warnings::warned_mode_nul)) {
            error_code(-1, "WARNING: Archive violates POSIX 1003.1 (mode field starts with null byte).\n");
        }
        h.mode[0] = ' ';
    }
    info->f_mode = octal32(h.mode, "mode", context);
    if (info->f_mode & ~07777u) {
        if (strict_mode && !context->mode_type_bits &&
            posix_warning(context, &header_warnings::warned_mode_bits))
            error_code(-1, "WARNING: Archive violates POSIX 1003.1 (too many bits in mode field).\n");
        info->f_mode &= 07777;
    }
}

// Digits of mode, uid and gid: seven with the fill "0", else six.
int id_digits() { return active_properties.pr_fillc == '0' ? 7 : 6; }

bool has_xheaders() { return (active_properties.pr_flags & PF_XHEADERS) != 0; }

// The extended header of the format in use writes a record for xflag.
bool carried_by_xheader(uint32_t xflag)
{
    return xflag != 0 && has_xheaders() && (active_properties.pr_xhmask & (int)xflag) != 0;
}

int decode_old_tar(unsigned char *header, file_info *info, const header_context *context)
{
    tar_header_block *block = (tar_header_block *)header;
    decode_tar_common(block, info, context);
    decode_old_tar_fields(block, info);
    return 0;
}

bool encode_old_tar(file_info *info, unsigned char *header, const header_context *context)
{
    return encode_tar_common(info, (tar_header_block *)header, context);
}

// Whether the layout in use defines the typeflag.
bool knows_typeflag(char typeflag)
{
    return (active_properties.pr_typeflag_class[(unsigned char)typeflag] & TFC_VALID) != 0;
}

// Old tar headers have no magic to test.
bool any_magic(const unsigned char *) { return true; }

}  // namespace

uint32_t typeflag_to_xftype(char typeflag)
{
    static const uint32_t digits[8] = {XFT_REGULAR,       XFT_HARDLINK,  XFT_SYMLINK, XFT_CHAR_SPECIAL,
                                       XFT_BLOCK_SPECIAL, XFT_DIRECTORY, XFT_FIFO,    XFT_CONTIGUOUS};
    if (typeflag >= '0' && typeflag <= '7')
        return digits[typeflag - '0'];
    if (typeflag >= 'A' && typeflag <= 'Z' &&
        (active_properties.pr_flags & (PF_OWN_LOCAL_TYPES | PF_GNU_LOCAL_TYPES))) {
        switch (typeflag) {
        case 'D': return XFT_DUMPDIR;
        // Only the layouts that define it carry meta members.
        case 'I': return knows_typeflag('I') ? XFT_META : XFT_REGULAR;
        case 'K': return XFT_LONGLINK;
        case 'L': return XFT_LONGNAME;
        case 'M': return XFT_MULTIVOL_CONTINUATION;
        case 'N': return XFT_NAMES;
        case 'S': return XFT_SPARSE;
        case 'V': return XFT_VOLHEADER;
        // A letter of no known type is a regular file, as in every other
        // layout: its data is the member's data (the reader warns of it).
        default: return XFT_REGULAR;
        }
    }
    return XFT_REGULAR;
}

// ---- Reading ----

bool first_warning(const header_context *context, int header_warnings::*which)
{
    return context->warned != nullptr && !(context->warned->*which)++;
}

void decode_tar_common(tar_header_block *block, file_info *info, const header_context *context,
                       bool strict_mode)
{
    ustar_header &h = block->ustar;
    unsigned char typeflag = (unsigned char)h.typeflag;
    if (!(active_properties.pr_typeflag_class[typeflag] & TFC_VALID)) {
        char flag[2] = {(char)typeflag, '\0'};
        error_code(-1, "WARNING: Archive contains unknown typeflag '%s' (0x%02X).\n", shown(flag), typeflag);
    }
    // The checksum was taken as it stands: only its bytes are looked at.
    check_octal(h.chksum, "chksum", context, false);
    decode_mode(h, info, context, strict_mode);
    if (!(info->f_xflags & XFLAG_UID))
        info->f_uid = octal64(h.uid, "uid", context);
    if (!(info->f_xflags & XFLAG_GID))
        info->f_gid = octal64(h.gid, "gid", context);
    if (!(info->f_xflags & XFLAG_SIZE)) {
        info->f_rsize = size_field(h.size, "size", context);
        // A full size from the extended header (sparse and continuation
        // members) stays; the size field holds only the member's data.
        if (!(info->f_xflags & XFLAG_REALSIZE))
            info->f_size = info->f_rsize;
    }
    // Data that follows a member is stepped over whatever its type. A hard
    // link in an archive with extended headers may carry its file's data;
    // older writers put the file's size in its header, some with the data
    // after it, some without: it has data when no header follows.
    bool link_data =
        typeflag == '1' && info->f_rsize > 0 &&
        (context->extended || (context->next_is_header != nullptr && !context->next_is_header()));
    // A meta member has no data where the layout defines it; elsewhere 'I'
    // is a letter of no known type, whose data is a regular file's.
    bool no_data =
        (strchr("13456", typeflag) != nullptr && typeflag != 0) || (typeflag == 'I' && knows_typeflag('I'));
    if (no_data && !link_data)
        info->f_rsize = 0;
    if (!(info->f_xflags & XFLAG_MTIME)) {
        info->f_mtime = time_field(h.mtime, "mtime", context);
        info->f_mtime_nsec = 0;
    }
    info->f_typeflag = (char)typeflag;
}

void decode_old_tar_fields(tar_header_block *block, file_info *info)
{
    char typeflag = block->tar.typeflag;
    set_type_from_xftype(info, typeflag_to_xftype(typeflag));
    info->f_filetype = typeflag == '2' ? FTYPE_SYMLINK : typeflag == '5' ? FTYPE_DIR : FTYPE_FILE;
    info->f_rdev = 0;
    info->f_rdevmaj = info->f_rdevmin = 0;
    info->f_atime = info->f_ctime = info->f_mtime;
    info->f_atime_nsec = info->f_ctime_nsec = 0;
    info->f_flags |= FI_NO_ATIME | FI_NO_CTIME;
}

void decode_ustar_fields(tar_header_block *block, file_info *info, const header_context *context)
{
    ustar_header &h = block->ustar;
    set_type_from_xftype(info, typeflag_to_xftype(h.typeflag));
    take_owner_names(info, h.uname, sizeof h.uname, h.gname, sizeof h.gname, context);
    if (!(info->f_xflags & XFLAG_DEVMAJOR))
        info->f_rdevmaj = octal32(h.devmajor, "devmajor", context);
    // Read within the field: eight digits never run into the prefix.
    if (!(info->f_xflags & XFLAG_DEVMINOR))
        info->f_rdevmin = (uint32_t)octal64(h.devminor, "devminor", context);
    info->f_rdev = host_device(info->f_rdevmaj, info->f_rdevmin);
    if (!(info->f_xflags & XFLAG_ATIME)) {
        info->f_atime = info->f_mtime;
        info->f_atime_nsec = 0;
        info->f_flags |= FI_NO_ATIME;
    }
    if (!(info->f_xflags & XFLAG_CTIME)) {
        info->f_ctime = info->f_mtime;
        info->f_ctime_nsec = 0;
        info->f_flags |= FI_NO_CTIME;
    }
}

void take_owner_names(file_info *info, char *uname, uint32_t ulen, char *gname, uint32_t glen,
                      const header_context *context)
{
    if (!(info->f_xflags & XFLAG_UNAME) && uname[0] != '\0') {
        info->f_uname = uname;
        info->f_umaxlen = ulen;
    }
    if (info->f_uname != nullptr && !context->numeric_ids) {
        uint64_t id;
        if (context->name_to_uid(info->f_uname, strnlen(info->f_uname, info->f_umaxlen), &id))
            info->f_uid = id;
    }
    if (!(info->f_xflags & XFLAG_GNAME) && gname[0] != '\0') {
        info->f_gname = gname;
        info->f_gmaxlen = glen;
    }
    if (info->f_gname != nullptr && !context->numeric_ids) {
        uint64_t id;
        if (context->name_to_gid(info->f_gname, strnlen(info->f_gname, info->f_gmaxlen), &id))
            info->f_gid = id;
    }
}

void take_vesk_extra(tar_header_block *block, file_info *info, const header_context *context)
{
    bool continuation = info->f_xftype == XFT_MULTIVOL_CONTINUATION;
    if (info->f_xftype != XFT_SPARSE && !continuation)
        return;
    if (!(info->f_xflags & XFLAG_REALSIZE))
        info->f_size = size_field(block->vx.vesk_realsize, "realsize", context);
    if (continuation && !(info->f_xflags & XFLAG_OFFSET))
        info->f_contoffset = size_field(block->vx.vesk_offset, "offset", context);
}

// ---- Writing ----

void note_misfit(const header_context *context, const char *field, const char *value)
{
    header_misfit *misfit = context->misfit;
    if (misfit != nullptr && misfit->field == nullptr) {
        misfit->field = field;
        snprintf(misfit->value, sizeof misfit->value, "%s", value);
    }
}

bool put_number(file_info *info, const header_context *context, const char *label, char *field, int width,
                int digits, int64_t value, bool is_signed, uint32_t xflag, bool base256_field)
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
        note_misfit(context, label, text);
    }
    return written;
}

bool put_size_number(file_info *info, const header_context *context, const char *label, char *field,
                     int width, int64_t value, uint32_t xflag)
{
    if (value < 0) {
        note_misfit(context, label, "-1");
        return false;
    }
    if (value >= SIZE_31_BITS && has_xheaders())
        info->f_xflags |= xflag;
    return put_number(info, context, label, field, width, 11, value, false, xflag, true);
}

bool encode_tar_common(file_info *info, tar_header_block *block, const header_context *context)
{
    ustar_header &h = block->ustar;
    uint32_t mode = info->f_mode | (context->mode_type_bits ? info->f_type : 0);
    int digits = id_digits();
    put_small(h.mode, mode & 0xFFFF, digits);
    bool ok = put_unsigned(info, context, "uid", h.uid, digits, info->f_uid, XFLAG_UID);
    ok = put_unsigned(info, context, "gid", h.gid, digits, info->f_gid, XFLAG_GID) && ok;
    ok = put_size(info, context, "size", h.size, info->f_rsize, XFLAG_SIZE) && ok;
    ok = put_time(info, context, "mtime", h.mtime, info->f_mtime, XFLAG_MTIME) && ok;
    h.typeflag = info->f_xftype < (uint32_t)XFT_COUNT ? xftype_typeflag_table[info->f_xftype] : '\0';
    return ok;
}

bool encode_ustar_fields(file_info *info, tar_header_block *block, const header_context *context)
{
    ustar_header &h = block->ustar;
    memcpy(h.magic, "ustar", 6);
    memcpy(h.version, "00", 2);
    put_owner_names(info, h.uname, sizeof h.uname, h.gname, sizeof h.gname, context);
    // Readers take base-256 in devminor only.
    bool ok = put_unsigned(info, context, "devmajor", h.devmajor, 7, info->f_rdevmaj, XFLAG_DEVMAJOR, false);
    ok = put_unsigned(info, context, "devminor", h.devminor, 7, info->f_rdevmin, XFLAG_DEVMINOR) && ok;
    return ok;
}

void put_owner_names(file_info *info, char *uname, uint32_t ulen, char *gname, uint32_t glen,
                     const header_context *context)
{
    if (context->numeric_ids)
        return;
    if (context->uid_to_name(uname, ulen, info->f_uid)) {
        info->f_uname = uname;
        info->f_umaxlen = ulen;
    }
    if (context->gid_to_name(gname, glen, info->f_gid)) {
        info->f_gname = gname;
        info->f_gmaxlen = glen;
    }
}

bool put_vesk_extra(file_info *info, tar_header_block *block, const header_context *context)
{
    bool continuation = info->f_xftype == XFT_MULTIVOL_CONTINUATION;
    if (info->f_xftype != XFT_SPARSE && !continuation)
        return true;
    vesk_extra_header &x = block->vx;
    bool ok = put_size(info, context, "realsize", x.vesk_realsize, info->f_size, XFLAG_REALSIZE);
    if (!continuation)
        return ok;
    if (info->f_contoffset >= SIZE_31_BITS && has_xheaders())
        info->f_xflags |= XFLAG_OFFSET;
    if (!(info->f_xflags & XFLAG_OFFSET))
        ok = put_size(info, context, "offset", x.vesk_offset, info->f_contoffset, 0) && ok;
    return ok;
}

void put_signature(tar_header_block *block) { memcpy(block->bytes + TAR_SIGNATURE_OFFSET, "tar", 4); }

// clang-format off
const format_routines old_tar_routines = {
    .layout = "old tar", .flags = LF_BLOCK_HEADERS | LF_SLASH_DIRS_NO_DATA,
    .recognise = tar_recognise, .magic_fits = any_magic,
    .decode = decode_old_tar, .encode = encode_old_tar, .trailer = tar_trailer,
};
// clang-format on
