// File information and attributes.
#include "engine/fs/vesk_unix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/format/device.h"
#include "engine/format/props.h"
#include "engine/format/table.h"
#include "engine/fs/beneath.h"
#include "engine/fs/fflags.h"
#include "engine/fs/lateattr.h"
#include "engine/fs/touched.h"
#include "engine/fs/xattr.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "engine/state/stats.h"

archive_identity_record archive_identity;
uint64_t first_device = NO_DEVICE;

namespace {

// The status call of stat_to_info: name relative to dirfd (AT_FDCWD: the
// working directory), links taken as rule says; EINTR starts it again.
int take_status(int dirfd, const char *name, struct stat *st, link_rule rule)
{
    for (;;) {
        int result;
        if (!rule.follow) {
            result = fstatat(dirfd, name, st, AT_SYMLINK_NOFOLLOW);
        } else {
            result = fstatat(dirfd, name, st, 0);
            if (result != 0 && errno == ENOENT && rule.dangling_as_link) {
                // A dangling link is taken as the link itself.
                do
                    result = fstatat(dirfd, name, st, AT_SYMLINK_NOFOLLOW);
                while (result != 0 && errno == EINTR);
            }
        }
        if (result == 0 || errno != EINTR)
            return result;
    }
}

namespace {

// Times with a fraction of a second go into the extended header, in layouts
// that have one and write that time there; whole seconds the header holds.
uint32_t fractional_times(const file_info *info)
{
    const format_properties &p = active_properties;
    if (!(p.pr_flags & PF_XHEADERS))
        return 0;
    uint32_t bits = (info->f_atime_nsec ? XFLAG_ATIME : 0) | (info->f_mtime_nsec ? XFLAG_MTIME : 0) |
                    (info->f_ctime_nsec ? XFLAG_CTIME : 0);
    return bits & (uint32_t)p.pr_xhmask;
}

// The 512-byte units a file of size bytes fills, the last one in part.
int64_t units_needed(off_t size) { return size / 512 + (size % 512 != 0); }

}  // namespace

void fill_from_status(const char *name, const struct stat *st, file_info *info)
{
    info->f_name = const_cast<char *>(name);
    info->f_uname = nullptr;
    info->f_gname = nullptr;
    info->f_umaxlen = 0;
    info->f_gmaxlen = 0;
    info->f_dev = st->st_dev;
    info->f_ino = st->st_ino;
    info->f_nlink = st->st_nlink;
    info->f_uid = st->st_uid;
    info->f_gid = st->st_gid;
    if (first_device == NO_DEVICE)
        first_device = info->f_dev;
    info->f_mode = st->st_mode & 07777;
    info->f_size = 0;
    info->f_rsize = 0;
    info->f_flags = FI_HAS_NSEC;
    if (S_ISREG(st->st_mode) && st->st_blocks < units_needed(st->st_size))
        info->f_flags |= FI_FEW_BLOCKS;
    info->f_xflags = (uint32_t)active_properties.pr_xhdflags;
    info->f_typeflag = 0;
    info->f_type = st->st_mode & S_IFMT;
    info->f_rdev = st->st_rdev;
    info->f_rdevmaj = host_major(st->st_rdev);
    info->f_rdevmin = host_minor(st->st_rdev);
    info->f_atime = st->st_atim.tv_sec;
    info->f_atime_nsec = (uint32_t)st->st_atim.tv_nsec;
    info->f_mtime = st->st_mtim.tv_sec;
    info->f_mtime_nsec = (uint32_t)st->st_mtim.tv_nsec;
    info->f_ctime = st->st_ctim.tv_sec;
    info->f_ctime_nsec = (uint32_t)st->st_ctim.tv_nsec;
    info->f_xflags |= fractional_times(info);

    bool is_link = S_ISLNK(st->st_mode);
    if ((opt_skip_flagged_files || opt_xfflags) && !is_link) {
        fetch_fflags(info);
        if (!opt_xfflags)
            info->f_xflags &= ~XFLAG_FFLAGS;
    } else {
        info->f_fflags = 0;
    }

    info->f_xftype = host_mode_to_xftype(st->st_mode);
    info->f_filetype = xftype_class_table[info->f_xftype];
    // Only devices, FIFOs, sockets and unknown kinds keep a device number.
    bool no_device = true;
    switch (info->f_xftype) {
    case XFT_REGULAR:
        info->f_size = st->st_size;
        info->f_rsize = st->st_size;
        break;
    case XFT_DIRECTORY:
        info->f_dir = nullptr;
        info->f_dirinos = nullptr;
        info->f_dirlen = 0;
        info->f_dirents = 0;
        break;
    case XFT_SYMLINK: break;
    default: no_device = false; break;
    }
    if (no_device) {
        info->f_rdev = 0;
        info->f_rdevmaj = 0;
        info->f_rdevmin = 0;
    }
    info->f_rxftype = info->f_xftype;
}

struct timespec valid_time(int64_t seconds, uint32_t nsec)
{
    struct timespec ts;
    ts.tv_sec = (time_t)seconds;
    ts.tv_nsec = nsec < 1000000000u ? (long)nsec : 0;
    return ts;
}

// The effective id is settled before any extraction: no call per member.
bool is_privileged() { return own_uid >= 0 ? own_uid == 0 : geteuid() == 0; }

// Ids the host cannot take (or that mean "leave alone") are not set.
bool fits_owner_id(uint64_t id) { return id < 0xFFFFFFFFu; }

// stat_to_info_at; with_xattrs: the extended attributes are read too, where
// the layout keeps them.
bool describe_at(int dirfd, const char *base, const char *name, file_info *info, link_rule rule,
                 bool with_xattrs)
{
    info->f_filetype = -1;
    struct stat st;
    if (take_status(dirfd, base, &st, rule) != 0)
        return false;
    fill_from_status(name, &st, info);
    if (!active_properties.pr_filetype_set[info->f_xftype] && !S_ISLNK(st.st_mode) && rule.follow) {
        // The format cannot hold what the link leads to: describe the link.
        if (take_status(dirfd, base, &st, link_rule{false, false}) != 0) {
            info->f_filetype = -1;
            return false;
        }
        fill_from_status(name, &st, info);
    }
    if ((active_properties.pr_flags & PF_XHEADERS) && active_properties.pr_xhdr_typeflag == 'x' &&
        with_xattrs)
        fetch_xattrs(info);
    return true;
}

}  // namespace

