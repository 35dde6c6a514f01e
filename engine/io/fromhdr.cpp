// A tar header, with its preparing members, turned into the member's record.
#include "engine/io/fromhdr.h"

#include <cstring>

#include "engine/format/device.h"
#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/format/table.h"
#include "engine/fs/names.h"
#include "engine/io/buffer.h"
#include "engine/io/cpioio.h"
#include "engine/io/longnames.h"
#include "engine/io/mdata.h"
#include "engine/io/readhdr.h"
#include "engine/io/xheader.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"

namespace {

int warned_mode_nul, warned_name_nul, warned_mode_bits, warned_minor_numbers;

template <size_t N>
uint32_t octal32(const char (&field)[N])
{
    uint32_t v = 0;
    parse_octal(field, (int)N, &v);
    return v;
}

template <size_t N>
uint64_t octal64(const char (&field)[N])
{
    uint64_t v = 0;
    parse_octal_64(field, (int)N, &v);
    return v;
}

// A numeric field whose value cannot be read is damage: said with the
// header's block, counted, and read as 0.
int64_t bad_field(const char *what)
{
    error_code(-1, "Bad %s field in header at: %lld, read as 0.\n", what, (long long)current_header_block());
    count_damage();
    return 0;
}

template <size_t N>
int64_t size_field(const char (&field)[N], const char *what)
{
    int64_t v = 0;
    return parse_size_field(field, (int)N, &v) ? v : bad_field(what);
}

template <size_t N>
int64_t time_field(const char (&field)[N], const char *what)
{
    int64_t v = 0;
    return parse_time_field(field, (int)N, &v) ? v : bad_field(what);
}

void set_type_from_xftype(file_info *info, uint32_t xft)
{
    info->f_xftype = xft;
    info->f_filetype = xftype_class_table[xft];
    info->f_type = xftype_to_modetype_table[xft];
}

// The owner by name, when the header (or an extended header) gave one.
void take_owner_names(file_info *info, char *uname, uint32_t ulen, char *gname, uint32_t glen)
{
    if (!(info->f_xflags & XFLAG_UNAME) && uname[0] != '\0') {
        info->f_uname = uname;
        info->f_umaxlen = ulen;
    }
    if (info->f_uname != nullptr && !opt_numeric) {
        uint64_t id;
        if (name_to_uid(info->f_uname, strnlen(info->f_uname, info->f_umaxlen), &id))
            info->f_uid = id;
    }
    if (!(info->f_xflags & XFLAG_GNAME) && gname[0] != '\0') {
        info->f_gname = gname;
        info->f_gmaxlen = glen;
    }
    if (info->f_gname != nullptr && !opt_numeric) {
        uint64_t id;
        if (name_to_gid(info->f_gname, strnlen(info->f_gname, info->f_gmaxlen), &id))
            info->f_gid = id;
    }
}

void fill_info_tar(tar_header_block *block, file_info *info)
{
    char typeflag = block->tar.typeflag;
    size_t len = strnlen(block->tar.name, sizeof block->tar.name);
    if (len > 0 && block->tar.name[len - 1] == '/') {
        typeflag = '5';
        info->f_rsize = 0;
    }
    set_type_from_xftype(info, typeflag_to_xftype(typeflag));
    info->f_filetype = typeflag == '2' ? FTYPE_SYMLINK : typeflag == '5' ? FTYPE_DIR : FTYPE_FILE;
    info->f_rdev = 0;
    info->f_rdevmaj = info->f_rdevmin = 0;
    info->f_atime = info->f_ctime = info->f_mtime;
    info->f_atime_nsec = info->f_ctime_nsec = 0;
    info->f_flags |= FI_NO_ATIME | FI_NO_CTIME;
}

// The real size and the continuation offset kept in the prefix area.
void take_vesk_extra(tar_header_block *block, file_info *info)
{
    bool continuation = info->f_xftype == XFT_MULTIVOL_CONTINUATION;
    if (info->f_xftype != XFT_SPARSE && !continuation)
        return;
    if (!(info->f_xflags & XFLAG_REALSIZE))
        info->f_size = size_field(block->vx.vesk_realsize, "realsize");
    if (continuation && !(info->f_xflags & XFLAG_OFFSET))
        info->f_contoffset = size_field(block->vx.vesk_offset, "offset");
}

void fill_info_vesk(tar_header_block *block, file_info *info)
{
    vesk_header &h = block->vesk;
    if ((signed char)h.vesk_version <= '0') {
        fill_info_tar(block, info);
        return;
    }
    info->f_filetype = (int)octal32(h.vesk_filetype);
    info->f_type = octal32(h.vesk_type);
    if ((signed char)h.typeflag <= '0')
        info->f_xftype = modetype_to_xftype_table[(info->f_type & 0xF000) >> 12];
    else
        info->f_xftype = typeflag_to_xftype(h.typeflag);
    uint64_t rdev = octal64(h.vesk_rdev);
    info->f_rdev = rdev;
    if (!((info->f_xflags & XFLAG_DEVMAJOR) && (info->f_xflags & XFLAG_DEVMINOR))) {
        int n = (signed char)h.vesk_minorbits - '@';
        if (n < 0)
            n = 8;
        if (n == 0 || n >= 32) {
            if (!warned_minor_numbers++)
                error_code(-1, "WARNING: The archiving system used non contiguous minor numbers, cannot "
                               "extract devices correctly.\n");
            info->f_rdevmaj = (uint32_t)(rdev >> 8 & 0xFF);
            info->f_rdevmin = (uint32_t)(rdev & 0xFF);
        } else {
            info->f_rdevmaj = (uint32_t)(rdev >> n);
            info->f_rdevmin = (uint32_t)(rdev & minor_mask_table[n]);
            info->f_rdev = host_device(info->f_rdevmaj, info->f_rdevmin);
        }
    }
    if (!(info->f_xflags & XFLAG_ATIME)) {
        info->f_atime = time_field(h.vesk_atime, "atime");
        info->f_atime_nsec = 0;
    }
    if (!(info->f_xflags & XFLAG_CTIME)) {
        info->f_ctime = time_field(h.vesk_ctime, "ctime");
        info->f_ctime_nsec = 0;
    }
    take_owner_names(info, h.vesk_uname, sizeof h.vesk_uname, h.vesk_gname, sizeof h.vesk_gname);
    take_vesk_extra(block, info);
}

void fill_info_ustar(tar_header_block *block, file_info *info)
{
    ustar_header &h = block->ustar;
    set_type_from_xftype(info, typeflag_to_xftype(h.typeflag));
    take_owner_names(info, h.uname, sizeof h.uname, h.gname, sizeof h.gname);
    if (!(info->f_xflags & XFLAG_DEVMAJOR))
        info->f_rdevmaj = octal32(h.devmajor);
    if (!(info->f_xflags & XFLAG_DEVMINOR)) {
        // Read within the field: eight digits never run into the prefix.
        if ((unsigned char)h.devminor[0] & 0x80) {
            uint32_t v = 0;
            parse_base256(h.devminor, 7, &v);
            info->f_rdevmin = v;
        } else {
            info->f_rdevmin = octal32(h.devminor);
        }
    }
    info->f_rdev = host_device(info->f_rdevmaj, info->f_rdevmin);
    if (!(info->f_xflags & XFLAG_ATIME)) {
        info->f_atime = info->f_mtime;
        info->f_atime_nsec = 0;
        info->f_flags |= FI_NO_ATIME;
    }
    if (!(info->f_xflags & XFLAG_CTIME)) {
        info->f_ctime = info->f_mtime;
        info->f_ctime_nsec = 0;
        info->f_flags |= FI_NO_CTIME;
    }
}

void fill_info_xvesk(tar_header_block *block, file_info *info)
{
    fill_info_ustar(block, info);
    info->f_flags &= ~(FI_NO_ATIME | FI_NO_CTIME);
    if (!(info->f_xflags & XFLAG_ATIME))
        info->f_atime = time_field(block->xvesk.xvesk_atime, "atime");
    if (!(info->f_xflags & XFLAG_CTIME))
        info->f_ctime = time_field(block->xvesk.xvesk_ctime, "ctime");
    take_vesk_extra(block, info);
}

void fill_info_gnu(tar_header_block *block, file_info *info)
{
    gnu_header &h = block->gnu;
    fill_info_ustar(block, info);
    // The two times are optional here: an empty field leaves the mark of
    // fill_info_ustar.
    if (!(info->f_xflags & XFLAG_ATIME) && h.gnu_atime[0] != '\0') {
        info->f_atime = time_field(h.gnu_atime, "atime");
        info->f_flags &= ~FI_NO_ATIME;
    }
    if (!(info->f_xflags & XFLAG_CTIME) && h.gnu_ctime[0] != '\0') {
        info->f_ctime = time_field(h.gnu_ctime, "ctime");
        info->f_flags &= ~FI_NO_CTIME;
    }
    if (info->f_xftype == XFT_SPARSE)
        info->f_size = size_field(h.gnu_realsize, "realsize");
    else if (info->f_xftype == XFT_MULTIVOL_CONTINUATION)
        info->f_contoffset = size_field(h.gnu_offset, "offset");
}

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

// The header warnings and the mode, uid, gid, size and time fields;
// extended: the member came with an extended header of its own.
void read_common_fields(tar_header_block *block, file_info *info, bool extended)
{
    ustar_header &h = block->ustar;
    unsigned char typeflag = (unsigned char)h.typeflag;
    if (!(active_properties.pr_typeflag_class[typeflag] & TFC_VALID)) {
        char shown[2] = {(char)typeflag, '\0'};
        error_code(-1, "WARNING: Archive contains unknown typeflag '%N' (0x%02X).\n", shown, typeflag);
    }
    if (h.mode[0] == '\0') {
        if (h.name[99] != '\0') {
            if (!opt_no_warnings && !warned_name_nul++)
                error_code(
                    -1, "WARNING: Archive violates POSIX 1003.1 (100 char filename is null terminated).\n");
        } else if (!opt_no_warnings && !warned_mode_nul++) {
            error_code(-1, "WARNING: Archive violates POSIX 1003.1 (mode field starts with null byte).\n");
        }
        h.mode[0] = ' ';
    }
    info->f_mode = octal32(h.mode);
    if (info->f_mode & ~07777u) {
        if (absolute_header_type(hdrtype) == HT_USTAR && !opt_no_warnings && !opt_mode_type_bits &&
            !warned_mode_bits++)
            error_code(-1, "WARNING: Archive violates POSIX 1003.1 (too many bits in mode field).\n");
        info->f_mode &= 07777;
    }
    if (!(info->f_xflags & XFLAG_UID))
        info->f_uid = octal64(h.uid);
    if (!(info->f_xflags & XFLAG_GID))
        info->f_gid = octal64(h.gid);
    if (!(info->f_xflags & XFLAG_SIZE)) {
        info->f_rsize = size_field(h.size, "size");
        // A full size from the extended header (sparse and continuation
        // members) stays; the size field holds only the member's data.
        if (!(info->f_xflags & XFLAG_REALSIZE))
            info->f_size = info->f_rsize;
    }
    // Data that follows a member is stepped over whatever its type; a hard
    // link in an archive with extended headers may carry its file's data,
    // where older formats wrote the file's size without any.
    bool link_data = typeflag == '1' && extended;
    if (strchr("13456I", typeflag) != nullptr && typeflag != 0 && !link_data)
        info->f_rsize = 0;
    if (!(info->f_xflags & XFLAG_MTIME)) {
        info->f_mtime = time_field(h.mtime, "mtime");
        info->f_mtime_nsec = 0;
    }
    info->f_typeflag = (char)typeflag;
}

void read_layout(tar_header_block *block, file_info *info)
{
    switch (absolute_header_type(hdrtype)) {
    case HT_VESK: fill_info_vesk(block, info); break;
    case HT_GNU: fill_info_gnu(block, info); break;
    case HT_USTAR:
    case HT_PAX:
    case HT_SUN: fill_info_ustar(block, info); break;
    case HT_XVESK:
    case HT_XUSTAR:
    case HT_EXUSTAR: fill_info_xvesk(block, info); break;
    default: fill_info_tar(block, info); break;
    }
}

}  // namespace

