// Paths of extracted members.
#include "engine/ops/extpath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "engine/format/fileinfo.h"
#include "engine/fs/touched.h"
#include "engine/ops/remove.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

bool warned_leading_slash = false;

namespace {

// A refusal in a security class: counted and reported unless hidden; the
// error number says why to the caller. The format takes the names as "%s".
[[gnu::format(printf, 2, 0)]] place_found refuse(int error_class, const char *format, const char *name,
                                                 const char *other)
{
    if (count_file_error(error_class, name))
        error_code(-1, format, shown(name), shown(other));
    errno = EXDEV;
    return place_found::refused;
}

place_found found(int result)
{
    if (result == 0)
        return place_found::yes;
    return errno == EXDEV ? place_found::refused : place_found::missing;
}

// Opens the directory named by the first len bytes of path.
int open_prefix(const char *path, size_t len, reach how)
{
    std::string prefix(path, len);
    return open_beneath(prefix.c_str(), O_PATH | O_DIRECTORY, how);
}

// The directory a walk starts from: the root of the extraction, the file
// system's root for an absolute name, or the working directory.
int walk_start(const char *name, reach how, bool *owned)
{
    *owned = false;
    if (how == reach::beneath)
        return beneath_root();
    if (name[0] != '/')
        return AT_FDCWD;
    *owned = true;
    return open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
}

// The directories made on the way to members, by device and inode.
std::set<std::pair<uint64_t, uint64_t>> made_on_the_way;

// Opens the directory just made as component in dir, and remembers it.
int open_made(int dir, const std::string &component)
{
    int fd = openat(dir, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        made_on_the_way.insert({(uint64_t)st.st_dev, (uint64_t)st.st_ino});
        note_file_system(st.st_dev, fd);
    }
    return fd;
}

// Makes the missing directory component (of prefix) in dir, removing a
// non-directory in its way when removal is allowed. The new directory's
// descriptor, or -1.
int make_component(int dir, const std::string &component, const std::string &prefix, int open_error)
{
    if (open_error == ENOENT && mkdirat(dir, component.c_str(), 0777) == 0)
        return open_made(dir, component);
    if (open_error != ENOENT && open_error != ENOTDIR)
        return -1;
    if (open_error == ENOENT && errno != EEXIST)
        return -1;
    // Something that is no directory (a file, a link that leads nowhere) is in the way.
    if (component == ".." || !remove_object(dir, component.c_str(), prefix.c_str(), false)) {
        errno = ENOTDIR;
        return -1;
    }
    if (mkdirat(dir, component.c_str(), 0777) != 0)
        return -1;
    return open_made(dir, component);
}

// Walks the directories of parent (the first len bytes of name), making the
// missing ones. False with the error number set.
bool make_parents(const char *name, size_t len, reach how)
{
    bool owned;
    int dir = walk_start(name, how, &owned);
    if (dir == -1)
        return false;
    bool ok = true;
    size_t pos = 0;
    while (ok && pos < len) {
        while (pos < len && name[pos] == '/')
            pos++;
        size_t end = pos;
        while (end < len && name[end] != '/')
            end++;
        if (end == pos)
            break;
        std::string component(name + pos, end - pos);
        pos = end;
        int next = open_prefix(name, end, how);
        if (next < 0) {
            int err = errno;
            if (err == EXDEV)
                ok = false;
            else
                next = make_component(dir, component, std::string(name, end), err);
        }
        if (next < 0) {
            ok = false;
            break;
        }
        if (owned)
            close(dir);
        dir = next;
        owned = true;
    }
    int err = errno;
    if (owned)
        close(dir);
    errno = err;
    return ok;
}

}  // namespace

const char *next_component(const char *p, size_t *len)
{
    while (*p == '/')
        p++;
    if (!*p)
        return nullptr;
    const char *end = p;
    while (*end && *end != '/')
        end++;
    *len = (size_t)(end - p);
    return p;
}

bool has_dotdot_component(const char *path)
{
    size_t len;
    for (const char *c = path; (c = next_component(c, &len)) != nullptr; c += len)
        if (len == 2 && c[0] == '.' && c[1] == '.')
            return true;
    return false;
}

void strip_leading_slash(file_info *info)
{
    if (!warned_leading_slash && !opt_no_warnings)
        error_code(-1, "WARNING: skipping leading '/' on filenames.\n");
    warned_leading_slash = true;
    while (info->f_name && *info->f_name == '/')
        info->f_name++;
    if (info->f_filetype != FTYPE_SYMLINK)
        while (info->f_lname && *info->f_lname == '/')
            info->f_lname++;
}

