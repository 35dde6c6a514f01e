// Writing a member's header with the members that prepare it.
#include "engine/io/writehdr.h"

#include <cstring>

#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/format/xheader.h"
#include "engine/io/buffer.h"
#include "engine/io/cpioio.h"
#include "engine/io/longnames.h"
#include "engine/io/tohdr.h"
#include "engine/io/xheader.h"
#include "engine/state/options.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

// The header leaves the output record for a block of the caller's frame,
// so that members written now can go before it.
tar_header_block *move_header_out(tar_header_block *block, file_info *info, tar_header_block *own)
{
    if (!(info->f_flags & FI_HEADER_IN_BUFFER))
        return block;
    copy_block(block, own);
    info->f_flags &= ~FI_HEADER_IN_BUFFER;
    return own;
}

// The name writer and the lengths must agree on the long-name members;
// a disagreement is printed and writing goes on. True when members go
// before the header for the names.
bool check_name_mechanism(const tar_header_block *block, const file_info *info)
{
    const format_properties &p = active_properties;
    int x1 = ((info->f_flags & (FI_LONG_NAME | FI_LONG_LINK)) != 0) +
             ((info->f_xflags & (XFLAG_PATH | XFLAG_LINKPATH)) != 0);
    bool prefix_empty = p.pr_maxprefix == 0 || block->ustar.prefix[0] == '\0';
    int x2 = (info->f_flags & FI_ADD_SLASH) || (info->f_namelen > (uint32_t)p.pr_maxsname && prefix_empty) ||
             info->f_lnamelen > (uint32_t)p.pr_maxslname;
    if (x1 != x2 && info->f_xftype != XFT_META) {
        int plen = (int)strnlen(block->ustar.prefix, (size_t)p.pr_maxprefix);
        error_code(-1, "type: %ld name: '%s' x1 %d x2 %d namelen: %ld prefix: '%s' lnamelen: %ld\n",
                   (long)info->f_filetype, shown(info->f_name), x1, x2, (long)info->f_namelen,
                   shown_n(block->ustar.prefix, plen), (long)info->f_lnamelen);
    }
    return x1 != 0 || x2 != 0;
}

// Whether the member (with its preparing members) still fits on the volume.
bool fits_on_volume(const file_info *info, bool extra)
{
    if (opt_multi_volume || opt_tape_size == 0)
        return true;
    int64_t left = (int64_t)opt_tape_size - block_position() - (extra ? 6 : 0);
    int64_t data = info->f_xftype == XFT_HARDLINK ? 0 : info->f_rsize;
    int64_t need = (data + BLOCK_SIZE - 1) / BLOCK_SIZE + 3;
    return left >= need;
}

}  // namespace

void write_member_header(tar_header_block *block, file_info *info)
{
    write_member_header_as(block, info, opt_dump_mode != 0);
}

void write_member_header_as(tar_header_block *block, file_info *info, bool dump_records)
{
    // Names after the header go out with it.
    if (layout_flags() & LF_NAMES_AFTER_HEADER) {
        write_cpio_member_header(block, info);
        return;
    }
    tar_header_block own;
    bool names = check_name_mechanism(block, info);
    bool xheader = info->f_xflags != 0 || global_header_pending;
    bool extra = names || xheader;
    if (!fits_on_volume(info, extra)) {
        block = move_header_out(block, info, &own);
        end_volume_before_member();
        // The listing line names where the member starts on its new volume.
        if (opt_block_number)
            tblocks();
    }
    if (extra) {
        block = move_header_out(block, info, &own);
        // Long-name members whenever the name writer asked for them, also
        // beside an extended header; the extended header goes last, right
        // before the header it describes.
        if ((info->f_flags & (FI_LONG_NAME | FI_LONG_LINK)) || !xheader)
            write_long_name_members(info);
        if (xheader)
            build_xhdr_records(info, dump_records);
    }
    write_header_with_checksum(block, info);
}
