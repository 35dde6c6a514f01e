// Extended-header members through the record buffer.
#include "engine/io/xheader.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/format/fileinfo.h"
#include "engine/format/flagtext.h"
#include "engine/format/props.h"
#include "engine/format/unicode.h"
#include "engine/format/xheader.h"
#include "engine/fs/names.h"
#include "engine/io/buffer.h"
#include "engine/io/hdrfield.h"
#include "engine/io/mdata.h"
#include "engine/io/readhdr.h"
#include "engine/io/tohdr.h"
#include "engine/io/volinfo.h"
#include "engine/state/mem.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

// Where the member's data goes: never past limit, whatever the archive holds.
struct xhdr_cursor {
    // Where the next piece of member data goes; it moves forward as pieces are copied.
    char *next;
    // Set by load_xhdr_data to the buffer start plus the announced size, so the byte after it is
    // kept for the closing NUL.
    char *limit;
};

// Copies only as much of the piece as fits before limit and gives that count; once the cursor
// reaches limit it gives 0 and copies nothing.
int64_t take_xhdr_piece(void *arg, const char *data, int64_t count)
{
    xhdr_cursor *c = static_cast<xhdr_cursor *>(arg);
    int64_t room = c->limit - c->next;
    int64_t n = count < room ? count : room;
    if (n <= 0)
        return 0;
    memcpy(c->next, data, (size_t)n);
    c->next += n;
    return n;
}

// The member's data into the record buffer (emptied first), NUL after it;
// returns the bytes moved.
size_t load_xhdr_data(file_info *member)
{
    size_t size = (size_t)member->f_rsize;
    xhdr_buf_len = 0;
    // One byte more than the data, for the NUL that closes it.
    xhdr_buf_reserve(size + 1);
    xhdr_cursor cursor = {xhdr_buf, xhdr_buf + size};
    if (read_member_data(member, take_xhdr_piece, &cursor, 0, "moving extended header") < 0)
        cannot_recover_exit(-1);
    // Can be less than size when the data ends early, so the NUL and the parse use the count
    // actually copied.
    size_t moved = (size_t)(cursor.next - xhdr_buf);
    xhdr_buf[moved] = '\0';
    return moved;
}

// The data of a member whose size is not believable is passed over.
void skip_damaged_xhdr(file_info *member, bool size_known, uint64_t size)
{
    long long at = (long long)current_header_block();
    count_damage();
    // With an unreadable size field there is no known length to pass over, so the data is not
    // skipped here.
    if (!size_known) {
        error_code(-1, "Damaged extended header '%s' at: %lld: bad size field.\n", shown(member->f_name), at);
        return;
    }
    error_code(
        -1, "Damaged extended header '%s' at: %lld: size %llu is above the limit of %llu bytes; skipped.\n",
        shown(member->f_name), at, (unsigned long long)size, (unsigned long long)XHDR_MAX_MEMBER_SIZE);
    // Only a known size reaches here: member's f_rsize holds the real size, so exactly that much
    // data is passed over.
    if (skip_member_data(member) < 0)
        cannot_recover_exit(-1);
}

// The records of the member; bad ones are said each, the header once with
// its place.
void parse_member_records(file_info *member, const xhdr_target *to, size_t moved)
{
    // Reset before the parse, which counts bad records into it; a nonzero count after the parse
    // means this member had bad records.
    xhdr_bad_records = 0;
    parse_xhdr_records(to, xhdr_buf, xhdr_buf + moved);
    if (xhdr_bad_records == 0)
        return;
    error_code(-1, "Damaged extended header '%s' at: %lld: bad records ignored.\n", shown(member->f_name),
               (long long)current_header_block());
    count_damage();
}

// The records in the buffer as the data of the member being written: whole
// records at a time, the last block filled with zeros.
void put_xhdr_data()
{
    begin_member_data((int64_t)xhdr_buf_len);
    put_archive_bytes(xhdr_buf, (int64_t)xhdr_buf_len);
    archive_stats.file_written += (int64_t)xhdr_buf_len;
    // Fills the rest of the last block with zeros, so the next header starts on a block boundary.
    pad_archive_record(BLOCK_SIZE);
}

}  // namespace

void init_global_info_buffers()
{
    xhdr_buf_alloc();
    init_global_info();
}

