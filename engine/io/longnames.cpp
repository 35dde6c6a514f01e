// Names in headers and long-name members.
#include "engine/io/longnames.h"

#include <cstring>

#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/format/xheader.h"
#include "engine/io/buffer.h"
#include "engine/io/hdrfield.h"
#include "engine/io/mdata.h"
#include "engine/io/readhdr.h"
#include "engine/io/tohdr.h"
#include "engine/state/checkerr.h"
#include "engine/state/frontend.h"
#include "engine/state/hooks.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/condition.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

// Copies a long name or link name into the record's buffer (of
// NAME_BUFFER_BYTES); what does not fit is passed over.
struct name_copy {
    char *to;
    int64_t used;
};

int64_t copy_name_cb(void *arg, const char *data, int64_t count)
{
    name_copy *c = (name_copy *)arg;
    int64_t room = (int64_t)NAME_BUFFER_BYTES - c->used;
    int64_t n = count < room ? count : room;
    memcpy(c->to + c->used, data, (size_t)n);
    c->used += n;
    return count;
}

// The text of a header field that may fill it without a NUL.
size_t field_length(const char *field, size_t width)
{
    const void *nul = memchr(field, 0, width);
    return nul ? (size_t)((const char *)nul - field) : width;
}

void mark_name_long(file_info *info, int slash)
{
    if (active_properties.pr_flags & PF_XHEADERS)
        info->f_xflags |= XFLAG_PATH;
    else
        info->f_flags |= FI_LONG_NAME;
    if (slash)
        info->f_flags |= FI_ADD_SLASH;
}

bool layout_hint_given = false;

// The word that chooses a layout on this command line, while the hint about
// roomier layouts is still to be given; else null.
const char *layout_hint_word()
{
    const command_line *cli = active_command_line;
    return layout_hint_given || cli == nullptr ? nullptr : cli->layout_option;
}

}  // namespace

void forget_layout_hint() { layout_hint_given = false; }

void hint_roomier_layout()
{
    const char *word = layout_hint_word();
    if (word == nullptr || absolute_header_type(hdrtype) != HT_USTAR)
        return;
    layout_hint_given = true;
    error_code(-1, "The ustar layout cannot hold such names and sizes; %spax or %sexustar can.\n", word,
               word);
}

void hint_layout_for_size(uint64_t size)
{
    if ((active_properties.pr_flags & PF_CPIO) == 0) {
        hint_roomier_layout();
        return;
    }
    const char *word = layout_hint_word();
    if (word == nullptr)
        return;
    layout_hint_given = true;
    const char *name = header_type_name(hdrtype);
    if (size <= layout_max_size(HT_ODC))
        error_code(-1, "The %s layout cannot hold such sizes; %sodc can.\n", name, word);
    else
        error_code(-1, "The %s layout cannot hold such sizes; %spax or %sexustar can.\n", name, word, word);
}

void report_name_too_long(const char *name, int64_t length, int64_t limit)
{
    if (!count_file_error(EC_NAMETOOLONG, name))
        return;
    error_code(-1, "%s: Name too long (%lld > %lld chars)\n", shown(name), (long long)length,
               (long long)limit);
    hint_roomier_layout();
}

int split_prefix_name(const char *name, int64_t len, int slash)
{
    const format_properties &p = active_properties;
    int64_t total = len + slash;
    int64_t limit = p.pr_maxprefix + p.pr_maxsname + 1;
    bool long_names = (p.pr_nflags & PNF_LONG_NAMES) != 0;
    if (total > limit) {
        if (!long_names)
            report_name_too_long(name, total, limit);
        return -1;
    }
    int64_t high = p.pr_maxprefix < len ? p.pr_maxprefix : len;
    int64_t low = total - p.pr_maxsname - 1;
    // Index 0 is never a split point: an absolute name keeps its "/".
    if (low < 1)
        low = 1;
    for (int64_t i = high; i >= low; i--)
        if (i < len && name[i] == '/')
            return (int)i;
    if (!long_names && count_file_error(EC_NAMETOOLONG, name)) {
        error_code(-1, "%s: Name too long (cannot split)\n", shown(name));
        hint_roomier_layout();
    }
    return -1;
}

