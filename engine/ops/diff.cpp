// Compare mode: archive members against the file system.
#include "engine/ops/diff.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/format/fileinfo.h"
#include "engine/format/header.h"
#include "engine/format/props.h"
#include "engine/fs/beneath.h"
#include "engine/fs/vesk_unix.h"
#include "engine/io/buffer.h"
#include "engine/io/fromhdr.h"
#include "engine/io/hole.h"
#include "engine/io/listline.h"
#include "engine/io/mdata.h"
#include "engine/io/medium.h"
#include "engine/io/readhdr.h"
#include "engine/io/tohdr.h"
#include "engine/ops/extpath.h"
#include "engine/ops/fetchdir.h"
#include "engine/ops/lhash.h"
#include "engine/ops/match.h"
#include "engine/ops/object.h"
#include "engine/state/checkerr.h"
#include "engine/state/diffbits.h"
#include "engine/state/mem.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "engine/state/stats.h"
#include "support/bytes.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/stream.h"

namespace {

// What the driver keeps for the whole run.
struct diff_state {
    tar_header_block block;  // the member's header
    char name[NAME_BUFFER_BYTES];
    char lname[NAME_BUFFER_BYTES];
    file_info info;
    tar_header_block disk_block;  // the header the disk object would get
    char disk_lname[NAME_BUFFER_BYTES];
    file_info disk;
    file_info target;  // a hard link's target on disk
};

diff_state state;
// The member's place beneath the current directory while it is compared
// (dir -1: none, the name is used as it stands).
fs_place *compared_place;
char *diff_buffer;  // one record, for the disk side of the data

// The archive is never written here, so this is standard output unless the
// archive itself is.
FILE *diff_stream() { return archive_stream == stdout ? stderr : stdout; }

bool both_special(const file_info *a, const file_info *b)
{
    return a->f_filetype == FTYPE_SPECIAL && b->f_filetype == FTYPE_SPECIAL;
}

bool is_device(const file_info *info)
{
    return info->f_xftype == XFT_CHAR_SPECIAL || info->f_xftype == XFT_BLOCK_SPECIAL;
}

// Owner names inside their widths; only when both sides know one.
bool names_differ(const char *a, uint32_t amax, const char *b, uint32_t bmax)
{
    if (a == nullptr || b == nullptr)
        return false;
    size_t alen = amax ? strnlen(a, amax) : strlen(a);
    size_t blen = bmax ? strnlen(b, bmax) : strlen(b);
    return alen != blen || memcmp(a, b, alen) != 0;
}

bool follows_links() { return opt_dereference || opt_follow_symlinks; }

// A name read through links stays below the current directory.
bool source_inside(const char *name, const char *member)
{
    int fd = open_source(name, member, O_PATH);
    if (fd >= 0)
        close(fd);
    return fd >= 0 || errno != EXDEV;
}

// Comparison reads and lists only what extraction would write: below the
// current directory. Refusals are reported in the security classes.
bool compare_allowed(const file_info *info, fs_place *place)
{
    bool shares = shares_directory(info);
    if (!shares)
        drop_kept_place();
    if (member_place(info->f_name, false, place, shares) == place_found::refused)
        return false;
    if (follows_links() && !source_inside(info->f_name, info->f_name))
        return false;
    if (info->f_xftype != XFT_HARDLINK || info->f_lname == nullptr)
        return true;
    fs_place source;
    bool allowed = link_source_place(info->f_lname, info->f_name, &source) != place_found::refused;
    release_place(&source);
    return allowed && (!follows_links() || source_inside(info->f_lname, info->f_name));
}

// In headers with link counts a count of 1 says nothing; a member without
// one is not compared in it.
void settle_link_counts(file_info *info, file_info *disk)
{
    if ((layout_flags() & LF_LINK_COUNTS) && info->f_nlink <= 1)
        info->f_nlink = 0;
    if (info->f_nlink == 0)
        disk->f_nlink = 0;
}

bool types_differ(const file_info *info, const file_info *disk)
{
    bool differ =
        info->f_filetype != disk->f_filetype || (both_special(info, disk) && info->f_type != disk->f_type);
    // Only some headers record what a hard link's file is.
    if (info->f_rxftype == XFT_HARDLINK && !(layout_flags() & LF_LINK_FILE_TYPE))
        differ = false;
    if (info->f_rxftype == XFT_META && disk->f_filetype == FTYPE_FILE)
        differ = false;
    if (differ && opt_debug)
        print_to_stream(diff_stream(), "%s: different filetype  %lo != %lo\n", shown(info->f_name),
                        (unsigned long)info->f_type, (unsigned long)disk->f_type);
    return differ;
}

bool hardlink_differs(const file_info *info, const file_info *disk)
{
    file_info &target = state.target;
    target = file_info{};
    if (!stat_to_info_plain(info->f_lname, &target)) {
        if (count_file_error(EC_STAT, info->f_lname))
            error_errno("Cannot stat '%s'.\n", shown(info->f_lname));
        target.f_ino = 0;
    }
    if (disk->f_ino == target.f_ino && disk->f_dev == target.f_dev)
        return false;
    if (opt_debug || opt_verbose)
        print_to_stream(diff_stream(), "%s: not linked to %s\n", shown(info->f_name), shown(info->f_lname));
    return true;
}

// The disk's link target is read also for the verbose listing.
bool symlink_differs(uint32_t mask, const file_info *info, file_info *disk)
{
    if (!(mask & DIFF_SYMLINK) && !opt_verbose)
        return false;
    if (disk->f_filetype != FTYPE_SYMLINK)
        return false;
    const fs_place *at = compared_place;
    bool placed = at != nullptr && at->dir != -1;
    if (!read_symlink_target(placed ? at->dir : AT_FDCWD, placed ? at->leaf : info->f_name, info->f_name,
                             disk, &state.disk_block))
        return false;
    return (mask & DIFF_SYMLINK) && info->f_filetype == FTYPE_SYMLINK &&
           strcmp(info->f_lname, disk->f_lname) != 0;
}

// The disk file of a regular member, opened at most once for the hole test
// and the data comparison; error: why it could not be opened.
struct disk_file {
    int fd;
    int error;
    bool tried;
};

int open_disk_file(const char *name);

int disk_fd(disk_file *f, const char *name)
{
    if (!f->tried) {
        f->tried = true;
        f->fd = open_disk_file(name);
        f->error = f->fd < 0 ? errno : 0;
    }
    errno = f->error;
    return f->fd;
}

// On this host a file is sparse when it has a hole before its end; the file
// is left at its start for the data comparison. Only a file with fewer blocks
// than its size needs is asked: the others have none.
bool has_hole(int fd, const file_info *disk)
{
    int64_t size = disk->f_size;
    if (size <= 0 || !(disk->f_flags & FI_FEW_BLOCKS))
        return false;
    off_t at = lseek(fd, 0, SEEK_HOLE);
    if (at > 0)
        (void)lseek(fd, 0, SEEK_SET);
    return at >= 0 && at < size;
}

// Only a sparse member against a file without holes differs: creation stores
// a file with holes whole unless asked, so a plain member says nothing of
// the file's holes. The file is asked only for a sparse member.
bool sparse_differs(const file_info *info, file_info *disk, disk_file *file)
{
    if (info->f_xftype != XFT_SPARSE)
        return false;
    if (disk->f_filetype == FTYPE_FILE && (disk->f_flags & FI_FEW_BLOCKS)) {
        int fd = disk_fd(file, info->f_name);
        if (fd >= 0 && has_hole(fd, disk))
            return false;
    }
    if (opt_debug || opt_verbose)
        print_to_stream(diff_stream(), "%s: target not sparse\n", shown(info->f_name));
    return true;
}

bool time_differs(uint32_t mask, uint32_t bit, bool carried, int64_t member, int64_t disk)
{
    return (mask & bit) && carried && member != disk;
}

bool compare_file_data(file_info *info, int fd);

// The attributes of the mask that differ; *data_read when the member's data
// was consumed by the data comparison.
uint32_t find_differences(uint32_t mask, file_info *info, file_info *disk, bool *data_read)
{
    disk_file file = {-1, 0, false};
    uint32_t d = 0;
    if ((mask & DIFF_PERM) && (info->f_mode & 07777) != (disk->f_mode & 07777))
        d |= DIFF_PERM;
    if ((mask & DIFF_NLINK) && info->f_nlink != 0 && info->f_nlink != disk->f_nlink)
        d |= DIFF_NLINK;
    if ((mask & DIFF_UID) && info->f_uid != disk->f_uid)
        d |= DIFF_UID;
    if ((mask & DIFF_GID) && info->f_gid != disk->f_gid)
        d |= DIFF_GID;
    if ((mask & DIFF_UNAME) && names_differ(info->f_uname, info->f_umaxlen, disk->f_uname, disk->f_umaxlen))
        d |= DIFF_UNAME;
    if ((mask & DIFF_GNAME) && names_differ(info->f_gname, info->f_gmaxlen, disk->f_gname, disk->f_gmaxlen))
        d |= DIFF_GNAME;
    if ((mask & DIFF_TYPE) && types_differ(info, disk))
        d |= DIFF_TYPE;
    // A time the member does not carry is no difference.
    if (time_differs(mask, DIFF_ATIME, !(info->f_flags & FI_NO_ATIME), info->f_atime, disk->f_atime))
        d |= DIFF_ATIME;
    if (time_differs(mask, DIFF_MTIME, true, info->f_mtime, disk->f_mtime))
        d |= DIFF_MTIME;
    if (time_differs(mask, DIFF_CTIME, !(info->f_flags & FI_NO_CTIME), info->f_ctime, disk->f_ctime))
        d |= DIFF_CTIME;
    if ((mask & DIFF_DIR) && info->f_dir != nullptr && disk->f_filetype == FTYPE_DIR &&
        compare_dir_contents(diff_stream(), info))
        d |= DIFF_DIR;
    if ((mask & DIFF_HARDLINK) && info->f_xftype == XFT_HARDLINK && hardlink_differs(info, disk))
        d |= DIFF_HARDLINK;
    if (symlink_differs(mask, info, disk))
        d |= DIFF_SYMLINK;
    if ((mask & DIFF_SPARSE) && sparse_differs(info, disk, &file))
        d |= DIFF_SPARSE;
    bool files = info->f_filetype == FTYPE_FILE && disk->f_filetype == FTYPE_FILE;
    if ((mask & DIFF_SIZE) && info->f_xftype != XFT_HARDLINK && files && info->f_size != disk->f_size)
        d |= DIFF_SIZE;
    if ((mask & DIFF_RDEV) && is_device(info) && is_device(disk) && info->f_rdev != disk->f_rdev)
        d |= DIFF_RDEV;
    if ((mask & DIFF_DATA) && info->f_xftype != XFT_META && files && info->f_size > 0 &&
        info->f_size == disk->f_size) {
        *data_read = true;
        int fd = disk_fd(&file, info->f_name);
        file.fd = -1;  // the comparison closes it
        if (!compare_file_data(info, fd))
            d |= DIFF_DATA;
    }
    if (file.fd >= 0)
        close(file.fd);
    return d;
}

void report_differences(file_info *info, file_info *disk, uint32_t differences)
{
    FILE *out = diff_stream();
    members_differing++;
    if (opt_verbose_names_only) {
        print_to_stream(out, "%s\n", shown(info->f_name));
    } else {
        print_to_stream(out, "%s: ", shown(info->f_name));
        print_diff_names(out, "different ", differences);
    }
    if (opt_verbose) {
        print_long_listing(info);
        print_long_listing(disk);
    }
}

struct compare_state {
    int fd;
    char *buffer;
    int differences;
};

int64_t compare_data_cb(void *arg, const char *data, int64_t count)
{
    compare_state *s = (compare_state *)arg;
    if (s->differences != 0)
        return count;  // the rest of the member is only consumed
    ssize_t n = read_retrying(s->fd, s->buffer, (size_t)count);
    if (n != count)
        s->differences++;
    if (n > 0 && find_first_difference(s->buffer, data, n) < n)
        s->differences++;
    return n;
}

// The disk file for reading its data: through the place already resolved
// for the member, never through a symbolic link in its last component,
// unless links are followed (then resolved again, checked to lead inside);
// never waiting on a FIFO that took the file's place. Read through its
// descriptor: a stream would cost a system call per file to set up.
int open_disk_file(const char *name)
{
    int flags = O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    const fs_place *at = compared_place;
    if (!follows_links() && at != nullptr && at->dir != -1)
        return openat(at->dir, at->leaf, flags | O_NOFOLLOW);
    return open_beneath(name, flags | (follows_links() ? 0 : O_NOFOLLOW), member_reach(name, false));
}

// A member's directory list ends inside its f_dirlen bytes: the entries
// (a marker byte, the name, a NUL) that lie wholly inside are counted.
int count_dir_entries(file_info *info)
{
    if (info->f_dir == nullptr || info->f_dirlen <= 0)
        return 0;
    info->f_dir[info->f_dirlen - 1] = '\0';
    const char *p = info->f_dir;
    const char *end = p + info->f_dirlen;
    int n = 0;
    while (p < end && *p != '\0') {
        const char *nul = (const char *)memchr(p, '\0', (size_t)(end - p));
        if (nul == nullptr)
            break;
        n++;
        p = nul + 1;
    }
    return n;
}

[[gnu::format(printf, 2, 0)]] void print_only_entries(FILE *stream, const char *format, const char *dir,
                                                      char **entries, int count)
{
    for (int i = 0; i < count; i++)
        print_to_stream(stream, format, shown(dir), shown(entries[i] + 1));
}

}  // namespace