uint32_t typeflag_to_xftype(char typeflag)
{
    static const uint32_t digits[8] = {XFT_REGULAR,       XFT_HARDLINK,  XFT_SYMLINK, XFT_CHAR_SPECIAL,
                                       XFT_BLOCK_SPECIAL, XFT_DIRECTORY, XFT_FIFO,    XFT_CONTIGUOUS};
    if (typeflag >= '0' && typeflag <= '7')
        return digits[typeflag - '0'];
    if (typeflag >= 'A' && typeflag <= 'Z' &&
        (active_properties.pr_flags & (PF_OWN_LOCAL_TYPES | PF_GNU_LOCAL_TYPES))) {
        switch (typeflag) {
        case 'D': return XFT_DUMPDIR;
        case 'I': return XFT_META;
        case 'K': return XFT_LONGLINK;
        case 'L': return XFT_LONGNAME;
        case 'M': return XFT_MULTIVOL_CONTINUATION;
        case 'N': return XFT_NAMES;
        case 'S': return XFT_SPARSE;
        case 'V': return XFT_VOLHEADER;
        default: return XFT_UNALLOCATED;
        }
    }
    return XFT_REGULAR;
}

namespace {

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
    read_common_fields(block, info, extended);
    read_layout(block, info);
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
    return result;
}

