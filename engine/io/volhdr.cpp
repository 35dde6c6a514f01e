// Volume headers and volume labels.
#include "engine/io/volhdr.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "engine/format/datetext.h"
#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/format/table.h"
#include "engine/format/xheader.h"
#include "engine/io/buffer.h"
#include "engine/io/listline.h"
#include "engine/io/longnames.h"
#include "engine/io/tohdr.h"
#include "engine/io/volinfo.h"
#include "engine/io/writehdr.h"
#include "engine/io/xheader.h"
#include "engine/state/mem.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "engine/state/stats.h"
#include "support/checked.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

// Bytes of a global or extended header's data looked at on a new volume; the
// rest of a larger one is skipped unseen.
constexpr int64_t GROUP_LOOK_LIMIT = 1 << 20;

// Formats whose global extended header carries the volume records.
bool keeps_volume_records()
{
    return (active_properties.pr_flags & PF_VOLINFO_XHEADER) && active_properties.pr_xhdr_typeflag == 'x';
}

void add_text(const char *keyword, const char *value)
{
    xhdr_add_text(keyword, value, (int64_t)strlen(value), 0);
}

// The host's name, asked once.
const char *host_name()
{
    static char host[1024];
    static bool asked;
    if (!asked) {
        gethostname(host, sizeof host - 1);
        asked = true;
    }
    return host;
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
    if (opt_block_number)
        tblocks();
    write_member_header(&block, &info);
    print_verbose_line(&info);
}

// ---- The headers at the start of an input volume ----

bool header_with_good_sum(const char *at, char typeflag)
{
    const tar_header_block *b = (const tar_header_block *)at;
    return b->ustar.typeflag == typeflag && verify_header_checksum(b);
}

// A header of the typeflag with a good checksum lies whole at offset at.
bool header_at(const char *block, int64_t available, int64_t at, char typeflag)
{
    return at >= 0 && at + TAR_BLOCK_SIZE <= available && header_with_good_sum(block + at, typeflag);
}

// The size field of a header; a bad or huge one reads as above any limit,
// kept to half the range so that the blocks stepped over still count in
// bytes.
int64_t member_size(const char *at)
{
    int64_t size = 0;
    bool good = parse_size_field(((const tar_header_block *)at)->ustar.size, 12, &size);
    return good && size <= INT64_MAX / 2 ? size : INT64_MAX / 2;
}

// parse_size_field gives only sizes that round up to whole blocks.
int64_t data_blocks(int64_t size) { return (size + TAR_BLOCK_SIZE - 1) / TAR_BLOCK_SIZE; }

// A continuation header at the start of a volume counts as a volume header in
// the multivolume formats and in GNU archives.
bool continuation_kept() { return (active_properties.pr_flags & PF_MULTIVOL) || gnu_layout(); }

// The volume headers found at the start of a volume.
struct volume_group {
    bool global;      // it begins with a global header
    int64_t x_at;     // extended header of the continuation member, -1 none
    int64_t cont_at;  // continuation member, -1 none
    int64_t blocks;   // blocks to step over
    int64_t need;     // bytes that must be seen to decide
};

// After a global header: its continuation member's extended header, then a
// label or continuation member. An extended header counts only when such a
// member follows it: otherwise it belongs to the first member of the volume.
void scan_after_global(const char *block, int64_t available, int64_t at, volume_group *g)
{
    g->need = at + TAR_BLOCK_SIZE;
    if (header_at(block, available, at, 'x')) {
        int64_t size = member_size(block + at);
        if (size > GROUP_LOOK_LIMIT)
            return;
        int64_t after = at + (1 + data_blocks(size)) * TAR_BLOCK_SIZE;
        g->need = after + TAR_BLOCK_SIZE;
        bool member = header_at(block, available, after, 'M');
        if (!member && !header_at(block, available, after, 'V'))
            return;
        g->x_at = at;
        g->cont_at = member ? after : -1;
        g->blocks = after / TAR_BLOCK_SIZE + 1;
        return;
    }
    if (header_at(block, available, at, 'M'))
        g->cont_at = at;
    else if (!header_at(block, available, at, 'V'))
        return;
    g->blocks++;
}

void scan_volume_group(const char *block, int64_t available, volume_group *g)
{
    *g = {false, -1, -1, 0, TAR_BLOCK_SIZE};
    if (available < TAR_BLOCK_SIZE)
        return;
    if (header_with_good_sum(block, 'g')) {
        g->global = true;
        int64_t size = member_size(block);
        g->blocks = 1 + data_blocks(size);
        if (size > GROUP_LOOK_LIMIT) {
            g->need = TAR_BLOCK_SIZE + GROUP_LOOK_LIMIT;
            return;
        }
        scan_after_global(block, available, g->blocks * TAR_BLOCK_SIZE, g);
        return;
    }
    int64_t at = 0;
    if (header_with_good_sum(block, 'V')) {
        g->blocks = 1;
        at = TAR_BLOCK_SIZE;
        g->need = 2 * TAR_BLOCK_SIZE;
    }
    if (continuation_kept() && header_at(block, available, at, 'M')) {
        g->cont_at = at;
        g->blocks++;
    }
}

