// Paths of extracted members.
#include "engine/ops/extpath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/format/fileinfo.h"
#include "engine/ops/remove.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"

bool warned_leading_slash = false;
const char *confirmed_name = nullptr;

namespace {

// What the safety check has learned, valid for one current directory and
// until the next removal.
struct checked_paths {
    std::string root;                      // real path of the current directory; empty: not yet taken
    std::unordered_set<std::string> safe;  // directories on members' ways found sound
    std::string last_safe;                 // the parent found sound last
    uint64_t generation = 0;               // removal_generation when learned
    std::string last_refused;              // reported already
};
checked_paths checked;

enum class way { sound, ends, outside };

bool beneath_root(const std::string &real)
{
    const std::string &root = checked.root;
    if (root == "/" || real == root)
        return true;
    return real.size() > root.size() && real.compare(0, root.size(), root) == 0 && real[root.size()] == '/';
}

// The real path of the current directory, taken once.
bool take_root()
{
    if (!checked.root.empty())
        return true;
    char *root = realpath(".", nullptr);
    if (!root)
        return false;
    checked.root = root;
    free(root);
    return true;
}

// One directory on a member's way: a real directory is sound; a symbolic
// link is sound only when it leads below the current directory (one that
// leads nowhere is not); anything else, or nothing, ends the way (the
// creation meets it and deals with it).
way look_at(const std::string &prefix)
{
    struct stat st;
    if (lstat(prefix.c_str(), &st) != 0)
        return way::ends;
    if (S_ISDIR(st.st_mode))
        return way::sound;
    if (!S_ISLNK(st.st_mode))
        return way::ends;
    if (!take_root())
        return way::outside;
    char *real = realpath(prefix.c_str(), nullptr);
    if (!real)
        return way::outside;
    bool inside = beneath_root(real);
    free(real);
    return inside ? way::sound : way::outside;
}

// True when every directory on the way to the last component of path is sound.
bool way_is_sound(const char *path)
{
    if (checked.generation != removal_generation) {
        checked.safe.clear();
        checked.last_safe.clear();
        checked.generation = removal_generation;
    }
    std::string_view whole(path);
    while (whole.size() > 1 && whole.back() == '/')
        whole.remove_suffix(1);
    size_t slash = whole.rfind('/');
    if (slash == std::string_view::npos || slash == 0)
        return true;
    // Most members share the parent of the one before: no allocation then.
    if (whole.substr(0, slash) == checked.last_safe)
        return true;
    std::string parent(whole.substr(0, slash));
    if (checked.safe.count(parent)) {
        checked.last_safe = std::move(parent);
        return true;
    }
    std::string prefix;
    size_t start = 0;
    while (start <= parent.size()) {
        size_t end = parent.find('/', start);
        if (end == std::string::npos)
            end = parent.size();
        prefix.assign(parent, 0, end);
        start = end + 1;
        if (end == 0 || parent[end - 1] == '/' || checked.safe.count(prefix))
            continue;
        way w = look_at(prefix);
        if (w == way::outside)
            return false;
        if (w == way::ends)
            return true;  // nothing deeper exists yet
        checked.safe.insert(prefix);
    }
    checked.last_safe = parent;
    return true;
}

// Reports a refusal once per name, in the path-name count.
bool refuse(const char *format, const char *name, const char *other)
{
    std::string key = std::string(name) + '\0' + (other ? other : "");
    if (checked.last_refused == key)
        return false;
    checked.last_refused = std::move(key);
    if (count_file_error(EC_SECURITY, name))
        error_code(-1, format, name, other);
    return false;
}

}  // namespace

bool has_dotdot_component(const char *path)
{
    const char *p = path;
    while (*p) {
        while (*p == '/')
            p++;
        const char *start = p;
        while (*p && *p != '/')
            p++;
        if (p - start == 2 && start[0] == '.' && start[1] == '.')
            return true;
    }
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

bool create_parent_dirs(const char *path)
{
    if (mkdir(path, 0777) == 0)
        return true;
    return ensure_parent_dirs(path) && mkdir(path, 0777) == 0;
}

bool ensure_parent_dirs(const char *path)
{
    if (opt_no_dirs_extract) {
        error_code(-1, "Directories not created.\n");
        return false;
    }
    std::string parent(path);
    while (parent.size() > 1 && parent.back() == '/')
        parent.pop_back();
    size_t slash = parent.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return true;  // the current or the root directory
    parent.resize(slash);
    int err = 0;
    if (access(parent.c_str(), F_OK) != 0) {
        if (create_parent_dirs(parent.c_str()))
            return true;
        err = errno;
        if (err != EACCES && err != EEXIST)
            return false;
    }
    struct stat st;
    if (lstat(parent.c_str(), &st) != 0) {
        if (err == EACCES)
            errno = EACCES;
        return false;
    }
    if (S_ISDIR(st.st_mode))
        return true;
    return remove_before_extract(parent.c_str(), false) && create_parent_dirs(parent.c_str());
}

bool member_path_allowed(const char *name)
{
    if (opt_absolute_names)
        return true;
    if (*name == '/')
        return refuse("'%N' is an absolute name, skipping ...\n", name, nullptr);
    if (!opt_allow_dotdot && name != confirmed_name && has_dotdot_component(name))
        return refuse("'%N' contains '..', skipping ...\n", name, nullptr);
    if (!way_is_sound(name))
        return refuse("'%N' lies beyond a symbolic link that leads outside, skipping ...\n", name, nullptr);
    return true;
}

bool link_source_allowed(const char *source, const char *member)
{
    if (opt_absolute_names)
        return true;
    if (*source == '/')
        return refuse("'%N' links to the absolute name '%N', skipping ...\n", member, source);
    if (!opt_allow_dotdot && has_dotdot_component(source))
        return refuse("'%N' links to '%N' that contains '..', skipping ...\n", member, source);
    if (!way_is_sound(source))
        return refuse("'%N' links to '%N' beyond a symbolic link that leads outside, skipping ...\n", member,
                      source);
    return true;
}

bool copy_source_allowed(const char *source, const char *member)
{
    if (opt_absolute_names)
        return true;
    if (!take_root())
        return refuse("'%N' copies '%N' from outside, skipping ...\n", member, source);
    char *real = realpath(source, nullptr);
    if (!real)
        return true;  // nothing there: the copy finds no source
    bool inside = beneath_root(real);
    free(real);
    return inside || refuse("'%N' copies '%N' from outside, skipping ...\n", member, source);
}

void forget_checked_paths()
{
    checked = checked_paths{};
    checked.generation = removal_generation;
}
