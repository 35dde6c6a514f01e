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
#include "engine/fs/fflags.h"
#include "engine/fs/xattr.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/runstate.h"
#include "engine/state/stats.h"

archive_identity_record archive_identity;
uint64_t first_device = NO_DEVICE;
directory_keeper_fn directory_keeper;

namespace {

// The status call of stat_to_info: name relative to dirfd (AT_FDCWD: the
// working directory); EINTR starts it again.
int take_status(int dirfd, const char *name, struct stat *st, bool plain_lstat)
{
    for (;;) {
        int result;
        if (plain_lstat || (!opt_follow_symlinks && !opt_dereference)) {
            result = fstatat(dirfd, name, st, AT_SYMLINK_NOFOLLOW);
        } else {
            result = fstatat(dirfd, name, st, 0);
            if (result != 0 && errno == ENOENT && opt_follow_symlinks) {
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

// A mode set by name without following a link, in one call where the kernel
// has fchmodat2 (Linux 6.6); the C library's own way takes four calls through
// /proc. A kernel or filter that refuses the call gets the library's way.
int chmod_nofollow(const char *name, mode_t mode)
{
#if defined(__linux__) && (defined(__x86_64__) || defined(__aarch64__))
    constexpr long FCHMODAT2 = 452;
    static bool refused;
    if (!refused) {
        int saved = errno;
        long r = syscall(FCHMODAT2, AT_FDCWD, name, mode, AT_SYMLINK_NOFOLLOW);
        if (r == 0 || (errno != ENOSYS && errno != EPERM))
            return (int)r;
        refused = errno == ENOSYS;
        errno = saved;
    }
#endif
    return fchmodat(AT_FDCWD, name, mode, AT_SYMLINK_NOFOLLOW);
}

// Ids the host cannot take (or that mean "leave alone") are not set.
bool fits_owner_id(uint64_t id) { return id < 0xFFFFFFFFu; }

}  // namespace

bool stat_to_info(const char *name, file_info *info) { return stat_to_info_at(AT_FDCWD, name, name, info); }

bool stat_to_info_at(int dirfd, const char *base, const char *name, file_info *info)
{
    info->f_filetype = -1;
    struct stat st;
    if (take_status(dirfd, base, &st, false) != 0)
        return false;
    fill_from_status(name, &st, info);
    if (!active_properties.pr_filetype_set[info->f_xftype] && !S_ISLNK(st.st_mode) &&
        (opt_follow_symlinks || opt_dereference)) {
        // The format cannot hold what the link leads to: describe the link.
        if (take_status(dirfd, base, &st, true) != 0) {
            info->f_filetype = -1;
            return false;
        }
        fill_from_status(name, &st, info);
    }
    if ((active_properties.pr_flags & PF_XHEADERS) && active_properties.pr_xhdr_typeflag == 'x' && opt_xattr)
        fetch_xattrs(info);
    return true;
}

bool stat_to_info_plain(const char *name, file_info *info)
{
    int saved_acl = opt_acl;
    int saved_xattr = opt_xattr;
    opt_acl = 0;
    opt_xattr = 0;
    bool result = stat_to_info(name, info);
    int err = errno;
    opt_acl = saved_acl;
    opt_xattr = saved_xattr;
    errno = err;
    return result;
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

int set_times_with_clock(const char *name, const time_triple *times)
{
    struct timespec pair[2] = {times->access, times->modify};
    return utimensat(AT_FDCWD, name, pair, AT_SYMLINK_NOFOLLOW);
}

int set_file_times(const char *name, const file_info *info)
{
    time_triple times;
    info_time_triple(info, &times);
    return set_times_with_clock(name, &times);
}

int zero_file_times(const char *name)
{
    time_triple times = {};
    return set_times_with_clock(name, &times);
}

int make_symlink_with_clock(const file_info *info) { return symlink(info->f_lname, info->f_name); }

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

int set_file_mode(const char *name, uint32_t mode)
{
    mode &= 07777;
    int result = chmod_nofollow(name, mode);
    if (result != 0 && (errno == EOPNOTSUPP || errno == ENOTSUP)) {
        // Some hosts cannot change modes without following; a link itself
        // has no mode to set, anything else is safe to change by name.
        int err = errno;
        struct stat st;
        if (lstat(name, &st) != 0 || S_ISLNK(st.st_mode)) {
            errno = err;
            return -1;
        }
        result = chmod(name, mode);
    }
    return result;
}

int finish_directory_mode(const char *name, uint32_t mode)
{
    int result = set_file_mode(name, mode);
    if (result != 0)
        count_file_error(EC_SETMODE, name);
    return result;
}

void set_open_file_attributes(int fd, file_info *info)
{
    // The steps and their counting are those of set_file_attributes for a
    // file that is neither a link nor a directory, but for the first setting
    // of the times: neither a mode nor an owner set through the descriptor
    // touches them, and the one setting at the end cannot fare otherwise
    // than an earlier one on the same descriptor, so it is counted instead.
    const char *name = info->f_name;
    bool privileged = is_privileged();
    uint32_t first_mode = info->f_mode & 07777;
    if (privileged)
        first_mode &= ~(uint32_t)06000;
    time_triple times;
    info_time_triple(info, &times);
    struct timespec pair[2] = {times.access, times.modify};

    if (fchmod(fd, first_mode) != 0)
        count_file_error(EC_SETMODE, name);
    if (opt_xattr)
        apply_xattrs(info);
    if (opt_xfflags)
        apply_fflags(info);
    if (!opt_no_same_owner && privileged && fits_owner_id(info->f_uid) && fits_owner_id(info->f_gid)) {
        if (fchown(fd, (uid_t)info->f_uid, (gid_t)info->f_gid) == 0 && (info->f_mode & 07000))
            (void)fchmod(fd, info->f_mode & 07777);
    }
    if (!opt_no_restore_mtime && futimens(fd, pair) != 0)
        count_file_error(EC_SETTIME, name);
    info->f_flags |= FI_ATTRIBUTES_SET;
}

void set_file_attributes(const file_info *info)
{
    if (info->f_flags & FI_ATTRIBUTES_SET)
        return;
    const char *name = info->f_name;
    bool is_link = info->f_filetype == FTYPE_SYMLINK;
    bool is_dir = info->f_filetype == FTYPE_DIR;
    // A kept directory gets its mode and times when the extraction leaves it.
    bool keep_dir = is_dir && directory_keeper && (!opt_no_restore_mtime || opt_same_permissions);
    bool mode_wanted = !is_link && (!is_dir || opt_same_permissions) && !keep_dir;
    bool privileged = is_privileged();
    // With special rights, the set-id bits of a file go on only once its owner
    // is the one the member names: never a set-user-id file of our own.
    uint32_t first_mode = info->f_mode;
    if (privileged && !is_dir)
        first_mode &= ~(uint32_t)06000;

    if (!opt_no_restore_mtime && !is_link && !is_dir && set_file_times(name, info) != 0)
        count_file_error(EC_SETTIME, name);
    if (mode_wanted && set_file_mode(name, first_mode) != 0)
        count_file_error(EC_SETMODE, name);
    if (opt_xattr)
        apply_xattrs(info);
    if (opt_xfflags && !is_link)
        apply_fflags(info);
    if (!opt_no_same_owner && privileged && fits_owner_id(info->f_uid) && fits_owner_id(info->f_gid)) {
        // Never through a link: a link member must not re-own its target.
        // Changing the owner clears the set-id bits: set them again.
        if (lchown(name, (uid_t)info->f_uid, (gid_t)info->f_gid) == 0 && mode_wanted &&
            (info->f_mode & 07000))
            (void)set_file_mode(name, info->f_mode);
    }
    if (keep_dir) {
        directory_keeper(name, info);
        return;
    }
    if (!opt_no_restore_mtime && !is_link) {
        if (is_dir) {
            if (set_file_times(name, info) != 0)
                count_file_error(EC_SETTIME, name);
        } else {
            (void)set_file_times(name, info);
        }
    }
}
