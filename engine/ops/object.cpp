// Archiving one file.
#include "engine/ops/object.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "engine/format/cpiohdr.h"
#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/format/table.h"
#include "engine/fs/vesk_unix.h"
#include "engine/io/buffer.h"
#include "engine/io/cpioio.h"
#include "engine/io/listline.h"
#include "engine/io/longnames.h"
#include "engine/io/medium.h"
#include "engine/io/tohdr.h"
#include "engine/io/wdata.h"
#include "engine/io/writehdr.h"
#include "engine/ops/append.h"
#include "engine/ops/fetchdir.h"
#include "engine/ops/lhash.h"
#include "engine/ops/match.h"
#include "engine/ops/subst.h"
#include "engine/ops/walkpath.h"
#include "engine/state/checkerr.h"
#include "engine/state/mem.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/stream.h"

namespace {

// A symbolic link's target, read just before its header is written: no other
// member is archived in between, so one buffer serves the whole walk (one in
// every level of its recursion would cost 4 KiB of stack a level). Every
// other member starts with an empty link name.
char link_target[NAME_BUFFER_BYTES];
char no_link[1];

bool reported(int error_class, const char *name) { return count_file_error(error_class, name); }

// The header block of a member: in place in the output record when its name
// fits the name field (no long-name member goes before it) and it is not
// written after the walk, else a block of the caller's.
tar_header_block *choose_header_block(file_info *info, tar_header_block *own)
{
    bool late_dir = info->f_filetype == FTYPE_DIR && opt_dir_headers_last;
    return clear_header_block(info, own,
                              info->f_namelen <= (uint32_t)active_properties.pr_maxsname && !late_dir);
}

// Fills the header; a value the format cannot hold leaves the member out.
bool fill_header(file_info *info, tar_header_block *block)
{
    header_misfit misfit = {};
    if (fill_header_from_info(info, block, &misfit))
        return true;
    if (misfit.field != nullptr)
        report_header_misfit(info, misfit);
    return false;
}

// The member's name when a substitution or a rename gave it one: the shared
// buffer they leave it in is used again by every entry of a directory walk,
// and a directory's header may be written after the walk.
void keep_member_name(file_info *info, std::string &member)
{
    member.assign(info->f_name, info->f_namelen);
    info->f_name = member.data();
}

// The header block built again for a name typed at the rename prompt.
bool rebuild_header(file_info *info, tar_header_block *block)
{
    const format_properties &p = active_properties;
    memset(block, 0, (size_t)p.pr_header_size);
    info->f_flags &= ~(FI_LONG_NAME | FI_NAME_SPLIT | FI_ADD_SLASH);
    info->f_xflags = (info->f_xflags & ~XFLAG_PATH) | ((uint32_t)p.pr_xhdflags & XFLAG_PATH);
    if (!name_to_tcb(info, block))
        return false;
    if (!(layout_flags() & LF_NAMES_AFTER_HEADER)) {
        size_t fit = info->f_lnamelen < (uint32_t)p.pr_maxslname ? info->f_lnamelen : (size_t)p.pr_maxslname;
        memcpy(block->ustar.linkname, info->f_lname, fit);
    }
    return fill_header(info, block);
}

// Asks whether and under which name the member goes in; false to leave it
// out. A new name is kept in member and the header is built for it.
bool ask_rename_member(tar_header_block *block, file_info *info, std::string &member)
{
    const char *asked = info->f_name;
    std::string before(info->f_name, info->f_namelen);
    if (!ask_rename(block, info)) {
        print_to_stream(verbose_stream, "Skipping ...\n");
        return false;
    }
    if (info->f_name == asked)
        return true;
    info->f_namelen = (uint32_t)strlen(info->f_name);
    keep_member_name(info, member);
    if (member == before)
        return true;
    return rebuild_header(info, block);
}

void write_header_and_line(tar_header_block *block, file_info *info)
{
    write_member_header(block, info);
    print_verbose_line(info);
}

// A member of attributes only: its name never stands in the header itself.
void write_meta_member(tar_header_block *block, file_info *info)
{
    block->ustar.typeflag = 'I';
    info->f_flags &= ~FI_NAME_SPLIT;
    if (active_properties.pr_maxprefix > 0 && block->ustar.prefix[0] != '\0')
        memset(block->ustar.prefix, 0, (size_t)active_properties.pr_maxprefix);
    block->ustar.name[0] = '\0';
    if (active_properties.pr_flags & PF_XHEADERS)
        info->f_xflags |= XFLAG_PATH;
    else
        info->f_flags |= FI_LONG_NAME;
    if (!fill_header(info, block))
        return;
    block->ustar.typeflag = 'I';
    write_header_and_line(block, info);
}

// Whether a directory or file at place is reached through a symbolic link.
bool follows_links(const file_place &place) { return opt_follow_symlinks || opt_dereference || place.follow; }

// What one call asks besides the options: whether the -F rules look at the
// file, and whether a directory's entries are archived. What the -F rules
// archive themselves goes without either.
struct archive_rules {
    bool skip_rules;
    bool walk;
};

archive_rules option_rules() { return {opt_sccs_skip_level > 0, opt_no_recursion <= 0}; }

constexpr archive_rules ARCHIVED_BY_F = {false, false};

// archive_object_at and archive_argument under the rules given.
void archive_object_as(const file_place &place, const char *name, uint32_t namelen, file_info *info,
                       archive_rules rules);
void archive_argument_as(const char *name, bool follow, archive_rules rules);

constexpr int REPLACED = -2;

// Non-blocking, so that a file swapped for a FIFO since its lookup cannot
// hang the open; reads of a regular file do not look at the flag. A file
// looked up without following links is opened the same way: one swapped for
// a link since would give another file's data under this name. The file
// opened must be the one looked up; else REPLACED.
int open_input_file(const file_place &place, const file_info *info)
{
    int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (!follows_links(place))
        flags |= O_NOFOLLOW;
    int fd = openat(place_dirfd(place), place.base, flags);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) == 0 && st.st_dev == info->f_dev && st.st_ino == info->f_ino &&
        (st.st_mode & S_IFMT) == info->f_type)
        return fd;
    close(fd);
    return REPLACED;
}

