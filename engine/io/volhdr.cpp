// Volume headers and volume labels.
#include "engine/io/volhdr.h"

#include <unistd.h>

#include <cstring>

#include "engine/format/datetext.h"
#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/format/table.h"
#include "engine/format/xheader.h"
#include "engine/io/buffer.h"
#include "engine/io/longnames.h"
#include "engine/io/tohdr.h"
#include "engine/io/volinfo.h"
#include "engine/io/writehdr.h"
#include "engine/state/mem.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "engine/state/stats.h"
#include "support/diag.h"

void (*volume_label_written)(file_info *info);

namespace {

// Formats whose global extended header carries the volume records.
bool keeps_volume_records()
{
    return (active_properties.pr_flags & PF_VOLINFO_XHEADER) && active_properties.pr_xhdr_typeflag == 'x';
}

void add_text(const char *keyword, const char *value)
{
    xhdr_add_text(keyword, value, (int64_t)strlen(value), 0);
}

// The label member: the volume number travels in the access time.
void write_label_member(const char *label)
{
    file_info info = {};
    tar_header_block block = {};
    info.f_name = (char *)label;
    info.f_namelen = (uint32_t)strlen(label);
    char no_link[1] = "";
    info.f_lname = no_link;
    info.f_xftype = info.f_rxftype = XFT_VOLHEADER;
    info.f_filetype = xftype_class_table[XFT_VOLHEADER];
    info.f_mtime = run_timestamp.sec;
    info.f_mtime_nsec = (uint32_t)(run_timestamp.usec * 1000);
    info.f_atime = own_volinfo_ptr->vi_volno;
    info.f_xflags = XFLAG_NO_AUTO_TIMES;
    info.f_header = &block;
    if (info.f_namelen == 0 || !name_to_tcb(&info, &block))
        return;
    header_misfit misfit = {};
    if (!fill_header_from_info(&info, &block, &misfit)) {
        if (misfit.field != nullptr)
            report_header_misfit(&info, misfit);
        return;
    }
    write_member_header(&block, &info);
    if (volume_label_written)
        volume_label_written(&info);
}

bool header_with_good_sum(const char *at, char typeflag)
{
    const tar_header_block *b = (const tar_header_block *)at;
    return b->ustar.typeflag == typeflag && verify_header_checksum(b);
}

int64_t data_blocks(const char *at)
{
    uint64_t size = 0;
    parse_octal_64(((const tar_header_block *)at)->ustar.size, 12, &size);
    return size > (uint64_t)INT64_MAX / 2 ? INT64_MAX / 2 : (int64_t)((size + 511) / 512);
}

}  // namespace

void xhdr_add_release()
{
    if (!keeps_volume_records())
        return;
    add_text("KORVAN.release", version_string ? version_string : "");
    global_header_pending = 1;
}

void xhdr_add_archtype()
{
    if (!keeps_volume_records())
        return;
    header_type type = opt_forced_header_type < 0 ? -opt_forced_header_type : opt_forced_header_type;
    add_text("KORVAN.archtype", header_type_name(type));
    global_header_pending = 1;
}

void write_volhdr_records(const char *label)
{
    if (!keeps_volume_records())
        return;
    volume_info &v = *own_volinfo_ptr;
    v.vi_label = label;
    if (v.vi_dumplevel >= 0) {
        char host[1024] = "";
        gethostname(host, sizeof host - 1);
        v.vi_hostname = strdup_or_exit(host);
    }
    if (v.vi_label)
        add_text("KORVAN.volhdr.label", v.vi_label);
    if (v.vi_hostname)
        add_text("KORVAN.volhdr.hostname", v.vi_hostname);
    if (v.vi_filesys)
        add_text("KORVAN.volhdr.filesys", v.vi_filesys);
    if (v.vi_device)
        add_text("KORVAN.volhdr.device", v.vi_device);
    if (v.vi_dumptype > 0)
        add_text("KORVAN.volhdr.dumptype", dump_type_name(v.vi_dumptype));
    if (v.vi_dumplevel >= 0)
        xhdr_add_signed("KORVAN.volhdr.dumplevel", v.vi_dumplevel);
    if (v.vi_reflevel >= 0)
        xhdr_add_signed("KORVAN.volhdr.reflevel", v.vi_reflevel);
    xhdr_add_timespec("KORVAN.volhdr.dumpdate", v.vi_dumpdate, (uint32_t)(v.vi_dumpdate_usec * 1000));
    if (v.vi_refdate != 0)
        xhdr_add_timespec("KORVAN.volhdr.refdate", v.vi_refdate, (uint32_t)(v.vi_refdate_usec * 1000));
    if (v.vi_volno > 0)
        xhdr_add_signed("KORVAN.volhdr.volno", v.vi_volno);
    if (v.vi_blockoff != 0)
        xhdr_add_signed("KORVAN.volhdr.blockoff", v.vi_blockoff);
    if (v.vi_blocksize > 0)
        xhdr_add_signed("KORVAN.volhdr.blocksize", v.vi_blocksize);
    // The global header and its own header block fit in one record.
    if ((int64_t)xhdr_buf_length() + 1024 > (int64_t)v.vi_blocksize * 512) {
        error_code(-1, "Panic: Tape record size too small.\n");
        fatal_code(-1, "Panic: Shorten label or increase tape block size.\n");
    }
    global_header_pending = 1;
}

void write_volume_label(const char *label, bool with_member)
{
    if ((opt_multi_volume || opt_tape_size != 0) && label == nullptr)
        label = "<none>";
    write_volhdr_records(label);
    if ((active_properties.pr_flags & PF_VOLUME_LABEL) && label != nullptr && with_member)
        write_label_member(label);
}