bool name_to_tcb(file_info *info, tar_header_block *block)
{
    const format_properties &p = active_properties;
    int64_t len = info->f_namelen;
    if (len == 0)
        signal_condition("name_to_tcb: namelen", nullptr);
    if (len > p.pr_maxnamelen) {
        report_name_too_long(info->f_name, len, p.pr_maxnamelen);
        return false;
    }
    if (layout_flags() & LF_NAMES_AFTER_HEADER)
        return true;
    int slash = info->f_filetype == FTYPE_DIR && !opt_no_dirslash && info->f_name[len - 1] != '/';
    char *name_field = block->ustar.name;
    if (len + slash <= p.pr_maxsname) {
        memcpy(name_field, info->f_name, (size_t)len);
        if (slash)
            name_field[len] = '/';
        return true;
    }
    if (len + slash > p.pr_maxnamelen) {
        report_name_too_long(info->f_name, len + slash, p.pr_maxnamelen);
        return false;
    }
    if (p.pr_nflags & PNF_PREFIX_SPLIT) {
        int at = split_prefix_name(info->f_name, len, slash);
        if (at >= 0) {
            int64_t rest = len - at - 1;
            memcpy(name_field, info->f_name + at + 1, (size_t)rest);
            if (slash)
                name_field[rest] = '/';
            memcpy(block->ustar.prefix, info->f_name, (size_t)at);
            info->f_flags |= FI_NAME_SPLIT;
            return true;
        }
    }
    if (p.pr_nflags & PNF_LONG_NAMES) {
        mark_name_long(info, slash);
        memcpy(name_field, info->f_name, (size_t)p.pr_maxsname);
        return true;
    }
    if (p.pr_nflags & PNF_PREFIX_SPLIT)
        return false;
    report_name_too_long(info->f_name, len + slash, p.pr_maxnamelen);
    return false;
}

void name_from_header(tar_header_block *block, file_info *info)
{
    if (info->f_flags & FI_NAMES_COPIED)
        return;
    if (!(info->f_flags & FI_LONG_LINK) && !(info->f_xflags & XFLAG_LINKPATH)) {
        size_t n = field_length(block->ustar.linkname, sizeof block->ustar.linkname);
        memcpy(info->f_lname, block->ustar.linkname, n);
        info->f_lname[n] = '\0';
    }
    if (info->f_flags & FI_LONG_NAME || info->f_xflags & XFLAG_PATH)
        return;
    size_t used = 0;
    if (active_properties.pr_nflags & PNF_PREFIX_SPLIT) {
        size_t n = field_length(block->ustar.prefix, (size_t)active_properties.pr_maxprefix);
        memcpy(info->f_name, block->ustar.prefix, n);
        used = n;
        if (n > 0)
            info->f_name[used++] = '/';
    }
    size_t n = field_length(block->ustar.name, sizeof block->ustar.name);
    memcpy(info->f_name + used, block->ustar.name, n);
    info->f_name[used + n] = '\0';
    // A member without a name has nothing to be made or selected by: it is
    // damage, refused as an empty name from elsewhere is.
    if (used + n == 0)
        refuse_name(NAME_KIND_PATH, NAME_EMPTY, 0);
}

void undo_prefix_split(tar_header_block *block, file_info *info)
{
    memset(block->ustar.name, 0, sizeof block->ustar.name);
    memset(block->ustar.prefix, 0, (size_t)active_properties.pr_maxprefix);
    info->f_flags &= ~FI_NAME_SPLIT;
    mark_name_long(info, 0);
    size_t n = info->f_namelen < (uint32_t)active_properties.pr_maxsname
                   ? info->f_namelen
                   : (size_t)active_properties.pr_maxsname;
    memcpy(block->ustar.name, info->f_name, n);
}

namespace {

void pay_long_name_bill(const long_name_bill &bill)
{
    if (bill.said)
        error_code(-1, "Long name too long (%lld) ignored.\n", (long long)bill.size);
    if (bill.counted == NAME_TOO_LONG)
        count_problem(EC_NAMETOOLONG);
    else if (bill.counted != NAME_TAKEN)
        count_damage();  // an empty or unreadable member is damage, whoever named the file
}

// A long-name member that cannot be taken (why, length: as refuse_name;
// said: its size is said as too long). Unless an extended header named the
// member, the name in its header is not its name: the member is refused
// with it, and the refusal counts it. A long link name too long or empty
// costs only a link, so its message and count wait until the member's type
// is known; an unreadable size is damage whatever follows.
void long_name_not_taken(int kind, bool named, name_refusal why, int64_t length, bool said, int64_t size)
{
    bool links_only = kind == NAME_KIND_LINK && why != NAME_BAD_SIZE;
    long_name_bill bill = {said, size, named ? why : NAME_TAKEN};
    if (!named)
        refuse_name(kind, why, length, links_only);
    if (links_only)
        refused_names.long_link = bill;
    else
        pay_long_name_bill(bill);
}

}  // namespace