void report_open_failure(const char *name)
{
    if (reported(EC_OPEN, name))
        error_errno("Cannot open '%s'.\n", shown(name));
}

// A crc member's check: the sum of the file as it is read through the open
// descriptor, whatever the member is named. Returns the check stored.
uint32_t store_crc_check(int fd, file_info *info, tar_header_block *block)
{
    if (!(layout_flags() & LF_DATA_SUM) || info->f_filetype != FTYPE_FILE)
        return 0;
    uint32_t check = fd >= 0 ? cpio_descriptor_byte_sum(fd, info->f_rsize) : 0;
    set_cpio_check(block->bytes, check);
    info->f_flags |= FI_CPIO_CRC;
    return check;
}

// A regular file, special file or link: everything but a directory. path
// is the file's name on disk, reached at place; the member's name is f_name.
void archive_non_directory(const file_place &place, const char *path, file_info *info,
                           tar_header_block *block, std::string &member)
{
    // The filters decide before the header is filled: a value the format
    // cannot hold is only a problem for a file that would be archived.
    if (!should_archive(path, info) || !fill_header(info, block))
        return;
    if (opt_interactive && !ask_rename_member(block, info, member))
        return;
    if (info->f_xftype == XFT_META) {
        if (info->f_nlink > 1 && track_hard_link(info->f_name, info->f_namelen, info, block)) {
            if (info->f_xftype == XFT_HARDLINK)
                write_header_and_line(block, info);
            return;
        }
        write_meta_member(block, info);
        return;
    }
    int fd = -1;
    if (info->f_filetype == FTYPE_FILE && info->f_size != 0 && !opt_nullout) {
        fd = open_input_file(place, info);
        if (fd == REPLACED) {
            report_replaced(path);
            return;
        }
        if (fd < 0) {
            report_open_failure(path);
            return;
        }
    }
    bool linked = info->f_nlink > 1 && track_hard_link(info->f_name, info->f_namelen, info, block);
    if (linked && info->f_xftype != XFT_HARDLINK) {
        if (fd >= 0)
            close(fd);
        return;
    }
    uint32_t check = linked ? 0 : store_crc_check(fd, info, block);
    write_header_and_line(block, info);
    // The check was summed before the copy: the copy sums again.
    if (!linked && info->f_filetype == FTYPE_FILE && info->f_rsize > 0) {
        if (info->f_flags & FI_CPIO_CRC)
            archive_crc_file_data(&fd, info, check);
        else
            archive_file_data(&fd, info);
    }
    if (opt_atime_preserve && fd >= 0)
        restore_access_time(fd, info);
    if (fd >= 0)
        close(fd);
}

