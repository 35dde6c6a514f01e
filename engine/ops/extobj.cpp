// Creating extracted objects.
#include "engine/ops/extobj.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/format/fileinfo.h"
#include "engine/format/table.h"
#include "engine/fs/chdir.h"
#include "engine/fs/vesk_unix.h"
#include "engine/io/mdata.h"
#include "engine/ops/dirtime.h"
#include "engine/ops/extpath.h"
#include "engine/ops/remove.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/stream.h"

namespace {

// A new file only ("x": O_CREAT with O_EXCL, which never follows a link at
// the name), opened by the C library itself: no call to check the descriptor's
// flags as taking over an open descriptor needs.
FILE *create_new_file(const char *name) { return fopen(name, "wxe"); }

void leave_directory()
{
    dirtime_finish();
    forget_checked_paths();
}

// Data of a member that is not a regular file is never used.
void skip_data_of(file_info *info)
{
    if (info->f_rsize > 0)
        (void)skip_member_data(info);
}

// One try at making the object: 0, or -1 with the error number set; -2 when
// no retry can help.
typedef int (*create_fn)(const file_info *info, void *arg);

// The parent step only when a directory on the way is missing or is not one.
constexpr int PARENTS_ONLY_WHEN_MISSING = 1;
constexpr int REMOVE_ON_EISDIR = 2;  // a directory in the way may go too

// Creates, then after making the parents, then after removing what is in
// the way; 0 on success, else the error number of the last try.
int create_with_retries(const file_info *info, create_fn create, void *arg, int flags)
{
    int result = create(info, arg);
    if (result == 0)
        return 0;
    int err = errno;
    if (result == -2)
        return err;
    if (!(flags & PARENTS_ONLY_WHEN_MISSING) || err == ENOENT || err == ENOTDIR) {
        if (ensure_parent_dirs(info->f_name)) {
            if (create(info, arg) == 0)
                return 0;
            err = errno;
        }
    }
    if (err == EACCES || err == EEXIST || (err == EISDIR && (flags & REMOVE_ON_EISDIR))) {
        if (remove_before_extract(info->f_name, false)) {
            if (create(info, arg) == 0)
                return 0;
            err = errno;
        }
    }
    return err;
}

// The final failure: counted as "OPEN" and reported unless hidden.
bool report_failure(const char *name, int err, const char *format, const char *a, const char *b)
{
    if (count_file_error(EC_OPEN, name)) {
        errno = err;
        error_errno(format, a, b);
    }
    return false;
}

// The host's file-type bits of a special member.
mode_t special_type(const file_info *info)
{
    if (info->f_type & S_IFMT)
        return info->f_type & S_IFMT;
    uint32_t bits = info->f_xftype < (uint32_t)XFT_COUNT ? xftype_to_modetype_table[info->f_xftype] : S_IFMT;
    return bits == S_IFMT ? 0 : bits;
}

// Set-id bits go on only after the owner is set (with the attributes).
mode_t creation_mode(const file_info *info) { return info->f_mode & 0777; }

int make_hardlink(const file_info *info, void *)
{
    // The target itself, even when it is a symbolic link.
    return linkat(AT_FDCWD, info->f_lname, AT_FDCWD, info->f_name, 0);
}

int make_symlink(const file_info *info, void *) { return make_symlink_with_clock(info); }

int make_fifo(const file_info *info, void *) { return mkfifo(info->f_name, creation_mode(info)); }

int make_special(const file_info *info, void *)
{
    mode_t type = special_type(info);
    if (!type) {
        errno = EINVAL;
        return -1;
    }
    return mknod(info->f_name, creation_mode(info) | type, makedev(info->f_rdevmaj, info->f_rdevmin));
}

int make_output(const file_info *info, void *arg)
{
    FILE *stream = open_output_file(info->f_name);
    *static_cast<FILE **>(arg) = stream;
    return stream ? 0 : -1;
}

struct copy_try {
    bool symlink;
};

int make_copy(const file_info *info, void *arg)
{
    copy_try *c = static_cast<copy_try *>(arg);
    // A source that cannot be used stays so whatever the destination: no
    // parent is made and nothing is removed for it.
    int result = copy_file_contents(info->f_lname, info->f_name, c->symlink);
    return result >= 0 ? 0 : result == -2 ? -2 : -1;
}

}  // namespace