// Where the continuation member says its file resumes: its extended header's
// offset record when there is one, else its header's offset field.
int64_t continuation_offset(const char *block, int64_t available, const volume_group &g)
{
    if (g.x_at >= 0) {
        int64_t len = member_size(block + g.x_at);
        int64_t from = g.x_at + TAR_BLOCK_SIZE, end;
        if (add_checked(from, len, &end) && end <= available) {
            std::string records(block + from, (size_t)len);
            static char name[NAME_BUFFER_BYTES], lname[NAME_BUFFER_BYTES];
            file_info info = {};
            info.f_name = name;
            info.f_lname = lname;
            xhdr_target to = member_xhdr_target(&info);
            parse_xhdr_records(&to, records.data(), records.data() + len);
            if (info.f_xflags & XFLAG_OFFSET)
                return info.f_contoffset;
        }
    }
    const tar_header_block *h = (const tar_header_block *)(block + g.cont_at);
    uint64_t offset = 0;
    if (gnu_layout())
        parse_octal_64(h->gnu.gnu_offset, sizeof h->gnu.gnu_offset, &offset);
    else
        parse_octal_64(h->vx.vesk_offset, sizeof h->vx.vesk_offset, &offset);
    return offset > (uint64_t)INT64_MAX ? -1 : (int64_t)offset;
}

// A continuation member must resume the cut member where reading stopped.
bool continuation_matches(const char *block, int64_t available, const volume_group &g, int64_t cut_done)
{
    if (g.cont_at < 0 || cut_done < 0)
        return true;
    int64_t offset = continuation_offset(block, available, g);
    if (offset == cut_done)
        return true;
    error_code(-1, "Continuation at byte %lld does not match expected %lld\n", (long long)offset,
               (long long)cut_done);
    return false;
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
    add_text("KORVAN.archtype", header_type_name(opt_forced_header_type));
    global_header_pending = 1;
}

void write_volhdr_records(const char *label)
{
    if (!keeps_volume_records())
        return;
    volume_info &v = *own_volinfo_ptr;
    v.vi_label = label;
    v.vi_flags = label ? v.vi_flags | VI_LABEL : v.vi_flags & ~VI_LABEL;
    // Only what is valid is written: an appended archive must not gain a
    // dump level, or a host name, that no run asked for.
    bool dump = (v.vi_flags & VI_DUMPLEVEL) && v.vi_dumplevel >= 0;
    if (dump) {
        v.vi_hostname = host_name();
        v.vi_flags |= VI_HOSTNAME;
    }
    if (v.vi_label)
        add_text("KORVAN.volhdr.label", v.vi_label);
    if (v.vi_hostname && (v.vi_flags & VI_HOSTNAME))
        add_text("KORVAN.volhdr.hostname", v.vi_hostname);
    if (v.vi_filesys && (v.vi_flags & VI_FILESYS))
        add_text("KORVAN.volhdr.filesys", v.vi_filesys);
    if (v.vi_device && (v.vi_flags & VI_DEVICE))
        add_text("KORVAN.volhdr.device", v.vi_device);
    if (v.vi_dumptype > 0)
        add_text("KORVAN.volhdr.dumptype", dump_type_name(v.vi_dumptype));
    if (dump)
        xhdr_add_signed("KORVAN.volhdr.dumplevel", v.vi_dumplevel);
    if ((v.vi_flags & VI_REFLEVEL) && v.vi_reflevel >= 0)
        xhdr_add_signed("KORVAN.volhdr.reflevel", v.vi_reflevel);
    if (v.vi_flags & VI_DUMPDATE)
        xhdr_add_timespec("KORVAN.volhdr.dumpdate", v.vi_dumpdate, (uint32_t)(v.vi_dumpdate_usec * 1000));
    if ((v.vi_flags & VI_REFDATE) && v.vi_refdate != 0)
        xhdr_add_timespec("KORVAN.volhdr.refdate", v.vi_refdate, (uint32_t)(v.vi_refdate_usec * 1000));
    if ((v.vi_flags & VI_VOLNO) && v.vi_volno > 0)
        xhdr_add_signed("KORVAN.volhdr.volno", v.vi_volno);
    if ((v.vi_flags & VI_BLOCKOFF) && v.vi_blockoff != 0)
        xhdr_add_signed("KORVAN.volhdr.blockoff", v.vi_blockoff);
    if ((v.vi_flags & VI_BLOCKSIZE) && v.vi_blocksize > 0)
        xhdr_add_signed("KORVAN.volhdr.blocksize", v.vi_blocksize);
    // The global header and its own header block fit in one record.
    if ((int64_t)xhdr_buf_length() + 1024 > (int64_t)v.vi_blocksize * TAR_BLOCK_SIZE) {
        error_code(-1, "Panic: Tape record size too small.\n");
        fatal_code(-1, "Panic: Shorten label or increase tape block size.\n");
    }
    global_header_pending = 1;
}