// A directory: its header, unless it cannot be filled (then the entries are
// still archived), a hard link with opt_dir_hardlinks, else the walk (its
// entries only with recurse).
void archive_directory_object(const file_place &place, const char *path, uint32_t pathlen, file_info *info,
                              tar_header_block *block, bool recurse)
{
    if (!fill_header(info, block)) {
        archive_directory(place, path, pathlen, info, nullptr, recurse);
        return;
    }
    if (opt_dir_hardlinks && track_hard_link(info->f_name, info->f_namelen, info, block)) {
        if (info->f_xftype == XFT_HARDLINK)
            write_header_and_line(block, info);
        return;
    }
    archive_directory(place, path, pathlen, info, block, recurse);
}

bool is_one_of(const char *text, std::initializer_list<const char *> words)
{
    for (const char *w : words)
        if (strcmp(text, w) == 0)
            return true;
    return false;
}

// A directory holding a regular file ".mirror" or ".exclude": at level 3
// the directory's header and that file alone are archived, neither of them
// looked at by the -F rules again.
bool check_mirror_exclude_file(const file_place &place, const char *name, uint32_t namelen, file_info *info)
{
    int level = opt_sccs_skip_level;
    std::string base(name, namelen);
    if (base.empty() || base.back() != '/')
        base += '/';
    file_info found = {};
    std::string path = base + ".mirror";
    bool exists = stat_to_info_plain(path.c_str(), &found);
    if (!exists) {
        path = base + ".exclude";
        exists = stat_to_info_plain(path.c_str(), &found);
    }
    if (!exists || found.f_filetype != FTYPE_FILE)
        return true;
    if (level == 3) {
        // The directory by its name, read through a link as the argument was.
        file_place again = {-1, name, place.level < 0 && place.follow};
        if (opt_dir_headers_last)
            archive_argument_as(path.c_str(), false, ARCHIVED_BY_F);
        archive_object_as(again, name, namelen, info, ARCHIVED_BY_F);
        if (!opt_dir_headers_last)
            archive_argument_as(path.c_str(), false, ARCHIVED_BY_F);
    }
    return false;
}

// excluded_by_F of a file at place (a directory the rules archive is
// reached there again).
bool excluded_by_F_at(const file_place &place, const char *name, uint32_t namelen, file_info *info)
{
    int level = opt_sccs_skip_level;
    if (level <= 0)
        return true;
    const char *last = last_path_component(name);
    if (info->f_filetype == FTYPE_DIR) {
        if (level != 3 && level != 4 && is_one_of(last, {"SCCS", "RCS"}))
            return false;
        if (level >= 2 && strcmp(last, "OBJ") == 0)
            return false;
        if (level >= 3)
            return check_mirror_exclude_file(place, name, namelen, info);
        return true;
    }
    size_t len = strlen(last);
    if (len <= 2 || level < 2)
        return true;
    if (len > 2 && strcmp(last + len - 2, ".o") == 0)
        return false;
    if (info->f_filetype == FTYPE_FILE && is_one_of(last, {"core", "errs", "a.out"}))
        return false;
    return true;
}

}  // namespace

bool excluded_by_F(const char *name, uint32_t namelen, file_info *info)
{
    return excluded_by_F_at({-1, name}, name, namelen, info);
}

bool read_symlink_target_at(const file_place &place, const char *name, file_info *info,
                            tar_header_block *block)
{
    return read_symlink_target(place_dirfd(place), place.base, name, info, block);
}

bool read_symlink_target(int dir, const char *leaf, const char *name, file_info *info,
                         tar_header_block *block)
{
    // One byte more than the buffer keeps: a target that fills it is too
    // long and is left out, never archived cut.
    ssize_t n = readlinkat(dir, leaf, info->f_lname, NAME_BUFFER_BYTES);
    if (n < 0) {
        if (reported(EC_READLINK, name))
            error_errno("Cannot read link '%s'.\n", shown(name));
        return false;
    }
    const format_properties &p = active_properties;
    if (n > p.pr_maxlnamelen || (size_t)n > MAX_NAME_BYTES) {
        info->f_lname[0] = '\0';
        if (reported(EC_NAMETOOLONG, name))
            error_code(-1, "%s: Symbolic link too long.\n", shown(name));
        return false;
    }
    info->f_lname[n] = '\0';
    info->f_lnamelen = (uint32_t)n;
    if (!(layout_flags() & LF_NAMES_AFTER_HEADER)) {
        if (n > p.pr_maxslname) {
            if (p.pr_flags & PF_XHEADERS)
                info->f_xflags |= XFLAG_LINKPATH;
            else
                info->f_flags |= FI_LONG_LINK;
        }
        size_t fit = (size_t)n < (size_t)p.pr_maxslname ? (size_t)n : (size_t)p.pr_maxslname;
        memcpy(block->ustar.linkname, info->f_lname, fit);
    }
    return true;
}