void print_diff_name(FILE *stream, const char *name, bool separator)
{
    if (separator)
        print_to_stream(stream, ",");
    print_to_stream(stream, "%s", name);
}

void print_diff_names(FILE *stream, const char *lead, uint32_t mask)
{
    print_to_stream(stream, "%s", lead);
    bool separator = false;
    for (int i = 0; i < 32; i++) {
        const char *name = (mask & (1u << i)) ? diff_bit_name(1u << i) : nullptr;
        if (name == nullptr)
            continue;
        print_diff_name(stream, name, separator);
        separator = true;
    }
    print_to_stream(stream, "\n");
}

// The entries of the directory on disk: reached at the member's place
// without following a link there, unless links are followed.
char *disk_entries(const char *name, int *count)
{
    const fs_place *at = compared_place;
    if (follows_links() || at == nullptr || at->dir == -1)
        return fetchdir(name, count, nullptr, nullptr);
    int fd = open_directory_at(at->dir, at->leaf);
    if (fd < 0)
        return nullptr;
    char *entries = fetchdir_fd(fd, count, nullptr, nullptr);
    int err = errno;
    close(fd);
    errno = err;
    return entries;
}

bool compare_dir_contents(FILE *stream, file_info *info)
{
    int archive_count = count_dir_entries(info);
    char empty[2] = {};
    char **archived = sortdir(archive_count > 0 ? info->f_dir : empty, &archive_count);
    int disk_count = 0;
    char *entries = disk_entries(info->f_name, &disk_count);
    if (entries == nullptr) {
        error_errno("Cannot read dir '%s'.\n", shown(info->f_name));
        free(archived);
        return true;
    }
    char **on_disk = sortdir(entries, &disk_count);
    bool differ = false;
    if (archive_count != disk_count) {
        if (opt_debug || opt_verbose > 2)
            print_to_stream(stream, "Archive ents: %d Disk ents: %d '%s'\n", archive_count, disk_count,
                            shown(info->f_name));
        differ = true;
    }
    int only_archive = 0, only_disk = 0;
    if (compare_sorted_dirs(archive_count, archived, disk_count, on_disk, nullptr, nullptr, &only_archive,
                            &only_disk) > 0) {
        differ = true;
        std::vector<char *> archive_side((size_t)only_archive), disk_side((size_t)only_disk);
        compare_sorted_dirs(archive_count, archived, disk_count, on_disk, archive_side.data(),
                            disk_side.data(), nullptr, nullptr);
        if (opt_debug || opt_verbose > 1) {
            print_only_entries(stream, "Only on disk '%s': '%s'\n", info->f_name, disk_side.data(),
                               only_disk);
            print_only_entries(stream, "Only in archive '%s': '%s'\n", info->f_name, archive_side.data(),
                               only_archive);
        }
    }
    free(on_disk);
    free(entries);
    free(archived);
    return differ;
}