void refuse_layout_without_room(const char *label, header_type type)
{
    if (opt_multi_volume && !(active_properties.pr_flags & PF_MULTIVOL))
        fatal_code(-1, "Multi volume archives are not supported with %s format.\n", header_type_name(type));
    if (label == nullptr || label[0] == '\0')
        return;
    if (!(active_properties.pr_flags & PF_VOLUME_LABEL) && !keeps_volume_records())
        fatal_code(-1, "Volume labels are not supported with %s format.\n", header_type_name(type));
}

void write_volume_label(const char *label, bool with_member)
{
    if (label != nullptr && label[0] == '\0')
        label = nullptr;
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
    tar_header_block *block = clear_header_block(&info, &own);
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
    info.f_xflags = XFLAG_NO_AUTO_TIMES | XFLAG_REALSIZE;
    if (!fill_header_from_info(&info, block))
        return;
    // The offset also goes into the header's own field, so that formats
    // without extended headers keep it; the extended header repeats it.
    info.f_xflags |= XFLAG_OFFSET;
    write_member_header_as(block, &info, false);
}

void write_volume_headers(char *, int64_t, int)
{
    struct archive_stats &s = archive_stats;
    member_counts counts = keep_member_counts();
    xhdr_buf_save();
    volume_info &v = *own_volinfo_ptr;
    v.vi_blockoff = (int64_t)s.nblocks * s.total_blocks + s.total_parts / TAR_BLOCK_SIZE;
    xhdr_add_release();
    xhdr_add_archtype();
    if (s.record_file_written < s.record_file_size) {
        write_volume_label(v.vi_label, false);
        write_multivol_member(s.record_file_size, s.record_file_written);
    } else {
        write_volume_label(v.vi_label, true);
    }
    // A volume whose label member is left out still writes its records.
    write_pending_volume_records();
    xhdr_buf_restore();
    restore_member_counts(counts);
}

void write_pending_volume_records()
{
    if (!global_header_pending || opt_no_xheader)
        return;
    write_xhdr_member('g');
    global_header_pending = 0;
}

bool volume_label_matches(const file_info *info, const char *wanted)
{
    print_stderr("Volhdr: %s\n", shown(info->f_name));
    return wanted == nullptr || wanted[0] == '\0' || strcmp(info->f_name, wanted) == 0;
}

int64_t volume_group_bytes(const char *block, int64_t available)
{
    volume_group g;
    scan_volume_group(block, available, &g);
    return g.need;
}

bool check_new_volume(const char *block, int64_t available, int expected, int64_t cut_done, int64_t *skip)
{
    *skip = 0;
    volume_group g;
    scan_volume_group(block, available, &g);
    if (g.global)
        return check_volume_header(block, available, expected, cut_done, skip);
    if (!continuation_matches(block, available, g, cut_done))
        return false;
    *skip = g.blocks;
    return true;
}

bool check_volume_header(const char *block, int64_t available, int expected, int64_t cut_done, int64_t *skip)
{
    *skip = 0;
    volume_group g;
    scan_volume_group(block, available, &g);
    // The records are parsed from a copy of the data that is there.
    int64_t look = member_size(block);
    int64_t room = available - TAR_BLOCK_SIZE;
    look = look < room ? look : room;
    look = look < GROUP_LOOK_LIMIT ? look : GROUP_LOOK_LIMIT;
    std::string records(block + TAR_BLOCK_SIZE, look > 0 ? (size_t)look : 0);
    clear_volume_info();
    static char name[NAME_BUFFER_BYTES], lname[NAME_BUFFER_BYTES];
    file_info info = {};
    info.f_name = name;
    info.f_lname = lname;
    xhdr_target to = member_xhdr_target(&info);
    parse_xhdr_records(&to, records.data(), records.data() + records.size());
    const volume_info &r = *read_volinfo_ptr;
    const volume_info &own = *own_volinfo_ptr;
    print_volume_info(&r);
    if (r.vi_flags & VI_VOLNO) {
        if ((r.vi_flags & VI_DUMPDATE) && (own.vi_flags & VI_DUMPDATE) &&
            (r.vi_dumpdate != own.vi_dumpdate || r.vi_dumpdate_usec != own.vi_dumpdate_usec)) {
            error_code(-1, "Dump date %s does not match expected", date_text(r.vi_dumpdate));
            print_stderr(" %s\n", date_text(own.vi_dumpdate));
            return false;
        }
        if (r.vi_volno != expected) {
            error_code(-1, "Volume number %d does not match expected %d\n", r.vi_volno, expected);
            return false;
        }
        const struct archive_stats &s = archive_stats;
        int64_t offset = (s.blocksize * s.total_blocks + s.total_parts) / TAR_BLOCK_SIZE + own.vi_blockoff;
        if ((r.vi_flags & VI_BLOCKOFF) && r.vi_blockoff != 0 && r.vi_blockoff != offset)
            fatal_code(-1, "Volume offset %lld does not match expected %lld\n", (long long)r.vi_blockoff,
                       (long long)offset);
    }
    if (!continuation_matches(block, available, g, cut_done))
        return false;
    // A global header without a volume number is stepped over as well.
    *skip = g.blocks;
    return true;
}
