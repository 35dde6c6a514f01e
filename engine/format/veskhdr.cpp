// The own layout of 1985 (vesk): file class and type bits, a packed device
// number with the writer's count of minor bits, both other times and short
// owner names; old tar headers may stand between its own.
#include "engine/format/tarhdr.h"

#include <cinttypes>
#include <cstdio>

#include "engine/format/device.h"
#include "engine/format/fileinfo.h"
#include "engine/format/table.h"
#include "support/diag.h"

namespace {

// The packed device number and the minor bits it was packed with.
void decode_vesk_device(vesk_header &h, file_info *info, const header_context *context)
{
    uint64_t rdev = octal64(h.vesk_rdev, "rdev", context);
    info->f_rdev = rdev;
    if ((info->f_xflags & XFLAG_DEVMAJOR) && (info->f_xflags & XFLAG_DEVMINOR))
        return;
    int n = (signed char)h.vesk_minorbits - '@';
    if (n < 0)
        n = 8;
    if (n == 0 || n >= 32) {
        if (first_warning(context, &header_warnings::warned_minor_numbers))
            error_code(-1, "WARNING: The archiving system used non contiguous minor numbers, cannot "
                           "extract devices correctly.\n");
        info->f_rdevmaj = (uint32_t)(rdev >> 8 & 0xFF);
        info->f_rdevmin = (uint32_t)(rdev & 0xFF);
    } else {
        info->f_rdevmaj = (uint32_t)(rdev >> n);
        info->f_rdevmin = (uint32_t)(rdev & minor_mask_table[n]);
        info->f_rdev = host_device(info->f_rdevmaj, info->f_rdevmin);
    }
}

int decode_vesk(unsigned char *header, file_info *info, const header_context *context)
{
    tar_header_block *block = (tar_header_block *)header;
    decode_tar_common(block, info, context);
    vesk_header &h = block->vesk;
    if ((signed char)h.vesk_version <= '0') {
        decode_old_tar_fields(block, info);
        return 0;
    }
    info->f_filetype = (int)octal32(h.vesk_filetype, "filetype", context);
    info->f_type = octal32(h.vesk_type, "type", context);
    if ((signed char)h.typeflag <= '0')
        info->f_xftype = modetype_to_xftype_table[(info->f_type & 0xF000) >> 12];
    else
        info->f_xftype = typeflag_to_xftype(h.typeflag);
    decode_vesk_device(h, info, context);
    if (!(info->f_xflags & XFLAG_ATIME)) {
        info->f_atime = time_field(h.vesk_atime, "atime", context);
        info->f_atime_nsec = 0;
    }
    if (!(info->f_xflags & XFLAG_CTIME)) {
        info->f_ctime = time_field(h.vesk_ctime, "ctime", context);
        info->f_ctime_nsec = 0;
    }
    take_owner_names(info, h.vesk_uname, sizeof h.vesk_uname, h.vesk_gname, sizeof h.vesk_gname, context);
    take_vesk_extra(block, info, context);
    return 0;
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

bool encode_vesk(file_info *info, unsigned char *header, const header_context *context)
{
    tar_header_block *block = (tar_header_block *)header;
    bool common = encode_tar_common(info, block, context);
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
        note_misfit(context, "devminor", text);
    } else {
        ok = put_unsigned(info, context, "rdev", h.vesk_rdev, 11, rdev, 0);
    }
    h.vesk_minorbits = (char)('@' + bits);
    ok = put_time(info, context, "atime", h.vesk_atime, info->f_atime, 0) && ok;
    ok = put_time(info, context, "ctime", h.vesk_ctime, info->f_ctime, 0) && ok;
    put_signature(block);
    put_owner_names(info, h.vesk_uname, sizeof h.vesk_uname, h.vesk_gname, sizeof h.vesk_gname, context);
    return put_vesk_extra(info, block, context) && ok && common;
}

// An old tar header (version "0" or less) needs no signature.
bool vesk_magic_fits(const unsigned char *header)
{
    const tar_header_block *block = (const tar_header_block *)header;
    return (signed char)block->vesk.vesk_version <= '0' ||
           has_tar_signature((const char *)header + TAR_SIGNATURE_OFFSET);
}

}  // namespace

// clang-format off
const format_routines vesk_routines = {
    .layout = "vesk", .flags = LF_BLOCK_HEADERS | LF_OWNER_NAMES | LF_LINK_FILE_TYPE,
    .recognise = tar_recognise, .magic_fits = vesk_magic_fits,
    .decode = decode_vesk, .encode = encode_vesk, .trailer = tar_trailer,
};
// clang-format on