void begin_extraction()
{
    directory_keeper = dirtime_from_info;
    before_directory_change = leave_directory;
    forget_checked_paths();
}

void end_extraction()
{
    leave_directory();
    directory_keeper = nullptr;
    before_directory_change = nullptr;
}

bool extract_directory(file_info *info)
{
    skip_data_of(info);
    const char *name = info->f_name;
    if (!member_path_allowed(name))
        return false;
    if (opt_metadata_only)
        return true;
    struct stat st;
    if (lstat(name, &st) == 0 && S_ISDIR(st.st_mode))
        return true;
    int err = 0;
    if (ensure_parent_dirs(name)) {
        if (lstat(name, &st) == 0 && S_ISDIR(st.st_mode))
            return true;
        if (mkdir(name, 0777) == 0)
            return true;
        err = errno;
        if ((err == EACCES || err == EEXIST) && remove_before_extract(name, false)) {
            if (mkdir(name, 0777) == 0)
                return true;
            err = errno;
        }
    } else {
        err = errno;
    }
    return report_failure(name, err, "Cannot make dir '%N'.\n", name, nullptr);
}

bool extract_hardlink(file_info *info)
{
    skip_data_of(info);
    if (opt_to_stdout)
        return true;  // nothing of a link goes to standard output
    if (!member_path_allowed(info->f_name) || !link_source_allowed(info->f_lname, info->f_name))
        return false;
    if (opt_metadata_only)
        return true;
    if (check_same_file(info, false))
        return false;
    if (opt_copylinks)
        return extract_link_as_copy(info, false);
    if (opt_hardlinks)
        return hardlinks_not_implemented(info);
    int err = create_with_retries(info, make_hardlink, nullptr, 0);
    return !err ||
           report_failure(info->f_name, err, "Cannot link '%N' to '%N'.\n", info->f_name, info->f_lname);
}

bool extract_symlink(file_info *info)
{
    skip_data_of(info);
    if (!member_path_allowed(info->f_name))
        return false;
    if (opt_metadata_only)
        return true;
    if (opt_copylinks)
        return extract_link_as_copy(info, true);
    if (opt_symlinks)
        return symlinks_not_implemented(info);
    int err = create_with_retries(info, make_symlink, nullptr, 0);
    return !err || report_failure(info->f_name, err, "Cannot create symbolic link '%N' to '%N'.\n",
                                  info->f_name, info->f_lname);
}

bool extract_fifo(file_info *info)
{
    skip_data_of(info);
    if (!member_path_allowed(info->f_name))
        return false;
    if (opt_metadata_only)
        return true;
    int err = create_with_retries(info, make_fifo, nullptr, 0);
    return !err || report_failure(info->f_name, err, "Cannot make fifo '%N'.\n", info->f_name, nullptr);
}

bool extract_special(file_info *info)
{
    skip_data_of(info);
    if (!member_path_allowed(info->f_name))
        return false;
    if (opt_metadata_only)
        return true;
    int err = create_with_retries(info, make_special, nullptr, 0);
    const char *kind = info->f_xftype == XFT_FIFO ? "fifo" : "special";
    return !err || report_failure(info->f_name, err, "Cannot make %s '%N'.\n", kind, info->f_name);
}

namespace {
FILE *early_stream;  // made by create_regular_file_early for early_member
const file_info *early_member;
}  // namespace

bool create_regular_file_early(file_info *info)
{
    if (info->f_xftype != XFT_REGULAR || info->f_filetype != FTYPE_FILE || opt_refresh_old_files ||
        opt_metadata_only || opt_to_stdout || opt_unlink_first || opt_no_extract || opt_restore)
        return false;
    FILE *stream = create_new_file(info->f_name);
    if (stream == nullptr)
        return false;
    early_stream = wrap_descriptor(stream, fileno(stream), MODE_WRITE | MODE_BINARY | MODE_UNBUFFERED);
    early_member = info;
    return true;
}

