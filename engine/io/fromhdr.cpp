// A tar header, with its preparing members, turned into the member's record.
#include "engine/io/fromhdr.h"

#include <cstring>

#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/format/table.h"
#include "engine/io/buffer.h"
#include "engine/io/cpioio.h"
#include "engine/io/longnames.h"
#include "engine/io/mdata.h"
#include "engine/io/readhdr.h"
#include "engine/io/xheader.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

void reset_info(file_info *info)
{
    info->f_uname = info->f_gname = nullptr;
    info->f_umaxlen = info->f_gmaxlen = 0;
    info->f_xftype = info->f_rxftype = XFT_BAD;
    info->f_xflags = 0;
    info->f_contoffset = 0;
    info->f_flags &= FI_NAMES_COPIED;
    info->f_fflags = 0;
    info->f_nlink = 0;
    info->f_dir = nullptr;
    info->f_dirinos = nullptr;
    info->f_dirents = 0;
    // Values of the previous member's extended header never carry over.
    info->f_xattr_list = nullptr;
    info->f_acl_access_text = info->f_acl_default_text = nullptr;
    reset_xattr_list();
    clear_refused_names();
}

// A regular member whose name ends in "/" is a directory, in every layout,
// as the old layout's writers meant it and the peers read it. The old
// layout's writers gave it the size of its directory file and no data: it
// has none. In the later layouts its data step stays the one its type
// letter gives: a writer that put data behind it (Solaris tar's ACL member
// of a directory is one) has it stepped over, and the members after it are
// read in step.
void take_final_slash_as_directory(file_info *info)
{
    if (info->f_xftype != XFT_REGULAR && info->f_xftype != XFT_CONTIGUOUS)
        return;
    size_t len = strlen(info->f_name);
    if (len == 0 || info->f_name[len - 1] != '/')
        return;
    info->f_xftype = info->f_rxftype = XFT_DIRECTORY;
    info->f_filetype = FTYPE_DIR;
    info->f_type = xftype_to_modetype_table[XFT_DIRECTORY];
    if (layout_flags() & LF_SLASH_DIRS_NO_DATA)
        info->f_rsize = 0;
}

// One member: its preparing members, its header fields, its names.
int fill_member_info(tar_header_block *block, file_info *info)
{
    reset_info(info);
    // Values of global extended headers hold for every member until changed.
    apply_global_info(info);
    int result = 0;
    uint32_t named_xftype = XFT_BAD, named_rxftype = XFT_BAD;
    bool extended = false;
    while (active_properties.pr_typeflag_class[(unsigned char)block->ustar.typeflag] & TFC_PREPARES) {
        char typeflag = block->ustar.typeflag;
        if (typeflag == 'x' || typeflag == 'g' || typeflag == 'X') {
            extended = extended || typeflag != 'g';
            result = read_xhdr_member(block, info);
            if (result != 0)
                return result;
            named_xftype = info->f_xftype;
            named_rxftype = info->f_rxftype;
        } else if (!(info->f_flags & FI_NAMES_COPIED) && (active_properties.pr_nflags & PNF_LONG_NAMES) &&
                   (typeflag == 'K' || typeflag == 'L')) {
            result = read_long_name_member(block, info);
            // The archive ended after the long name: there is no header.
            if (result != 0)
                return result;
        } else {
            break;
        }
    }
    decode_header(block, info, extended);
    info->f_rxftype = info->f_xftype;
    if (named_rxftype != XFT_BAD && named_rxftype < (uint32_t)XFT_COUNT) {
        info->f_rxftype = named_rxftype;
        info->f_filetype = xftype_class_table[named_rxftype];
        info->f_type = xftype_to_modetype_table[named_rxftype];
        if (info->f_xftype != XFT_HARDLINK && info->f_xftype != XFT_META)
            info->f_xftype = named_rxftype;
    }
    if (named_xftype != XFT_BAD && named_xftype < (uint32_t)XFT_COUNT)
        info->f_xftype = named_xftype;
    name_from_header(block, info);
    take_final_slash_as_directory(info);
    return result;
}

bool is_link(const file_info *info)
{
    return info->f_xftype == XFT_HARDLINK || info->f_xftype == XFT_SYMLINK || info->f_rxftype == XFT_SYMLINK;
}

// The kind of name the member lost, or -1 when it has its names. A link
// name from a record or a long link name member matters only to a link.
int refused_name_kind(const file_info *info)
{
    if (info->f_flags & FI_NAMES_COPIED)
        return -1;
    for (int kind = 0; kind < NAME_KINDS; kind++) {
        bool ignored = refused_names.links_only[kind] && !is_link(info);
        if (refused_names.cause[kind] != NAME_TAKEN && !ignored)
            return kind;
    }
    return -1;
}

// A member whose name (or link name) could not be taken is refused: said,
// counted, and its data passed over; under the name in its header it would
// be another file. A name longer than the host's bound is a name too long;
// anything else is damage. first_block: where its first header starts.
void step_over_refused_member(tar_header_block *block, file_info *info, int kind, int64_t first_block)
{
    const char *what = kind == NAME_KIND_LINK ? "link name" : "name";
    long long length = (long long)refused_names.length[kind];
    switch (refused_names.cause[kind]) {
    case NAME_TOO_LONG:
        error_code(-1, "Name too long at block %lld: its %s is %lld bytes long, more than %d; skipped.\n",
                   (long long)first_block, what, length, (int)MAX_NAME_BYTES);
        count_problem(EC_NAMETOOLONG);
        break;
    case NAME_HOLDS_NUL:
        error_code(-1, "Damaged member at block %lld: its %s holds a NUL byte; skipped.\n",
                   (long long)first_block, what);
        count_damage();
        break;
    case NAME_EMPTY:
        error_code(-1, "Damaged member at block %lld: its %s is empty; skipped.\n", (long long)first_block,
                   what);
        count_damage();
        break;
    default:
        error_code(-1, "Damaged member at block %lld: the size of its %s cannot be read; skipped.\n",
                   (long long)first_block, what);
        count_damage();
        break;
    }
    // The data walk reads sparse extension blocks through the header.
    tar_header_block *own = info->f_header;
    info->f_header = block;
    skip_member_data(info);
    info->f_header = own;
}

}  // namespace

int fill_info_from_header(tar_header_block *block, file_info *info)
{
    // Names after the header are read through the member data.
    if (layout_flags() & LF_NAMES_AFTER_HEADER) {
        reset_info(info);
        return fill_info_from_cpio(block, info);
    }
    for (;;) {
        // The first header of the member has just been read.
        int64_t start = archive_read_position();
        int result = fill_member_info(block, info);
        if (result == 0)
            settle_long_link(is_link(info));
        int kind = refused_name_kind(info);
        if (result != 0 || kind < 0)
            return result;
        int64_t first_block = block_position() - (archive_read_position() - start) / BLOCK_SIZE;
        step_over_refused_member(block, info, kind, first_block < 0 ? 0 : first_block);
        // On with the next member from a fresh record that keeps the
        // caller's buffers.
        file_info fresh{};
        fresh.f_header = info->f_header;
        fresh.f_name = info->f_name;
        fresh.f_lname = info->f_lname;
        *info = fresh;
        if (read_header_after_refused(block) != 0)
            return -1;
    }
}