bool diff_file_data(file_info *info) { return compare_file_data(info, open_disk_file(info->f_name)); }

namespace {

// diff_file_data on the disk file open on fd (closed here), or -1 with the
// error number of the failed open.
bool compare_file_data(file_info *info, int fd)
{
    FILE *sparse = nullptr;
    if (fd >= 0 && info->f_xftype == XFT_SPARSE)
        sparse =
            wrap_descriptor(nullptr, fd, MODE_READ | MODE_BINARY | MODE_UNBUFFERED | MODE_CLOSE_ON_FAILURE);
    if (fd < 0 || (info->f_xftype == XFT_SPARSE && sparse == nullptr)) {
        if (count_file_error(EC_OPEN, info->f_name))
            error_errno("Cannot open '%s'.\n", shown(info->f_name));
        pass_member_data(info);
        return false;
    }
    if (sparse) {
        set_stream_conditions(sparse, 0);
        return diff_sparse(sparse, info);
    }
    if (diff_buffer == nullptr)
        diff_buffer = (char *)alloc_or_exit((size_t)record_buf.buffer_alloc_size, "diff buffer");
    compare_state s = {fd, diff_buffer, 0};
    if (read_member_data(info, compare_data_cb, &s, record_buf.buffer_alloc_size, "reading") < 0)
        cannot_recover_exit(-1);
    close(fd);
    return s.differences == 0;
}

// The disk object at the member's place into disk, looked at without
// opening it: a FIFO or a device at the name is never opened. A file whose
// data or holes are compared is opened later, once (disk_fd).
bool look_at_disk(const file_info *info, const fs_place *place, file_info *disk)
{
    if (follows_links() || place->dir == -1)
        return stat_to_info_plain(info->f_name, disk);
    return lstat_to_info_at(place->dir, place->leaf, info->f_name, disk);
}

}  // namespace