bool should_archive(const char *name, file_info *info)
{
    const format_properties &p = active_properties;
    if (opt_skip_flagged_files && (info->f_flags & FI_NODUMP))
        return false;
    if (name_match_active && !match_member_name(name))
        return false;
    if (opt_max_file_size != 0 && (uint64_t)info->f_size > opt_max_file_size)
        return false;
    bool dump_checks = opt_dump_level <= 0;
    if (!dump_checks) {
        if ((uint64_t)info->f_mtime > (uint64_t)newer_time.sec) {
        } else if ((uint64_t)info->f_ctime > (uint64_t)newer_time.sec) {
            info->f_xftype = XFT_META;
        } else {
            return false;
        }
    }
    if (dump_checks) {
        int64_t t = opt_ctime ? info->f_ctime : info->f_mtime;
        if (newer_time.sec != 0 && (uint64_t)t <= (uint64_t)newer_time.sec)
            return false;
        if (opt_update && !is_newer_than_archived(info))
            return false;
        if (!opt_multi_volume && opt_tape_size != 0) {
            uint64_t need = ((uint64_t)info->f_size + TAR_BLOCK_SIZE - 1) / TAR_BLOCK_SIZE + 3;
            if (need > opt_tape_size) {
                if (reported(EC_FILETOOBIG, name))
                    error_code(-1, "'%s' does not fit on tape. Not dumped.\n", shown(name));
                return false;
            }
        }
        if (p.pr_maxsize != 0 && (uint64_t)info->f_size > p.pr_maxsize) {
            if (reported(EC_FILETOOBIG, name)) {
                error_code(-1, "'%s' file too big for current mode. Not dumped.\n", shown(name));
                hint_layout_for_size((uint64_t)info->f_size);
            }
            return false;
        }
        if (info->f_xftype >= (uint32_t)XFT_COUNT || !p.pr_filetype_set[info->f_xftype]) {
            if (reported(EC_SPECIALFILE, name))
                error_code(
                    -1, "'%s' unsupported file type '%s'. Not dumped.\n", shown(name),
                    xftype_name_table[info->f_xftype < (uint32_t)XFT_COUNT ? info->f_xftype : XFT_BAD]);
            return false;
        }
        if (info->f_filetype == FTYPE_SPECIAL && opt_old_tar) {
            if (reported(EC_SPECIALFILE, name))
                error_code(-1, "'%s' is not a file. Not dumped.\n", shown(name));
            return false;
        }
        if (archive_identity.valid && info->f_dev == archive_identity.dev &&
            info->f_ino == archive_identity.ino) {
            error_code(-1, "'%s' is the archive. Not dumped.\n", shown(name));
            return false;
        }
    }
    if (info->f_filetype == FTYPE_FILE && opt_metadata_only) {
        info->f_xftype = XFT_META;
        if (!p.pr_filetype_set[XFT_META]) {
            if (reported(EC_SPECIALFILE, name))
                error_code(-1, "'%s' unsupported file type '%s'. Not dumped.\n", shown(name),
                           xftype_name_table[XFT_META]);
            return false;
        }
    }
    return true;
}

void archive_object(const char *name, uint32_t namelen, file_info *info)
{
    archive_object_at({-1, name}, name, namelen, info);
}

void archive_object_at(const file_place &place, const char *name, uint32_t namelen, file_info *info)
{
    archive_object_as(place, name, namelen, info, option_rules());
}

void archive_argument(const char *name, bool follow) { archive_argument_as(name, follow, option_rules()); }