bool stat_to_info(const char *name, file_info *info) { return stat_to_info_at(AT_FDCWD, name, name, info); }

bool stat_to_info_at(int dirfd, const char *base, const char *name, file_info *info)
{
    return describe_at(dirfd, base, name, info, option_link_rule(), opt_xattr != 0);
}

bool stat_to_info_plain(const char *name, file_info *info)
{
    return describe_at(AT_FDCWD, name, name, info, option_link_rule(), false);
}

// -h/-L follow links and take a dangling one as it is; opt_dereference follows.
link_rule option_link_rule() { return {opt_follow_symlinks || opt_dereference, opt_follow_symlinks != 0}; }

bool stat_to_info_as(const char *name, file_info *info, link_rule rule, bool with_xattrs)
{
    return describe_at(AT_FDCWD, name, name, info, rule, with_xattrs);
}

namespace {

// The status statx gave, as fstat gives it; and its birth.
void from_statx(const struct statx &sx, struct stat *st, object_birth *birth)
{
    *st = {};
    st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st->st_ino = sx.stx_ino;
    st->st_mode = sx.stx_mode;
    st->st_nlink = sx.stx_nlink;
    st->st_uid = sx.stx_uid;
    st->st_gid = sx.stx_gid;
    st->st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st->st_size = (off_t)sx.stx_size;
    st->st_blksize = (blksize_t)sx.stx_blksize;
    st->st_blocks = (blkcnt_t)sx.stx_blocks;
    st->st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    st->st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    st->st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    birth->dev = st->st_dev;
    birth->ino = sx.stx_ino;
    birth->known = (sx.stx_mask & STATX_BTIME) != 0;
    birth->sec = birth->known ? sx.stx_btime.tv_sec : 0;
    birth->nsec = birth->known ? sx.stx_btime.tv_nsec : 0;
}

// fstatat(AT_SYMLINK_NOFOLLOW) of leaf in dir ("" with AT_EMPTY_PATH: the
// object open on dir), with the birth besides.
int status_and_birth(int dir, const char *leaf, struct stat *st, object_birth *birth)
{
    struct statx sx;
    int flags = AT_SYMLINK_NOFOLLOW | (leaf[0] ? 0 : AT_EMPTY_PATH);
    if (statx(dir, leaf, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return -1;
    from_statx(sx, st, birth);
    return 0;
}

}  // namespace

bool object_birth_at(int dir, const char *leaf, object_birth *birth)
{
    struct stat st;
    return status_and_birth(dir, leaf, &st, birth) == 0;
}

bool lstat_to_info_at(int dir, const char *leaf, const char *name, file_info *info)
{
    info->f_filetype = -1;
    struct stat st;
    while (fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0)
        if (errno != EINTR)
            return false;
    fill_from_status(name, &st, info);
    return true;
}

void forget_archive_identity()
{
    archive_identity = archive_identity_record{};
    first_device = NO_DEVICE;
}

void note_archive_identity(FILE *archive)
{
    archive_identity.valid = 0;
    archive_identity.dev = 0;
    archive_identity.ino = 0;
    struct stat st;
    if (!archive || fstat(fileno(archive), &st) != 0)
        return;
    if (S_ISREG(st.st_mode)) {
        archive_identity.dev = st.st_dev;
        archive_identity.ino = st.st_ino;
        archive_identity.valid = 1;
    } else if (S_ISFIFO(st.st_mode)) {
        archive_identity.dev = NO_DEVICE;
        archive_identity.ino = NO_DEVICE;
    }
}

bool archive_is_dev_null(const char *name)
{
    if (!name)
        return false;
    struct stat st, null_st;
    int result = strcmp(name, "-") == 0 ? fstat(STDOUT_FILENO, &st) : stat(name, &st);
    if (result != 0 || stat("/dev/null", &null_st) != 0)
        return false;
    return st.st_dev == null_st.st_dev && st.st_ino == null_st.st_ino;
}

void info_time_triple(const file_info *info, time_triple *times)
{
    times->access = valid_time(info->f_atime, info->f_atime_nsec);
    times->modify = valid_time(info->f_mtime, info->f_mtime_nsec);
    times->change = valid_time(info->f_ctime, info->f_ctime_nsec);
}

int restore_access_time(int fd, const file_info *info)
{
    if (info->f_filetype == FTYPE_SYMLINK)
        return 0;
    time_triple times;
    info_time_triple(info, &times);
    // Only the access time goes back: a file written meanwhile keeps the
    // modification time it has now.
    struct timespec pair[2] = {times.access, {0, UTIME_OMIT}};
    // The descriptor is the file that was read, whatever its name leads to now.
    if (fd >= 0)
        return futimens(fd, pair);
    // Follow a link only where the record described what it leads to: a file
    // swapped for a link meanwhile must not pass the times on.
    int follow = opt_follow_symlinks || opt_dereference ? 0 : AT_SYMLINK_NOFOLLOW;
    return utimensat(AT_FDCWD, info->f_name, pair, follow);
}

void set_open_file_attributes(int fd, file_info *info, const struct stat *made, file_times times,
                              dev_t *device)
{
    struct stat st;
    if (!made && fstat(fd, &st) == 0)
        made = &st;
    if (device)
        *device = made ? made->st_dev : 0;
    set_attributes_fd(fd, info, true, times == file_times::member && !opt_no_restore_mtime, made);
    if (times == file_times::zero)
        mark_incomplete(fd);
    info->f_flags |= FI_ATTRIBUTES_SET;
}

void mark_incomplete(int fd)
{
    struct timespec zero[2] = {{0, 0}, {0, 0}};
    (void)set_late_attributes(fd, {-1, nullptr, zero, nullptr});
}

namespace {

// Whether a modification time stands for itself (not "now", not "leave").
bool real_time(const struct timespec *t) { return t && t->tv_nsec != UTIME_NOW && t->tv_nsec != UTIME_OMIT; }

}  // namespace

void mark_incomplete_at_name(const char *name, reach how, dev_t device, const struct timespec *mtime)
{
    fs_place place;
    int fd = resolve_place(name, how, &place) == 0
                 ? openat(place.dir, place.leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC)
                 : -1;
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (!device || st.st_dev == device) &&
        (!real_time(mtime) || (st.st_mtim.tv_sec == mtime->tv_sec && st.st_mtim.tv_nsec == mtime->tv_nsec)))
        mark_incomplete(fd);
    if (fd >= 0)
        close(fd);
    release_place(&place);
}

bool owner_restored() { return !opt_no_same_owner && is_privileged(); }

unsigned set_attributes_fd(int fd, const file_info *info, bool mode_wanted, bool times_wanted,
                           const struct stat *now)
{
    // Neither a mode nor an owner set through the descriptor touches the
    // times, so the one setting at the end stands for both of the usual two
    // and its failure is counted. What the object already has is not set
    // again.
    const char *name = info->f_name;
    uint32_t mode = info->f_mode & 07777;
    bool privileged = is_privileged();
    bool restore_owner =
        !opt_no_same_owner && privileged && fits_owner_id(info->f_uid) && fits_owner_id(info->f_gid);
    bool owner_right =
        restore_owner && now && now->st_uid == (uid_t)info->f_uid && now->st_gid == (gid_t)info->f_gid;
    bool owner_wanted = restore_owner && !owner_right;
    // With special rights, the set-id bits of a file go on only once its owner
    // is the one the member names: never a set-user-id file of our own.
    uint32_t first_mode = mode;
    if (privileged && !owner_right && info->f_filetype != FTYPE_DIR)
        first_mode &= ~(uint32_t)06000;
    bool mode_set = now && (now->st_mode & 07777) == first_mode;
    unsigned failed = 0;
    if (mode_wanted && !mode_set && chmod_fd(fd, first_mode) != 0) {
        count_file_error(EC_SETMODE, name);
        failed |= LATE_MODE_FAILED;
    }
    // Changing the owner clears the set-id bits: set them again.
    if (owner_wanted && chown_fd(fd, (uid_t)info->f_uid, (gid_t)info->f_gid) == 0 && mode_wanted &&
        (mode & 07000))
        (void)chmod_fd(fd, mode);
    // The rest after the owner, whose change may drop attributes (a file's
    // capabilities).
    struct timespec pair[2] = {};
    if (times_wanted) {
        time_triple times;
        info_time_triple(info, &times);
        pair[0] = times.access;
        pair[1] = times.modify;
    }
    return failed | set_late_attributes(fd, {-1, info, times_wanted ? pair : nullptr, name});
}

namespace {

// The host type the member's class stands for: an object of another type at
// the name is not the one the member made (or a meta member describes).
bool type_fits(const file_info *info, mode_t mode)
{
    switch (info->f_filetype) {
    case FTYPE_DIR: return S_ISDIR(mode);
    case FTYPE_SYMLINK: return S_ISLNK(mode);
    case FTYPE_FILE: return S_ISREG(mode);
    default: return !S_ISDIR(mode) && !S_ISLNK(mode) && !S_ISREG(mode);
    }
}

// An object the run made is the run's own until its attributes are set:
// one of another owner was put in its place.
bool still_run_owned(const file_info *info, const struct stat *st)
{
    if (!(info->f_flags & FI_MADE_BY_RUN))
        return true;
    static const uid_t own = geteuid();
    return st->st_uid == own;
}

}  // namespace

bool set_file_attributes_at(const fs_place *place, const file_info *info, directory_keeper_fn keeper,
                            attributes_outcome *outcome)
{
    if (info->f_flags & FI_ATTRIBUTES_SET)
        return false;
    // One descriptor of the object itself, never followed through a link:
    // whatever is put at the name meanwhile, the calls reach this object.
    int fd = openat(place->dir, place->leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // A directory gets its mode with opt_same_permissions, or when the
    // extraction made it and its member's mode is still due.
    bool dir_mode = opt_same_permissions || (info->f_flags & FI_DIR_MODE_DUE);
    if (fd < 0) {
        // Gone: what could not be set is counted as ever.
        bool link = info->f_filetype == FTYPE_SYMLINK, is_dir = info->f_filetype == FTYPE_DIR;
        if (!link && !opt_no_restore_mtime && !is_dir)
            count_file_error(EC_SETTIME, info->f_name);
        if (!link && (!is_dir || dir_mode))
            count_file_error(EC_SETMODE, info->f_name);
        return false;
    }
    object_birth born;
    if ((outcome ? status_and_birth(fd, "", &st, &born) : fstat(fd, &st)) != 0) {
        int err = errno;
        close(fd);
        errno = err;
        return false;
    }
    // Made or set there: its file system (a directory's own, which may be a
    // mount) is synced at the end. The run made something at the place even
    // where another object took the name meanwhile.
    note_file_system(st.st_dev, S_ISDIR(st.st_mode) ? fd : place->dir);
    if (!type_fits(info, st.st_mode) || !still_run_owned(info, &st)) {
        close(fd);  // another object took the name meanwhile: left alone
        if (outcome)
            outcome->foreign = true;
        return false;
    }
    bool restore_times = !opt_no_restore_mtime;
    unsigned failed;
    if (S_ISLNK(st.st_mode)) {
        // The link's own times, through the descriptor of the link itself.
        failed = set_attributes_fd(fd, info, false, restore_times, &st);
    } else if (!S_ISDIR(st.st_mode)) {
        failed = set_attributes_fd(fd, info, true, restore_times, &st);
    } else if (keeper && (restore_times || dir_mode)) {
        // A kept directory gets its mode and times when the extraction has
        // left it, on this very directory.
        failed = set_attributes_fd(fd, info, false, false, &st);
        keeper(info->f_name, place->how, info, st.st_dev, st.st_ino);
    } else {
        failed = set_attributes_fd(fd, info, dir_mode, restore_times, &st);
    }
    // Its group, or its set-group-id bit, may be another now.
    if (S_ISDIR(st.st_mode))
        forget_directory_facts(st.st_dev, st.st_ino);
    close(fd);
    if (outcome) {
        outcome->failed = failed;
        outcome->status = st;
        outcome->birth = born;
    }
    return true;
}
