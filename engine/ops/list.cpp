// List mode: every selected member's listing line, or the newest member's.
#include "engine/ops/list.h"

#include <cstring>

#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/format/table.h"
#include "engine/io/buffer.h"
#include "engine/io/fromhdr.h"
#include "engine/io/listline.h"
#include "engine/io/mdata.h"
#include "engine/io/medium.h"
#include "engine/io/readhdr.h"
#include "engine/ops/lhash.h"
#include "engine/ops/match.h"
#include "engine/ops/subst.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

// The newest member so far, for the newest-member modes.
struct newest_member {
    // A copy of the record; keep_newest points its f_header and names at the fields below, so the
    // reader's reused buffers cannot change it later.
    file_info info;
    tar_header_block header;
    char name[NAME_BUFFER_BYTES];
    char lname[NAME_BUFFER_BYTES];
};

// With opt_list_newest_file only regular files compete. Seconds decide first; on equal seconds the
// nanoseconds decide only when both records carry XFLAG_MTIME, so 100.5 beats 100.3 only then.
bool is_newer(const file_info *candidate, const file_info *newest)
{
    if (opt_list_newest_file && candidate->f_filetype != FTYPE_FILE)
        return false;
    if ((uint64_t)candidate->f_mtime > (uint64_t)newest->f_mtime)
        return true;
    return (candidate->f_xflags & XFLAG_MTIME) && (newest->f_xflags & XFLAG_MTIME) &&
           candidate->f_mtime == newest->f_mtime && candidate->f_mtime_nsec > newest->f_mtime_nsec;
}

// Names longer than MAX_NAME_BYTES are cut there; a member without a link name keeps an empty one.
void keep_newest(newest_member *n, const file_info *info, const tar_header_block *block)
{
    n->info = *info;
    n->header = *block;
    n->info.f_header = &n->header;
    strncpy(n->name, info->f_name, MAX_NAME_BYTES);
    n->name[MAX_NAME_BYTES] = '\0';
    n->lname[0] = '\0';
    if (info->f_lname[0] != '\0') {
        strncpy(n->lname, info->f_lname, MAX_NAME_BYTES);
        n->lname[MAX_NAME_BYTES] = '\0';
    }
    n->info.f_name = n->name;
    n->info.f_lname = n->lname;
    n->info.f_flags |= FI_NAMES_COPIED;
}

}  // namespace

void list_archive()
{
    static tar_header_block block;
    static char name[NAME_BUFFER_BYTES], lname[NAME_BUFFER_BYTES];
    static newest_member newest;
    bool newest_mode = opt_list_newest || opt_list_newest_file;
    file_info info = {};
    info.f_header = &block;
    // A zeroed record has f_mtime 0, which marks that no member was kept; a member dated 0 is
    // never newer than it.
    newest.info = file_info{};
    while (read_next_header(&block) == 0) {
        if (opt_block_number)
            tblocks();
        // Pointed back at the own buffers before each header: a hard link's f_lname may be left
        // pointing at the link table's name.
        info.f_name = name;
        info.f_lname = lname;
        if (fill_info_from_header(&block, &info) != 0)
            break;
        // Before listing, so that a later name of a cpio file shows as a hard link.
        link_cpio_member(&info, &block);
        if (opt_xdebug > 0)
            dump_file_info(&info);
        // A member that substitutes to no name (or past the bound, which is
        // said) is left out, as extraction leaves it out.
        bool named = !opt_subst || apply_substitutions(&info) == SUBST_NONE || info.f_name[0] != '\0';
        // In newest mode neither the name selection nor a substitution to no name keeps a member
        // out of the comparison.
        if (!newest_mode) {
            if (named && member_selected(info.f_name))
                print_long_listing(&info);
        } else if (is_newer(&info, &newest.info)) {
            keep_newest(&newest, &info, &block);
        }
        // Called for every member, listed or not.
        pass_member_data(&info);
    }
    if (newest_mode && newest.info.f_mtime != 0) {
        // A header without its names cannot be read again.
        if (!(layout_flags() & LF_NAMES_AFTER_HEADER))
            fill_info_from_header(&newest.header, &newest.info);
        print_long_listing(&newest.info);
    }
}