namespace {

void archive_object_as(const file_place &place, const char *name, uint32_t namelen, file_info *info,
                       archive_rules rules)
{
    std::string member;  // the member's own name after a substitution or a rename
    tar_header_block own;
    info->f_name = (char *)name;
    info->f_namelen = namelen;
    if (rules.skip_rules && !excluded_by_F_at(place, name, namelen, info))
        return;
    info->f_lname = no_link;
    info->f_lnamelen = 0;
    if (opt_block_number)
        tblocks();
    // From here name is the file on disk, f_name the member.
    subst_result renamed = opt_subst ? apply_substitutions(info) : SUBST_NONE;
    if (renamed == SUBST_OVERFLOW)
        return;  // said and counted
    if (renamed == SUBST_RENAMED) {
        if (info->f_name[0] == '\0') {
            if (opt_verbose)
                print_to_stream(verbose_stream, "'%s' substitutes to null string, skipping ...\n",
                                shown(name));
            return;
        }
        keep_member_name(info, member);
    }
    // Nothing stays reserved in the record when the member is left out.
    tar_header_block *block = choose_header_block(info, &own);
    if (!name_to_tcb(info, block))
        return;
    if (info->f_filetype == FTYPE_SYMLINK) {
        info->f_lname = link_target;
        if (!read_symlink_target_at(place, name, info, block))
            return;
    }
    if (info->f_filetype == FTYPE_DIR)
        archive_directory_object(place, name, namelen, info, block, rules.walk);
    else
        archive_non_directory(place, name, info, block, member);
}

void archive_argument_as(const char *name, bool follow, archive_rules rules)
{
    std::string stripped;
    if (name[0] == '.' && name[1] == '/') {
        const char *p = name + 1;
        while (*p == '/')
            p++;
        stripped = *p ? p : ".";
        name = stripped.c_str();
    } else if (name[0] == '\0') {
        name = ".";
    }
    file_info info = {};
    link_rule rule = follow ? link_rule{true, true} : option_link_rule();
    bool found = stat_to_info_as(name, &info, rule, opt_xattr != 0);
    if (!found) {
        if (reported(EC_STAT, name))
            error_errno("Cannot stat '%s'.\n", shown(name));
        return;
    }
    archive_object_as({-1, name, follow}, name, (uint32_t)strlen(name), &info, rules);
}

}  // namespace

void archive_from_list_file()
{
    // One byte more than a name may have: a line that fills it is too long.
    char *line = (char *)alloc_or_exit(NAME_BUFFER_BYTES + 1, "name buffer");
    for (;;) {
        int n = read_stream_line(list_file_stream, line, NAME_BUFFER_BYTES + 1);
        // A read error is not the end of the list: the names after it would
        // be dropped without a word.
        if (ferror(list_file_stream)) {
            if (errno == 0)
                errno = EIO;
            fatal_errno("Cannot read '%s'.\n", shown(list_file_name ? list_file_name : "name list"));
        }
        if (n < 0)
            break;
        if (n == 0)
            continue;
        if (n > (int)MAX_NAME_BYTES) {
            if (reported(EC_NAMETOOLONG, line))
                error_code(-1, "%s: Name too long (%d > %d).\n", shown(line), n, (int)MAX_NAME_BYTES);
            continue;
        }
        if (interrupt_count != 0)
            break;
        first_device = NO_DEVICE;
        archive_argument(line, false);
    }
    free(line);
}

// ---- The directory walk ----