int read_xhdr_member(tar_header_block *block, file_info *info)
{
    bool global = block->tar.typeflag == 'g';
    xhdr_target to = global ? global_xhdr_target() : member_xhdr_target(info);
    // The extended header member as the data road sees it, named for messages.
    char name[sizeof block->tar.name + 1];
    memcpy(name, block->tar.name, sizeof block->tar.name);
    name[sizeof block->tar.name] = '\0';
    int64_t signed_size = 0;
    bool size_known = read_size_field(block->tar.size, sizeof block->tar.size, "size", &signed_size);
    uint64_t size = (uint64_t)signed_size;
    // Kept to find globals this header withdrew: bits set before and clear after, e.g. before
    // 0b110 and after 0b010 gives 0b100.
    uint32_t global_before = global_info.f_xflags;
    file_info member{};
    member.f_header = block;
    member.f_name = name;
    member.f_namelen = (uint32_t)strlen(name);
    member.f_xftype = member.f_rxftype = XFT_REGULAR;
    // Starts at 0 for an unknown or oversized size; a known oversized size is put back below so
    // the skip knows how much to pass over.
    member.f_size = member.f_rsize = (int64_t)(size_known && size <= XHDR_MAX_MEMBER_SIZE ? size : 0);
    if (!size_known || size > XHDR_MAX_MEMBER_SIZE) {
        if (size_known)
            member.f_size = member.f_rsize = signed_size;
        skip_damaged_xhdr(&member, size_known, size);
    } else {
        // Cleared before the records are read, so values from an earlier global header are not
        // kept.
        if (global)
            clear_volume_info();
        size_t moved = load_xhdr_data(&member);
        // With opt_no_xheader the data is still read (the archive moves past it) but its records
        // are not applied.
        if (!opt_no_xheader)
            parse_member_records(&member, &to, moved);
        if (global) {
            print_volume_info(read_volinfo_ptr);
            adopt_volume_info(read_volinfo_ptr);
        }
    }
    if (global) {
        finish_global_header();
        drop_withdrawn_globals(info, global_before & ~global_info.f_xflags);
        merge_global_info(info, &global_info);
    }
    return read_next_header(block);
}

void write_xhdr_member(char typeflag)
{
    // sizeof counts the NUL: the memcpy below copies it into the header's name, and f_namelen is
    // one less.
    static char pax_name[] = "././@PaxHeader";
    file_info xi{};
    tar_header_block own;
    tar_header_block *block = clear_header_block(&xi, &own);
    memcpy(block->tar.name, pax_name, sizeof pax_name);
    xi.f_name = pax_name;
    xi.f_namelen = sizeof pax_name - 1;
    xi.f_mode = 0600;
    xi.f_size = xi.f_rsize = (int64_t)xhdr_buf_len;
    xi.f_xftype = XFT_REGULAR;
    fill_header_from_info(&xi, block);
    // Set after fill_header_from_info, so the member type is the typeflag passed in.
    block->tar.typeflag = typeflag;
    write_header_with_checksum(block, &xi);
    put_xhdr_data();
    // Emptied so the next member's records start in an empty buffer.
    xhdr_buf_len = 0;
}

void build_xhdr_records(file_info *info, bool dump_records)
{
    if (opt_no_xheader)
        return;
    // Written before the member's own records, so the global header comes first in the archive.
    if (global_header_pending) {
        write_xhdr_member('g');
        global_header_pending = 0;
    }
    uint32_t mask = xhdr_member_mask(info);
    // A mask with nothing but XFLAG_NO_AUTO_TIMES needs no extended header, so no member is
    // written.
    if ((mask & ~XFLAG_NO_AUTO_TIMES) == 0)
        return;
    char uname[64], gname[64], fflags[256];
    xhdr_member_texts texts = {nullptr, nullptr, nullptr};
    if (mask & XFLAG_UNAME) {
        uid_to_name(uname, sizeof uname, info->f_uid);
        texts.uname = uname;
    }
    if (mask & XFLAG_GNAME) {
        gid_to_name(gname, sizeof gname, info->f_gid);
        texts.gname = gname;
    }
    if (mask & XFLAG_FFLAGS)
        texts.fflags = fflags_to_text(info, fflags);
    xhdr_add_member_records(info, mask, &texts, dump_records);
    // Written as a member of the active format's extended-header typeflag.
    write_xhdr_member(active_properties.pr_xhdr_typeflag);
}