bool leaves_as_text(const char *path)
{
    // Depth in components below the start, counted as the text reads.
    long depth = 0;
    size_t len;
    for (const char *c = path; (c = next_component(c, &len)) != nullptr; c += len) {
        if (len == 2 && c[0] == '.' && c[1] == '.') {
            if (--depth < 0)
                return true;
        } else if (!(len == 1 && c[0] == '.')) {
            depth++;
        }
    }
    return false;
}

reach member_reach(const char *name, bool confirmed)
{
    if (opt_absolute_names)
        return reach::free;
    // An allowed ".." leads out only where the text itself says so: one that
    // stays inside as it reads is held to the target like any other name,
    // so a link the archive made cannot turn it outward.
    if ((opt_allow_dotdot || confirmed) && leaves_as_text(name))
        return reach::free;
    return reach::beneath;
}

bool shares_directory(const file_info *info)
{
    return info->f_xftype == XFT_HARDLINK || (info->f_filetype == FTYPE_FILE && info->f_xftype != XFT_META);
}

place_found member_place(const char *name, bool confirmed, fs_place *place, bool share)
{
    if (!opt_absolute_names) {
        if (*name == '/')
            return refuse(EC_SECURITY, "'%s' is an absolute name, skipping ...\n", name, nullptr);
        if (!opt_allow_dotdot && !confirmed && has_dotdot_component(name))
            return refuse(EC_SECURITY, "'%s' contains '..', skipping ...\n", name, nullptr);
    }
    reach how = member_reach(name, confirmed);
    place_found result =
        found(share ? resolve_place_kept(name, how, place) : resolve_place(name, how, place));
    if (result == place_found::refused)
        return refuse(EC_SECURITY, "'%s' lies beyond a symbolic link that leads outside, skipping ...\n",
                      name, nullptr);
    return result;
}

place_found link_source_place(const char *source, const char *member, fs_place *place)
{
    if (!opt_absolute_names) {
        if (*source == '/')
            return refuse(EC_LSECURITY, "'%s' links to the absolute name '%s', skipping ...\n", member,
                          source);
        if (!opt_allow_dotdot && has_dotdot_component(source))
            return refuse(EC_LSECURITY, "'%s' links to '%s' that contains '..', skipping ...\n", member,
                          source);
    }
    place_found result = found(resolve_place(source, member_reach(source, false), place));
    if (result == place_found::refused)
        return refuse(EC_LSECURITY,
                      "'%s' links to '%s' beyond a symbolic link that leads outside, skipping ...\n", member,
                      source);
    return result;
}

int open_source(const char *source, const char *member, int flags)
{
    int fd = open_beneath(source, flags, member_reach(source, false));
    if (fd < 0 && errno == EXDEV)
        (void)refuse(EC_SECURITY, "'%s' copies '%s' from outside, skipping ...\n", member, source);
    return fd;
}

bool made_on_the_way_by_this_run(uint64_t dev, uint64_t ino)
{
    return !made_on_the_way.empty() && made_on_the_way.count({dev, ino}) != 0;
}

void forget_directories_made() { made_on_the_way.clear(); }

void forget_extraction_paths()
{
    forget_directories_made();
    warned_leading_slash = false;
}

bool ensure_parent_dirs(const char *name, fs_place *place)
{
    reach how = place->how;
    // The way was missing: the kept directory may be gone too.
    drop_kept_place();
    if (opt_no_dirs_extract) {
        error_code(-1, "Directories not created.\n");
        errno = ENOENT;
        return false;
    }
    size_t len = strlen(name);
    while (len > 1 && name[len - 1] == '/')
        len--;
    size_t parent = len;
    while (parent > 0 && name[parent - 1] != '/')
        parent--;
    if (parent > 0 && !make_parents(name, parent, how)) {
        if (errno == EXDEV)
            (void)refuse(EC_SECURITY, "'%s' lies beyond a symbolic link that leads outside, skipping ...\n",
                         name, nullptr);
        return false;
    }
    if (resolve_place(name, how, place) == 0)
        return true;
    if (errno == EXDEV)
        (void)refuse(EC_SECURITY, "'%s' lies beyond a symbolic link that leads outside, skipping ...\n", name,
                     nullptr);
    return false;
}