void diff_member(file_info *info)
{
    diff_state &s = state;
    fs_place place;
    bool allowed = info->f_xftype != XFT_VOLHEADER && compare_allowed(info, &place);
    file_info &disk = s.disk;
    disk = file_info{};
    s.disk_lname[0] = '\0';
    disk.f_lname = s.disk_lname;
    bool found = allowed && look_at_disk(info, &place, &disk);
    if (!allowed || !found) {
        release_place(&place);
        if (allowed && count_file_error(EC_STAT, info->f_name))
            error_errno("Cannot stat '%s'.\n", shown(info->f_name));
        pass_member_data(info);
        return;
    }
    settle_link_counts(info, &disk);
    // The owner names the disk object would get in this format's header.
    zero_block(&s.disk_block);
    disk.f_header = &s.disk_block;
    if (layout_flags() & LF_OWNER_NAMES)
        (void)fill_header_from_info(&disk, &s.disk_block);
    bool data_read = false;
    compared_place = &place;
    uint32_t differences = find_differences((uint32_t)opt_diffopts, info, &disk, &data_read);
    compared_place = nullptr;
    if (shares_directory(info))
        keep_place(&place);
    release_place(&place);
    if (differences != 0)
        report_differences(info, &disk, differences);
    if (!data_read)
        pass_member_data(info);
}

