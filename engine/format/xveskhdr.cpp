// The xvesk layouts: ustar with a shorter prefix, the access and change
// times, and the sparse and continuation numbers in the prefix area. xvesk
// signs its headers with "tar" at byte 508; xustar and exustar do not.
#include "engine/format/tarhdr.h"

#include "engine/format/fileinfo.h"

namespace {

// Fills info from the shared tar fields, then the ustar fields, then the access and change times
// and the extra numbers from the prefix area; it always returns 0.
int decode_xvesk(unsigned char *header, file_info *info, const header_context *context)
{
    tar_header_block *block = (tar_header_block *)header;
    decode_tar_common(block, info, context);
    decode_ustar_fields(block, info, context);
    // This layout carries both times, so the flags marking them absent are cleared. A time is read
    // from the header only when its XFLAG bit is not already set in f_xflags.
    info->f_flags &= ~(FI_NO_ATIME | FI_NO_CTIME);
    if (!(info->f_xflags & XFLAG_ATIME))
        info->f_atime = time_field(block->xvesk.xvesk_atime, "atime", context);
    if (!(info->f_xflags & XFLAG_CTIME))
        info->f_ctime = time_field(block->xvesk.xvesk_ctime, "ctime", context);
    take_vesk_extra(block, info, context);
    return 0;
}

// Every step runs even after an earlier one fails, because ok sits after the && each time. The
// result is false if any step failed.
bool encode_xustar(file_info *info, unsigned char *header, const header_context *context)
{
    tar_header_block *block = (tar_header_block *)header;
    xvesk_header &h = block->xvesk;
    bool ok = encode_tar_common(info, block, context);
    ok = encode_ustar_fields(info, block, context) && ok;
    ok = put_time(info, context, "atime", h.xvesk_atime, info->f_atime, XFLAG_ATIME) && ok;
    ok = put_time(info, context, "ctime", h.xvesk_ctime, info->f_ctime, XFLAG_CTIME) && ok;
    h.prefix_end = '\0';
    return put_vesk_extra(info, block, context) && ok;
}

// Writes the signature first, then the same fields as xustar, so the two encoders differ only in
// that signature.
bool encode_xvesk(file_info *info, unsigned char *header, const header_context *context)
{
    put_signature((tar_header_block *)header);
    return encode_xustar(info, header, context);
}

bool xvesk_magic_fits(const unsigned char *header)
{
    return has_ustar_magic((const char *)header + TAR_MAGIC_OFFSET) &&
           has_tar_signature((const char *)header + TAR_SIGNATURE_OFFSET);
}

// Ustar magic plus either the xvesk time fields or the signature is enough, so a header that fits
// xvesk also fits xustar.
bool xustar_magic_fits(const unsigned char *header)
{
    return has_ustar_magic((const char *)header + TAR_MAGIC_OFFSET) &&
           (has_xvesk_time_fields((const tar_header_block *)header) ||
            has_tar_signature((const char *)header + TAR_SIGNATURE_OFFSET));
}

constexpr int XVESK_FLAGS = LF_BLOCK_HEADERS | LF_OWNER_NAMES;

}  // namespace

// clang-format off
const format_routines xvesk_routines = {
    .layout = "xvesk", .flags = XVESK_FLAGS,
    .recognise = tar_recognise, .magic_fits = xvesk_magic_fits,
    .decode = decode_xvesk, .encode = encode_xvesk, .trailer = tar_trailer,
};
// Shares the decoder, recogniser and trailer with xvesk; only the magic check and the encoder
// differ.
const format_routines xustar_routines = {
    .layout = "xustar", .flags = XVESK_FLAGS,
    .recognise = tar_recognise, .magic_fits = xustar_magic_fits,
    .decode = decode_xvesk, .encode = encode_xustar, .trailer = tar_trailer,
};
// clang-format on