bool extract_regular_file(file_info *info)
{
    if (early_stream != nullptr && early_member == info) {
        FILE *stream = early_stream;
        early_stream = nullptr;
        return write_file_data(stream, info);
    }
    if (opt_to_stdout)
        return write_file_data(stdout, info);
    if (!member_path_allowed(info->f_name)) {
        (void)skip_member_data(info);
        return false;
    }
    if (opt_metadata_only) {
        (void)skip_member_data(info);
        return true;
    }
    FILE *stream = nullptr;
    int err = create_with_retries(info, make_output, &stream, PARENTS_ONLY_WHEN_MISSING | REMOVE_ON_EISDIR);
    if (err) {
        report_failure(info->f_name, err, "Cannot create '%N'.\n", info->f_name, nullptr);
        (void)skip_member_data(info);
        return false;
    }
    return write_file_data(stream, info);
}

FILE *open_output_file(const char *name)
{
    FILE *stream = create_new_file(name);
    if (stream == nullptr && errno == EEXIST) {
        struct stat st;
        if (lstat(name, &st) != 0) {
            errno = EEXIST;
            return nullptr;
        }
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return nullptr;
        }
        if (unlink(name) != 0)
            return nullptr;
        removal_generation++;
        stream = create_new_file(name);
    }
    if (stream == nullptr)
        return nullptr;
    return wrap_descriptor(stream, fileno(stream), MODE_WRITE | MODE_BINARY | MODE_UNBUFFERED);
}

bool check_same_file(const file_info *info, bool follow)
{
    struct stat a, b;
    int (*look)(const char *, struct stat *) = follow ? stat : lstat;
    if (look(info->f_name, &a) != 0 || look(info->f_lname, &b) != 0)
        return false;
    if (a.st_dev != b.st_dev || a.st_ino != b.st_ino)
        return false;
    if (count_file_error(EC_SAMEFILE, info->f_lname))
        error_code(-1, "'%N' from/to identical, skipping ...\n", info->f_name);
    return true;
}

bool extract_link_as_copy(file_info *info, bool symlink)
{
    if (check_same_file(info, true))
        return false;
    copy_try c = {symlink};
    int err = create_with_retries(info, make_copy, &c, REMOVE_ON_EISDIR);
    return !err || report_failure(info->f_name, err, "Cannot create link copy '%N' from '%N'.\n",
                                  info->f_name, info->f_lname);
}

int copy_file_contents(const char *source, const char *destination, bool symlink)
{
    std::string from(source);
    const char *slash = strrchr(destination, '/');
    if (symlink && source[0] != '/' && slash)
        from.insert(0, destination, (size_t)(slash - destination + 1));
    if (!copy_source_allowed(from.c_str(), destination)) {
        errno = EPERM;
        return -2;
    }
    struct stat st;
    if (lstat(from.c_str(), &st) != 0) {
        if (count_file_error(EC_STAT, from.c_str()))
            error_errno("Cannot stat '%N'.\n", from.c_str());
        return -2;
    }
    if (!S_ISREG(st.st_mode)) {
        error_code(-1, "Not a file. Cannot copy from '%N'.\n", from.c_str());
        errno = EINVAL;
        return -2;
    }
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        error_errno("Cannot open '%N'.\n", from.c_str());
        return -1;
    }
    FILE *out = open_output_file(destination);
    if (!out) {
        int err = errno;
        close(in);
        errno = err;
        return -1;
    }
    static char buffer[65536];
    ssize_t got;
    int result = 0;
    while ((got = read_retrying(in, buffer, sizeof buffer)) > 0) {
        if (write_retrying(fileno(out), buffer, (size_t)got) != got) {
            result = -1;
            break;
        }
    }
    if (got < 0)
        result = -1;
    int err = errno;
    close(in);
    if (close_file_stream(out) != 0 && result == 0)
        result = -1;
    else
        errno = err;
    return result;
}

bool symlinks_not_implemented(const file_info *info)
{
    error_code(-1, "Option -symlinks not yet implemented.\n");
    error_code(-1, "Cannot create symbolic link '%N' to '%N'.\n", info->f_name, info->f_lname);
    return false;
}

bool hardlinks_not_implemented(const file_info *info)
{
    error_code(-1, "Option -hardlinks not yet implemented.\n");
    error_code(-1, "Cannot link '%N' to '%N'.\n", info->f_name, info->f_lname);
    return false;
}