void forget_comparison()
{
    free(diff_buffer);
    diff_buffer = nullptr;
    state = diff_state{};
    compared_place = nullptr;
}

void diff_archive()
{
    diff_state &s = state;
    s.info = file_info{};
    s.info.f_header = &s.block;
    if (read_next_header(&s.block) != 0)
        return;
    opt_diffopts = (int)((uint32_t)opt_diffopts & ~(uint32_t)active_properties.pr_diffmask);
    if (!opt_no_statistics)
        print_diff_names(stderr, "diffopts=", (uint32_t)opt_diffopts);
    // What was learned about the ways to names holds for one directory.
    beneath_reset();
    for (;;) {
        s.info.f_name = s.name;
        s.info.f_lname = s.lname;
        if (fill_info_from_header(&s.block, &s.info) != 0)
            break;
        link_cpio_member(&s.info, &s.block);
        if (s.info.f_xftype != XFT_VOLHEADER && !opt_absolute_names &&
            (s.info.f_name[0] == '/' || (s.info.f_xftype == XFT_HARDLINK && s.info.f_lname[0] == '/')))
            strip_leading_slash(&s.info);
        if (member_selected(s.info.f_name))
            diff_member(&s.info);
        else
            pass_member_data(&s.info);
        s.info = file_info{};
        s.info.f_header = &s.block;
        if (read_next_header(&s.block) != 0)
            break;
    }
    beneath_reset();
}