namespace {

// A directory read whole (the default) or entry by entry (low memory).
struct dir_reader {
    int level = -1;  // on the walk path; -1: not opened
    const char *name;
    char *entries = nullptr;  // whole: the entry buffer
    const char *next = nullptr;
    std::string current;  // entry by entry: the entry's name, kept while the stream may be closed
    bool read_failed = false;
};

const char *next_entry(dir_reader &r)
{
    if (r.entries != nullptr) {
        if (*r.next == '\0')
            return nullptr;
        const char *name = r.next + 1;
        r.next = name + strlen(name) + 1;
        return name;
    }
    const char *name = next_walk_entry(r.level, &r.read_failed);
    if (name == nullptr)
        return nullptr;
    r.current.assign(name);
    return r.current.c_str();
}

bool on_other_device(const file_info *info) { return opt_one_file_system && info->f_dev != first_device; }

void walk_entries(dir_reader &r, const char *name, uint32_t namelen)
{
    std::string dir(name, namelen);
    if (!dir.empty() && dir.back() != '/')
        dir += '/';
    // The entries of "." are named without "./" in front.
    size_t skip = 0;
    if (dir.compare(0, 2, "./") == 0)
        for (skip = 1; skip < dir.size() && dir[skip] == '/'; skip++) {
        }
    std::string path;  // one buffer for every entry
    path.reserve(NAME_BUFFER_BYTES);
    while (interrupt_count == 0) {
        const char *entry_name = next_entry(r);
        if (entry_name == nullptr) {
            // The entries after the failure are not archived: said, not silent.
            if (r.read_failed && reported(EC_OPEN, r.name))
                error_errno("Cannot read '%s'.\n", shown(r.name));
            break;
        }
        size_t len = dir.size() + strlen(entry_name);
        if (len > MAX_NAME_BYTES) {
            path.assign(dir).append(entry_name);
            if (reported(EC_NAMETOOLONG, path.c_str()))
                error_code(-1, "%s%s: Name too long (%d > %d).\n", shown(dir.c_str()), shown(entry_name),
                           (int)len, (int)MAX_NAME_BYTES);
            continue;
        }
        path.assign(dir, skip).append(entry_name);
        // The entry is looked up and reached within this directory as it was
        // opened, whatever its name leads to by now.
        int dirfd = walk_level_fd(r.level);
        if (dirfd < 0)
            break;
        file_info entry = {};
        if (!stat_to_info_at(dirfd, entry_name, path.c_str(), &entry)) {
            if (reported(EC_STAT, path.c_str()))
                error_errno("Cannot stat '%s'.\n", shown(path.c_str()));
            continue;
        }
        archive_object_at({r.level, entry_name}, path.c_str(), (uint32_t)path.size(), &entry);
    }
}

enum dir_decision { DIR_SKIPPED, DIR_LEFT_OUT, DIR_ACCEPTED };

// Writes the directory's own header now, unless it follows the contents.
// A directory left out by the filters (or whose header cannot be built)
// still has its entries walked; one declined at the prompt does not.
dir_decision directory_header(const char *name, file_info *info, tar_header_block *block, std::string &member)
{
    if (block == nullptr)
        return DIR_LEFT_OUT;
    if (opt_interactive && !ask_rename_member(block, info, member))
        return DIR_SKIPPED;
    if (!should_archive(name, info))
        return DIR_LEFT_OUT;
    if (!opt_dir_headers_last)
        write_member_header(block, info);
    print_verbose_line(info);
    return DIR_ACCEPTED;
}

// Opens the directory as a level of the walk path and reads it whole unless
// entry by entry; false when it cannot be (reported, nothing of it archived).
bool open_directory(dir_reader &r, const file_place &place, file_info *info)
{
    r.level = open_walk_level(place, r.name, info, follows_links(place), opt_lowmem);
    if (r.level < 0 || opt_lowmem)
        return r.level >= 0;
    int count = 0, length = 0;
    r.entries =
        fetchdir_fd(walk_level_fd(r.level), &count, &length, opt_dump_mode ? &info->f_dirinos : nullptr);
    if (r.entries == nullptr) {
        if (reported(EC_OPEN, r.name))
            error_errno("Cannot open '%s'.\n", shown(r.name));
        close_walk_level(r.level);
        return false;
    }
    info->f_dir = r.entries;
    info->f_dirlen = length;
    info->f_dirents = count;
    r.next = r.entries;
    return true;
}

}  // namespace

void archive_directory(const file_place &place, const char *name, uint32_t namelen, file_info *info,
                       tar_header_block *block, bool recurse)
{
    if (opt_skip_flagged_files && (info->f_flags & FI_NODUMP))
        return;
    info->f_dir = nullptr;
    info->f_dirinos = nullptr;
    info->f_dirlen = info->f_dirents = 0;
    dir_reader r;
    r.name = name;
    bool walk = recurse && !on_other_device(info);
    if (walk && walk_path_holds(info->f_dev, info->f_ino)) {
        // Reached again through a link (or a mount): walking it would never end.
        if (reported(EC_SAMEFILE, name))
            error_code(-1, "'%s' leads back to a directory above it; not walked again.\n", shown(name));
        walk = false;
    } else if (!on_other_device(info) && !open_directory(r, place, info)) {
        return;
    }
    std::string member;  // a name typed at the prompt
    dir_decision decision = opt_no_dirs ? DIR_LEFT_OUT : directory_header(name, info, block, member);
    if (decision != DIR_SKIPPED && walk)
        walk_entries(r, name, namelen);
    if (decision == DIR_ACCEPTED && opt_dir_headers_last)
        write_member_header(block, info);
    if (r.level >= 0)
        close_walk_level(r.level);
    free(r.entries);
    free(info->f_dirinos);
    info->f_dir = nullptr;
    info->f_dirinos = nullptr;
}
