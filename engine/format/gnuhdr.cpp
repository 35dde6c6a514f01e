// The GNU layout: magic and version in one field, optional access and change
// times, the continuation offset, and the first sparse map entries with the
// full size in the header itself.
#include "engine/format/tarhdr.h"

#include <cstring>

#include "engine/format/fileinfo.h"

namespace {

int decode_gnu(unsigned char *header, file_info *info, const header_context *context)
{
    tar_header_block *block = (tar_header_block *)header;
    gnu_header &h = block->gnu;
    decode_tar_common(block, info, context);
    decode_ustar_fields(block, info, context);
    // The two times are optional here: an empty field leaves the mark of
    // decode_ustar_fields, and so does text that is no number (old writers
    // filled the fields with other data; no reader takes them).
    if (!(info->f_xflags & XFLAG_ATIME) && h.gnu_atime[0] != '\0' && holds_number(h.gnu_atime)) {
        info->f_atime = time_field(h.gnu_atime, "atime", context);
        info->f_flags &= ~FI_NO_ATIME;
    }
    if (!(info->f_xflags & XFLAG_CTIME) && h.gnu_ctime[0] != '\0' && holds_number(h.gnu_ctime)) {
        info->f_ctime = time_field(h.gnu_ctime, "ctime", context);
        info->f_flags &= ~FI_NO_CTIME;
    }
    if (info->f_xftype == XFT_SPARSE)
        info->f_size = size_field(h.gnu_realsize, "realsize", context);
    else if (info->f_xftype == XFT_MULTIVOL_CONTINUATION)
        info->f_contoffset = size_field(h.gnu_offset, "offset", context);
    return 0;
}

bool encode_gnu(file_info *info, unsigned char *header, const header_context *context)
{
    tar_header_block *block = (tar_header_block *)header;
    bool common = encode_tar_common(info, block, context);
    gnu_header &h = block->gnu;
    memcpy(h.magic, "ustar  ", 8);
    put_owner_names(info, h.uname, sizeof h.uname, h.gname, sizeof h.gname, context);
    bool ok = true;
    if (info->f_xftype == XFT_CHAR_SPECIAL || info->f_xftype == XFT_BLOCK_SPECIAL) {
        ok = put_unsigned(info, context, "devmajor", h.devmajor, 6, info->f_rdevmaj, 0, false);
        ok = put_unsigned(info, context, "devminor", h.devminor, 6, info->f_rdevmin, 0) && ok;
    }
    ok = put_time(info, context, "atime", h.gnu_atime, info->f_atime, 0) && ok;
    ok = put_time(info, context, "ctime", h.gnu_ctime, info->f_ctime, 0) && ok;
    if (info->f_xftype == XFT_SPARSE)
        ok = put_size(info, context, "realsize", h.gnu_realsize, info->f_size, 0) && ok;
    return ok && common;
}

bool gnu_magic_fits(const unsigned char *header)
{
    return has_gnu_magic((const char *)header + TAR_MAGIC_OFFSET);
}

}  // namespace

// GNU archives are read on past a header with another magic.
// clang-format off
const format_routines gnu_routines = {
    .layout = "gnu", .flags = LF_BLOCK_HEADERS | LF_MAGIC_ADVISORY | LF_OWNER_NAMES,
    .recognise = tar_recognise, .magic_fits = gnu_magic_fits,
    .decode = decode_gnu, .encode = encode_gnu, .trailer = tar_trailer,
};
// clang-format on