void settle_long_link(bool link)
{
    if (link)
        pay_long_name_bill(refused_names.long_link);
    refused_names.long_link = long_name_bill{};
}

int read_long_name_member(tar_header_block *block, file_info *info)
{
    int64_t signed_size = 0;
    bool good = read_size_field(block->ustar.size, sizeof block->ustar.size, "size", &signed_size);
    uint64_t size = (uint64_t)signed_size;
    bool link = block->ustar.typeflag == 'K';
    int kind = link ? NAME_KIND_LINK : NAME_KIND_PATH;
    bool named = (info->f_xflags & (link ? XFLAG_LINKPATH : XFLAG_PATH)) != 0;
    info->f_size = info->f_rsize = signed_size;
    // The name and its NUL must fit the name buffers; an empty member would
    // leave no name at all.
    if (!good || size == 0 || size > NAME_BUFFER_BYTES) {
        // An empty or unreadable member is said as the damage it is, where
        // the member it names is refused.
        name_refusal why = !good ? NAME_BAD_SIZE : size == 0 ? NAME_EMPTY : NAME_TOO_LONG;
        int64_t length = why == NAME_TOO_LONG ? (int64_t)(size - 1) : why == NAME_EMPTY ? 0 : -1;
        long_name_not_taken(kind, named, why, length, named || why == NAME_TOO_LONG,
                            good ? (int64_t)size : -1);
        skip_member_data(info);
        return read_next_header(block);
    }
    if (named) {
        skip_member_data(info);  // an extended header named it already
        return read_next_header(block);
    }
    name_copy copy = {link ? info->f_lname : info->f_name, 0};
    if (read_member_data(info, copy_name_cb, &copy, 0, "moving long name") < 0)
        cannot_recover_exit(-1);
    // The name ends at its first NUL, as every writer and reader of the
    // layout has it; what follows is not looked at.
    size_t length = strnlen(copy.to, (size_t)copy.used);
    name_refusal why = length == 0 ? NAME_EMPTY : length > MAX_NAME_BYTES ? NAME_TOO_LONG : NAME_TAKEN;
    if (why == NAME_TAKEN)
        refuse_name(kind, why, (int64_t)length);
    else
        long_name_not_taken(kind, false, why, (int64_t)length, why == NAME_TOO_LONG, (int64_t)size);
    if (why != NAME_TAKEN)
        length = 0;
    copy.to[length] = '\0';
    if (link) {
        info->f_lnamelen = (uint32_t)length;
        info->f_flags |= FI_LONG_LINK;
    } else {
        info->f_namelen = (uint32_t)length;
        info->f_flags |= FI_LONG_NAME;
    }
    return read_next_header(block);
}

void write_long_name_members(file_info *info)
{
    const format_properties &p = active_properties;
    if ((info->f_flags & FI_LONG_NAME) || info->f_namelen > (uint32_t)p.pr_maxsname)
        write_long_name_member(info, info->f_name, (int64_t)info->f_namelen + 1, "././@LongName",
                               XFT_LONGNAME);
    if ((info->f_flags & FI_LONG_LINK) || info->f_lnamelen > (uint32_t)p.pr_maxslname)
        write_long_name_member(info, info->f_lname, (int64_t)info->f_lnamelen + 1, "././@LongLink",
                               XFT_LONGLINK);
}

void write_long_name_member(file_info *info, const char *text, int64_t size, const char *member_name,
                            uint32_t xftype)
{
    file_info member = {};
    tar_header_block own;
    tar_header_block *block = clear_header_block(&member, &own);
    strcpy(block->ustar.name, member_name);
    bool slash = xftype == XFT_LONGNAME && (info->f_flags & FI_ADD_SLASH);
    if (slash)
        size++;
    member.f_name = (char *)member_name;
    member.f_namelen = (uint32_t)strlen(member_name);
    member.f_mode = 0600;
    member.f_size = member.f_rsize = size;
    member.f_xftype = member.f_rxftype = xftype;
    fill_header_from_info(&member, block);
    write_header_with_checksum(block, &member);
    // The text, then "/" and NUL for a directory (or NUL alone); whole blocks
    // of zeros after.
    put_archive_bytes(text, size - (slash ? 2 : 1));
    put_archive_bytes(slash ? "/" : "", slash ? 2 : 1);
    pad_archive_record(BLOCK_SIZE);
}
