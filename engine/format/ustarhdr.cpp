// The ustar layout: plain ustar, and the same header under pax and Sun's
// extended format.
#include "engine/format/tarhdr.h"

namespace {

// row_flags carries a row's layout flags, and only LF_STRICT_MODE is read: plain ustar warns of
// mode bits above the permissions, and pax does not. The common fields go first, because
// decode_ustar_fields copies the mtime they read into atime and ctime.
int decode_ustar_as(unsigned char *header, file_info *info, const header_context *context, int row_flags)
{
    tar_header_block *block = (tar_header_block *)header;
    decode_tar_common(block, info, context, (row_flags & LF_STRICT_MODE) != 0);
    decode_ustar_fields(block, info, context);
    return 0;
}

int decode_plain_ustar(unsigned char *header, file_info *info, const header_context *context)
{
    return decode_ustar_as(header, info, context, ustar_routines.flags);
}

int decode_pax_ustar(unsigned char *header, file_info *info, const header_context *context)
{
    return decode_ustar_as(header, info, context, pax_routines.flags);
}

bool encode_ustar(file_info *info, unsigned char *header, const header_context *context)
{
    tar_header_block *block = (tar_header_block *)header;
    bool ok = encode_tar_common(info, block, context);
    // The ustar fields are written even when a common field failed, and the result is false if
    // either part failed.
    return encode_ustar_fields(info, block, context) && ok;
}

bool ustar_magic_fits(const unsigned char *header)
{
    // Plain ustar and pax share this magic test.
    return has_ustar_magic((const char *)header + TAR_MAGIC_OFFSET);
}

// Both rows hold these flags; only ustar adds LF_STRICT_MODE.
constexpr int USTAR_FLAGS = LF_BLOCK_HEADERS | LF_OWNER_NAMES;

}  // namespace

// Only plain ustar keeps the mode field to the permission bits.
// clang-format off
const format_routines ustar_routines = {
    .layout = "ustar", .flags = USTAR_FLAGS | LF_STRICT_MODE,
    .recognise = tar_recognise, .magic_fits = ustar_magic_fits,
    .decode = decode_plain_ustar, .encode = encode_ustar, .trailer = tar_trailer,
};
const format_routines pax_routines = {
    .layout = "pax", .flags = USTAR_FLAGS,
    .recognise = tar_recognise, .magic_fits = ustar_magic_fits,
    .decode = decode_pax_ustar, .encode = encode_ustar, .trailer = tar_trailer,
};
// clang-format on