void write_multivol_member(int64_t full_size, int64_t done)
{
    file_info info = {};
    tar_header_block own;
    tar_header_block *block = (tar_header_block *)reserve_write_space(TAR_BLOCK_SIZE);
    if (block != nullptr)
        info.f_flags |= FI_HEADER_IN_BUFFER;
    else
        block = &own;
    memset(block, 0, sizeof *block);
    static char name[] = "././@MultHeader";
    static char no_link[] = "";
    strcpy(block->ustar.name, name);
    info.f_name = name;
    info.f_namelen = (uint32_t)strlen(name);
    info.f_lname = no_link;
    info.f_mode = 0600;
    info.f_size = full_size;
    info.f_rsize = full_size - done;
    info.f_contoffset = done;
    info.f_xftype = info.f_rxftype = XFT_MULTIVOL_CONTINUATION;
    info.f_xflags = XFLAG_NO_AUTO_TIMES | XFLAG_OFFSET | XFLAG_REALSIZE;
    info.f_header = block;
    if (!fill_header_from_info(&info, block))
        return;
    int dump = opt_dump_mode;
    opt_dump_mode = 0;
    write_member_header(block, &info);
    opt_dump_mode = dump;
}

void write_volume_headers()
{
    struct archive_stats &s = archive_stats;
    int64_t saved[4] = {s.file_size, s.file_written, s.record_file_size, s.record_file_written};
    xhdr_buf_save();
    volume_info &v = *own_volinfo_ptr;
    v.vi_blockoff = (int64_t)s.nblocks * s.total_blocks + s.total_parts / 512;
    xhdr_add_release();
    xhdr_add_archtype();
    if (s.record_file_written < s.record_file_size) {
        write_volume_label(v.vi_label, false);
        write_multivol_member(s.record_file_size, s.record_file_written);
    } else {
        write_volume_label(v.vi_label, true);
    }
    xhdr_buf_restore();
    s.file_size = saved[0];
    s.file_written = saved[1];
    s.record_file_size = saved[2];
    s.record_file_written = saved[3];
}

bool volume_label_matches(const file_info *info, const char *wanted)
{
    print_stderr("Volhdr: %s\n", info->f_name);
    return wanted == nullptr || strcmp(info->f_name, wanted) == 0;
}

bool check_new_volume(const char *block, int64_t available, int expected, int *skip)
{
    *skip = 0;
    if (available < TAR_BLOCK_SIZE)
        return true;
    if (header_with_good_sum(block, 'g'))
        return check_volume_header(block, available, expected, skip);
    if (header_with_good_sum(block, 'V')) {
        *skip = 1;
        int64_t a = hdrtype < 0 ? -(int64_t)hdrtype : hdrtype;
        if (available >= 2 * TAR_BLOCK_SIZE && header_with_good_sum(block + TAR_BLOCK_SIZE, 'M') &&
            a == HT_GNU)
            *skip += 1;
    }
    return true;
}

bool check_volume_header(const char *block, int64_t available, int expected, int *skip)
{
    *skip = 0;
    uint64_t size = 0;
    parse_octal_64(((const tar_header_block *)block)->ustar.size, 12, &size);
    int64_t room = available - TAR_BLOCK_SIZE - 1;
    int64_t n = room < 0 ? 0 : (size < (uint64_t)room ? (int64_t)size : room);
    clear_volume_info();
    static char name[1040], lname[1040];
    file_info info = {};
    info.f_name = name;
    info.f_lname = lname;
    // The records are parsed in place; the byte after them is put back.
    char *start = (char *)block + TAR_BLOCK_SIZE;
    char kept = start[n];
    start[n] = '\0';
    parse_xhdr_records(&info, start, start + n);
    start[n] = kept;
    const volume_info &r = *read_volinfo_ptr;
    const volume_info &own = *own_volinfo_ptr;
    print_volume_info(&r);
    if (!(r.vi_flags & VI_VOLNO))
        return true;
    if (r.vi_dumpdate != own.vi_dumpdate || r.vi_dumpdate_usec != own.vi_dumpdate_usec) {
        error_code(-1, "Dump date %s does not match expected", date_text(r.vi_dumpdate));
        print_stderr(" %s\n", date_text(own.vi_dumpdate));
        return false;
    }
    if (r.vi_volno != expected) {
        error_code(-1, "Volume number %d does not match expected %d\n", r.vi_volno, expected);
        return false;
    }
    const struct archive_stats &s = archive_stats;
    int64_t offset = (s.blocksize * s.total_blocks + s.total_parts) / 512 + own.vi_blockoff;
    if (r.vi_blockoff != 0 && r.vi_blockoff != offset)
        fatal_code(-1, "Volume offset %lld does not match expected %lld\n", (long long)r.vi_blockoff,
                   (long long)offset);
    int64_t blocks = 1 + ((int64_t)size + 511) / 512;
    int64_t at = blocks * TAR_BLOCK_SIZE;
    if (at + TAR_BLOCK_SIZE <= available && header_with_good_sum(block + at, 'x')) {
        int64_t more = 1 + data_blocks(block + at);
        blocks += more;
        at += more * TAR_BLOCK_SIZE;
    }
    if (at >= 0 && at + TAR_BLOCK_SIZE <= available &&
        (header_with_good_sum(block + at, 'V') || header_with_good_sum(block + at, 'M')))
        blocks += 1;
    *skip = blocks > INT32_MAX ? INT32_MAX : (int)blocks;
    return true;
}