// The kind of name the member lost, or -1 when it has its names.
int refused_name_kind(const file_info *info)
{
    if (info->f_flags & FI_NAMES_COPIED)
        return -1;
    for (int kind = 0; kind < NAME_KINDS; kind++)
        if (refused_names.cause[kind] != NAME_TAKEN)
            return kind;
    return -1;
}

// A member whose name (or link name) could not be taken is damaged: said,
// counted, and its data passed over; under the name in its header it would
// be another file. first_block: where its first header starts.
void step_over_damaged_member(tar_header_block *block, file_info *info, int kind, int64_t first_block)
{
    const char *what = kind == NAME_KIND_LINK ? "link name" : "name";
    long long length = (long long)refused_names.length[kind];
    switch (refused_names.cause[kind]) {
    case NAME_TOO_LONG:
        error_code(-1, "Damaged member at block %lld: its %s is %lld bytes long, more than %d; skipped.\n",
                   (long long)first_block, what, length, (int)XHDR_NAME_LIMIT);
        break;
    case NAME_HOLDS_NUL:
        error_code(-1, "Damaged member at block %lld: its %s holds a NUL byte; skipped.\n",
                   (long long)first_block, what);
        break;
    case NAME_EMPTY:
        error_code(-1, "Damaged member at block %lld: its %s is empty; skipped.\n", (long long)first_block,
                   what);
        break;
    default:
        error_code(-1, "Damaged member at block %lld: the size of its %s cannot be read; skipped.\n",
                   (long long)first_block, what);
        break;
    }
    count_problem(EC_NAMETOOLONG);
    // The data walk reads sparse extension blocks through the header.
    tar_header_block *own = info->f_header;
    info->f_header = block;
    skip_member_data(info);
    info->f_header = own;
}

}  // namespace

int fill_info_from_header(tar_header_block *block, file_info *info)
{
    if (active_properties.pr_flags & PF_CPIO) {
        reset_info(info);
        return fill_info_from_cpio(block, info);
    }
    for (;;) {
        // The first header of the member has just been read.
        int64_t start = archive_read_position();
        int result = fill_member_info(block, info);
        int kind = refused_name_kind(info);
        if (result != 0 || kind < 0)
            return result;
        int64_t first_block = tblocks() - (archive_read_position() - start) / BLOCK_SIZE;
        step_over_damaged_member(block, info, kind, first_block < 0 ? 0 : first_block);
        // On with the next member, as the callers' loops would, from a
        // fresh record that keeps the caller's buffers.
        file_info fresh{};
        fresh.f_header = info->f_header;
        fresh.f_name = info->f_name;
        fresh.f_lname = info->f_lname;
        *info = fresh;
        settle_append_mark();
        mark_append_here();
        if (read_next_header(block) != 0)
            return -1;
        if (opt_block_number)
            tblocks();
    }
}
