// Names resolved beneath a directory descriptor.
#include "engine/fs/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int root_fd = -1;
bool walk_only = false;  // openat2 is missing (or a test asked for the walk)
bool no_fchmodat2 = false;
bool no_empty_path_times = false;

// fchmodat2 (Linux 6.6) sets a mode through any descriptor, O_PATH included.
#ifdef SYS_fchmodat2
constexpr long FCHMODAT2 = SYS_fchmodat2;
#else
constexpr long FCHMODAT2 = 452;
#endif

// Closes fd keeping the error number.
void close_quietly(int fd)
{
    if (fd < 0)
        return;
    int err = errno;
    close(fd);
    errno = err;
}

constexpr int MAX_LINKS = 40;
// How often one name is resolved at most while each try loses a race: a
// rename anywhere while the kernel steps back over a ".." (it gives up with
// EAGAIN), a link swapped in between a look and an open (the walk).
constexpr int MAX_RACES = 40;

// The kernel's own resolution: links followed only while they stay below dir.
int openat2_beneath(int dir, const char *path, int flags)
{
    struct open_how how = {};
    how.flags = (uint64_t)(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    int races = 0;
    for (;;) {
        long fd = syscall(SYS_openat2, dir, path, &how, sizeof how);
        if (fd >= 0 || (errno != EINTR && (errno != EAGAIN || ++races == MAX_RACES)))
            return (int)fd;
    }
}

// One step of the walk: the directories passed so far (the root first, not
// ours to close), the components still to walk, and the links met.
struct walk_state {
    std::vector<int> stack;
    std::string todo;
    int links = 0;
};

// Takes the next component off the front of todo; false when none is left.
bool next_component(std::string &todo, std::string &component)
{
    size_t start = todo.find_first_not_of('/');
    if (start == std::string::npos) {
        todo.clear();
        return false;
    }
    size_t end = todo.find('/', start);
    if (end == std::string::npos)
        end = todo.size();
    component.assign(todo, start, end - start);
    todo.erase(0, end);
    return true;
}

bool only_slashes(const std::string &s) { return s.find_first_not_of('/') == std::string::npos; }

// A link met on the way: its target is walked in its place. An absolute
// target leaves the root.
bool expand_link(walk_state &w, const std::string &component)
{
    if (++w.links > MAX_LINKS) {
        errno = ELOOP;
        return false;
    }
    char target[4097];
    ssize_t n = readlinkat(w.stack.back(), component.c_str(), target, sizeof target - 1);
    if (n < 0)
        return false;
    if (n == 0 || target[0] == '/') {
        errno = n == 0 ? ENOENT : EXDEV;
        return false;
    }
    // What is left of the path starts with its "/", or is empty when the link
    // was the last component: its target is then the last in its turn.
    w.todo.insert(0, target, (size_t)n);
    return true;
}

bool is_link_at(int dir, const std::string &component)
{
    struct stat st;
    return fstatat(dir, component.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The walk for kernels without openat2: each component is opened without
// following; a link is read and its target walked in its place; ".." steps
// back and never above the root.
int walk_beneath(int root, const char *path, int flags)
{
    walk_state w;
    w.stack.push_back(root);
    w.todo = path;
    std::string component;
    int result = -1;
    for (;;) {
        if (!next_component(w.todo, component)) {
            result = openat(w.stack.back(), ".", flags | O_CLOEXEC);
            break;
        }
        bool last = only_slashes(w.todo);
        if (component == ".")
            continue;
        if (component == "..") {
            if (w.stack.size() == 1) {
                errno = EXDEV;
                break;
            }
            close_quietly(w.stack.back());
            w.stack.pop_back();
            continue;
        }
        bool follow = !last || !(flags & O_NOFOLLOW);
        if (follow && is_link_at(w.stack.back(), component)) {
            if (!expand_link(w, component))
                break;
            continue;
        }
        if (last && w.todo.empty()) {
            // The last component, opened as asked; never through a link that
            // appeared since the look.
            result = openat(w.stack.back(), component.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
            if (result < 0 && errno == ELOOP && follow)
                errno = EAGAIN;
            break;
        }
        int fd = openat(w.stack.back(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            break;
        w.stack.push_back(fd);
    }
    for (size_t i = 1; i < w.stack.size(); i++)
        close_quietly(w.stack[i]);
    return result;
}

std::string proc_name(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool empty_path_links_refused = false;

}  // namespace

int beneath_root()
{
    if (root_fd < 0)
        root_fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    return root_fd;
}

void beneath_force_walk(bool on) { walk_only = on; }

int open_beneath(const char *path, int flags, reach how)
{
    if (how == reach::free)
        return openat(AT_FDCWD, *path ? path : ".", flags | O_CLOEXEC);
    int root = beneath_root();
    if (root < 0)
        return -1;
    if (!walk_only) {
        int fd = openat2_beneath(root, *path ? path : ".", flags);
        if (fd >= 0 || errno != ENOSYS)
            return fd;
        walk_only = true;
    }
    // A link swapped in between a look and an open is looked at again.
    for (int tries = 0; tries < MAX_RACES; tries++) {
        int fd = walk_beneath(root, path, flags);
        if (fd >= 0 || errno != EAGAIN)
            return fd;
    }
    errno = ELOOP;
    return -1;
}

namespace {

// Names the last component of path (trailing slashes dropped) in place and
// gives the text of its directory: 1, or 0 when the name has none (the root
// of the run or, with reach::free, the working directory holds it); -1 with
// ENAMETOOLONG.
int split_place(const char *path, fs_place *place, std::string *parent)
{
    size_t len = strlen(path);
    while (len > 1 && path[len - 1] == '/')
        len--;
    const char *end = path + len;
    const char *slash = static_cast<const char *>(memrchr(path, '/', len));
    const char *leaf = slash ? slash + 1 : path;
    size_t leaf_len = (size_t)(end - leaf);
    if (leaf_len == 0)
        leaf = ".", leaf_len = 1;  // "/" itself
    if (leaf_len >= sizeof place->leaf) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(place->leaf, leaf, leaf_len);
    place->leaf[leaf_len] = '\0';
    if (!slash)
        return 0;
    parent->assign(path, slash == path ? 1 : (size_t)(slash - path));
    return 1;
}

// What new files get from a directory, learned once.
struct dir_facts {
    bool learned = false;
    bool device_known = false;  // device and inode only, where not learned
    bool modes_known = false;   // no default access control list decides them
    bool group_known = false;   // new files take this group, whatever the mount says
    dev_t device = 0;
    ino_t inode = 0;
    gid_t group = 0;
};

// The directory kept between members, and the one opened last, which
// keep_place may make the kept one.
struct kept_directory {
    std::string text;
    reach how = reach::beneath;
    int fd = -1;
    int lent = 0;          // places borrowing it now
    bool dropped = false;  // closed when the last borrower is done
    dir_facts facts;
};
kept_directory kept;
struct {
    std::string text;
    reach how = reach::beneath;
    int fd = -1;
    dir_facts facts;
} last_opened;
dir_facts root_facts;

void close_kept()
{
    close_quietly(kept.fd);
    kept.fd = -1;
    kept.dropped = false;
    kept.facts = dir_facts{};
}

// The kept directory serves no later member; closed once no place borrows it.
void forget_kept()
{
    kept.text.clear();
    if (kept.fd < 0)
        return;
    if (kept.lent > 0)
        kept.dropped = true;
    else
        close_kept();
}

// fd: opened O_PATH, which the attribute calls on descriptors refuse.
bool has_default_acl(int fd, bool *known)
{
    ssize_t n = getxattr(proc_name(fd).c_str(), "system.posix_acl_default", nullptr, 0);
    *known = n >= 0 || errno == ENODATA || errno == ENOTSUP;
    return n >= 0;
}

void learn(int fd, dir_facts *facts)
{
    facts->learned = true;
    struct stat st;
    if (fstat(fd, &st) != 0)
        return;
    facts->device = st.st_dev;
    facts->inode = st.st_ino;
    bool known;
    facts->modes_known = !has_default_acl(fd, &known) && known;
    // A set-group-id directory gives its group; so may one of another group
    // on a mount that says so, which is not known here.
    static const gid_t own_group = getegid();
    facts->group = (st.st_mode & S_ISGID) ? st.st_gid : own_group;
    facts->group_known = (st.st_mode & S_ISGID) || st.st_gid == facts->group;
}

// The umask read last; -1: to be read at the next call.
int run_umask = -1;

}  // namespace

mode_t process_umask()
{
    if (run_umask < 0) {
        run_umask = (int)umask(0);
        umask((mode_t)run_umask);
    }
    return (mode_t)run_umask;
}

void refresh_process_umask() { run_umask = -1; }

void forget_directory_facts(dev_t device, ino_t inode)
{
    for (dir_facts *facts : {&kept.facts, &last_opened.facts, &root_facts})
        if ((facts->learned || facts->device_known) && facts->device == device && facts->inode == inode)
            *facts = dir_facts{};
}

void beneath_reset()
{
    drop_kept_place();
    close_quietly(root_fd);
    root_fd = -1;
    root_facts = dir_facts{};
}

void forget_beneath()
{
    beneath_reset();
    close_kept();
    kept = kept_directory{};
    last_opened.text.clear();
    last_opened.how = reach::beneath;
    last_opened.fd = -1;
    last_opened.facts = dir_facts{};
    run_umask = -1;
}

int resolve_place(const char *path, reach how, fs_place *place)
{
    release_place(place);
    place->how = how;
    std::string parent;
    int has_parent = split_place(path, place, &parent);
    if (has_parent < 0)
        return -1;
    if (!has_parent) {
        place->dir = how == reach::free ? AT_FDCWD : beneath_root();
        return place->dir == -1 ? -1 : 0;
    }
    int fd = open_beneath(parent.c_str(), O_PATH | O_DIRECTORY, how);
    if (fd < 0)
        return -1;
    place->dir = fd;
    place->owned = true;
    return 0;
}

int resolve_place_kept(const char *path, reach how, fs_place *place)
{
    release_place(place);
    std::string parent;
    int has_parent = split_place(path, place, &parent);
    if (has_parent > 0 && kept.fd >= 0 && !kept.dropped && kept.how == how && kept.text == parent) {
        place->how = how;
        place->dir = kept.fd;
        place->kept = true;
        kept.lent++;
        return 0;
    }
    // It serves this member no more than it would the next ones: its
    // descriptor goes before another is opened.
    forget_kept();
    if (resolve_place(path, how, place) != 0)
        return -1;
    if (place->owned) {
        last_opened.text = std::move(parent);
        last_opened.how = how;
        last_opened.fd = place->dir;
        last_opened.facts = dir_facts{};
    }
    return 0;
}

void keep_place(fs_place *place)
{
    if (place->kept)
        return;  // the kept directory served again
    // A member elsewhere (the top level included) may have replaced a
    // component of the kept directory's way: it serves no later member.
    forget_kept();
    if (!place->owned || place->dir != last_opened.fd)
        return;
    if (kept.fd >= 0)
        return;  // still lent: the new one waits for a later member
    kept.text = std::move(last_opened.text);
    kept.how = last_opened.how;
    kept.fd = place->dir;
    kept.facts = last_opened.facts;
    place->owned = false;
    last_opened.fd = -1;
}

void drop_kept_place()
{
    // Nor does the directory opened last become the kept one.
    last_opened.fd = -1;
    forget_kept();
}

void release_place(fs_place *place)
{
    if (place->kept && --kept.lent == 0 && kept.dropped)
        close_kept();
    if (place->owned) {
        if (place->dir == last_opened.fd)
            last_opened.fd = -1;
        close_quietly(place->dir);
    }
    place->dir = -1;
    place->owned = false;
    place->kept = false;
}

namespace {

// What is learned of the place's directory, where it is kept; else null.
dir_facts *facts_of(const fs_place *place)
{
    return place->kept                                              ? &kept.facts
           : place->owned && place->dir == last_opened.fd           ? &last_opened.facts
           : place->dir == root_fd && root_fd >= 0 && !place->owned ? &root_facts
                                                                    : nullptr;
}

}  // namespace

dev_t place_device(const fs_place *place)
{
    dir_facts *facts = facts_of(place);
    if (facts && (facts->learned || facts->device_known))
        return facts->device;
    struct stat st;
    if (fstatat(place->dir, "", &st, AT_EMPTY_PATH) != 0)
        return 0;
    if (facts) {
        facts->device = st.st_dev;
        facts->inode = st.st_ino;
        facts->device_known = true;
    }
    return st.st_dev;
}

bool new_file_status(const fs_place *place, mode_t mode, bool group_matters, struct stat *st)
{
    dir_facts *facts = facts_of(place);
    if (!facts)
        return false;
    if (!facts->learned)
        learn(place->dir, facts);
    if (!facts->modes_known || (group_matters && !facts->group_known))
        return false;
    static const uid_t owner = geteuid();
    *st = {};
    st->st_mode = S_IFREG | (mode & ~process_umask() & 07777);
    st->st_uid = owner;
    st->st_gid = facts->group;
    st->st_dev = facts->device;
    st->st_nlink = 1;
    return true;
}

int open_directory_at(int dir, const char *leaf)
{
    int fd = openat(dir, leaf, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == EACCES)
        fd = openat(dir, leaf, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return fd;
}

bool has_access_acl(int fd) { return fgetxattr(fd, "system.posix_acl_access", nullptr, 0) >= 0; }

int chmod_fd(int fd, mode_t mode)
{
    if (!no_fchmodat2) {
        long r = syscall(FCHMODAT2, fd, "", mode, AT_EMPTY_PATH);
        if (r == 0 || (errno != ENOSYS && errno != EPERM))
            return (int)r;
        // Missing, or refused by a filter: the older ways answer for themselves.
        no_fchmodat2 = errno == ENOSYS;
    }
    if (fchmod(fd, mode) == 0)
        return 0;
    if (errno != EBADF)
        return -1;
    // An O_PATH descriptor on an older kernel: through its name in /proc.
    return chmod(proc_name(fd).c_str(), mode);
}

int chown_fd(int fd, uid_t uid, gid_t gid) { return fchownat(fd, "", uid, gid, AT_EMPTY_PATH); }

int set_times_fd(int fd, const struct timespec times[2])
{
    if (!no_empty_path_times) {
        int r = utimensat(fd, "", times, AT_EMPTY_PATH);
        if (r == 0 || errno != EINVAL)
            return r;
        no_empty_path_times = true;  // an older kernel
    }
    if (futimens(fd, times) == 0)
        return 0;
    if (errno != EBADF)
        return -1;
    return utimensat(AT_FDCWD, proc_name(fd).c_str(), times, 0);
}

int chmod_at(int dir, const char *leaf, mode_t mode)
{
    int fd = openat(dir, leaf, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    int r = fstat(fd, &st);
    if (r == 0 && S_ISLNK(st.st_mode)) {
        errno = EOPNOTSUPP;  // a link has no mode of its own here
        r = -1;
    }
    if (r == 0)
        r = chmod_fd(fd, mode);
    close_quietly(fd);
    return r;
}

int link_fd_at(int fd, int dir, const char *leaf)
{
    // Linking through the descriptor itself needs the right to look up any
    // file; without it the kernel answers ENOENT.
    if (!empty_path_links_refused) {
        if (linkat(fd, "", dir, leaf, AT_EMPTY_PATH) == 0)
            return 0;
        if (errno != ENOENT && errno != EPERM && errno != EINVAL)
            return -1;
        empty_path_links_refused = true;
    }
    char proc[40];
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, proc, dir, leaf, AT_SYMLINK_FOLLOW);
}
