// The open directories of the creation walk.
#include "engine/ops/walkpath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "engine/format/fileinfo.h"
#include "engine/state/checkerr.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

// One directory of the walk path.
struct walk_level {
    int parent;        // the level it lies in; -1: the working directory
    std::string base;  // its name there (a copy: a stream's entry does not last)
    const char *name;  // its path, for messages; the caller's, alive as long as the level
    int flags;         // how it is opened
    uint64_t dev, ino;
    int fd;         // -1 while closed to keep within the budget
    bool streamed;  // read entry by entry
    DIR *stream;    // then the stream over fd
    long position;  // where the stream stood when it was closed
    bool stopped;   // cannot be reopened where it stood: its walk ends
};

std::vector<walk_level> levels;

// Directories open at once stay below the host's limit of open files.
int open_dir_budget = -10;
bool open_dir_budget_ready;

void report_open(const char *name)
{
    if (count_file_error(EC_OPEN, name))
        error_errno("Cannot open '%s'.\n", shown(name));
}

// Opens base within dirfd: 0 and the descriptor in *fd, -1 when it cannot be
// opened (errno set), 1 when it is not the directory dev/ino.
int open_known_dir(int dirfd, const char *base, int flags, uint64_t dev, uint64_t ino, int *fd)
{
    do
        *fd = openat(dirfd, base, flags);
    while (*fd < 0 && errno == EINTR);
    if (*fd < 0)
        return -1;
    struct stat st;
    if (fstat(*fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == dev && st.st_ino == ino)
        return 0;
    close(*fd);
    *fd = -1;
    return 1;
}

void shut_level(walk_level &lv)
{
    if (lv.stream != nullptr) {
        errno = 0;
        lv.position = telldir(lv.stream);
        if (errno != 0) {
            if (count_file_error(EC_OPEN, lv.name))
                error_errno("WARNING: telldir does not work on '%s'.\n", shown(lv.name));
            lv.stopped = true;
        }
        closedir(lv.stream);
        lv.stream = nullptr;
    } else {
        close(lv.fd);
    }
    lv.fd = -1;
    open_dir_budget++;
}

// Makes room for one more descriptor when the budget is used up: the
// outermost open level goes, but keep (the one about to be opened beneath).
void make_room(int keep)
{
    if (open_dir_budget > 0)
        return;
    for (size_t i = 0; i < levels.size(); i++) {
        if ((int)i != keep && levels[i].fd >= 0) {
            shut_level(levels[i]);
            return;
        }
    }
}

// Puts a stream back where it stood before the budget closed it.
bool restore_stream(walk_level &lv, int fd)
{
    lv.stream = fdopendir(fd);
    if (lv.stream == nullptr) {
        report_open(lv.name);
        close(fd);
        return false;
    }
    errno = 0;
    seekdir(lv.stream, lv.position);
    if (errno == 0)
        return true;
    if (count_file_error(EC_OPEN, lv.name))
        error_errno("WARNING: seekdir does not work on '%s'.\n", shown(lv.name));
    closedir(lv.stream);
    lv.stream = nullptr;
    return false;
}

// Reopens a level closed for the budget beneath its parent, reopened first
// when closed too.
bool ensure_open(int i)
{
    if (levels[i].fd >= 0)
        return true;
    if (levels[i].stopped)
        return false;
    int parent = levels[i].parent;
    // A level whose parent cannot be reopened ends quietly: the parent said why.
    if (parent >= 0 && !ensure_open(parent)) {
        levels[i].stopped = true;
        return false;
    }
    make_room(parent);
    walk_level &lv = levels[i];
    int fd;
    int got = open_known_dir(parent >= 0 ? levels[parent].fd : AT_FDCWD, lv.base.c_str(), lv.flags, lv.dev,
                             lv.ino, &fd);
    if (got != 0) {
        if (got < 0)
            report_open(lv.name);
        else if (count_file_error(EC_OPEN, lv.name))
            error_code(-1,
                       "'%s' was replaced while it was being archived. Its other entries are not dumped.\n",
                       shown(lv.name));
        lv.stopped = true;
        return false;
    }
    if (lv.streamed && !restore_stream(lv, fd)) {
        lv.stopped = true;
        return false;
    }
    lv.fd = fd;
    open_dir_budget--;
    return true;
}

}  // namespace

void report_replaced(const char *name)
{
    if (count_file_error(EC_OPEN, name))
        error_code(-1, "'%s' was replaced while it was being archived. Not dumped.\n", shown(name));
}

int open_walk_level(const file_place &place, const char *name, const file_info *info, bool follow,
                    bool stream)
{
    if (!open_dir_budget_ready) {
        open_dir_budget += (int)sysconf(_SC_OPEN_MAX);
        open_dir_budget_ready = true;
    }
    int dirfd = place_dirfd(place);
    if (dirfd == -1)
        return -1;
    make_room(place.level);
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    int fd;
    int got = open_known_dir(dirfd, place.base, flags, info->f_dev, info->f_ino, &fd);
    if (got != 0) {
        if (got < 0)
            report_open(name);
        else
            report_replaced(name);
        return -1;
    }
    DIR *dir = nullptr;
    if (stream && (dir = fdopendir(fd)) == nullptr) {
        report_open(name);
        close(fd);
        return -1;
    }
    open_dir_budget--;
    levels.push_back(
        {place.level, place.base, name, flags, info->f_dev, info->f_ino, fd, stream, dir, 0, false});
    return (int)levels.size() - 1;
}

void close_walk_level(int level)
{
    if (levels[level].fd >= 0) {
        if (levels[level].stream != nullptr)
            closedir(levels[level].stream);
        else
            close(levels[level].fd);
        open_dir_budget++;
    }
    levels.erase(levels.begin() + level, levels.end());
}

int walk_level_fd(int level) { return ensure_open(level) ? levels[level].fd : -1; }

const char *next_walk_entry(int level, bool *failed)
{
    *failed = false;
    for (;;) {
        if (!ensure_open(level))
            return nullptr;
        // readdir tells the end from a failure only by the error number.
        errno = 0;
        struct dirent *e = readdir(levels[level].stream);
        if (e == nullptr) {
            *failed = errno != 0;
            return nullptr;
        }
        const char *n = e->d_name;
        if (!(n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))))
            return n;
    }
}

int place_dirfd(const file_place &place) { return place.level < 0 ? AT_FDCWD : walk_level_fd(place.level); }

bool walk_path_holds(uint64_t dev, uint64_t ino)
{
    for (const walk_level &lv : levels)
        if (lv.dev == dev && lv.ino == ino)
            return true;
    return false;
}

void reset_open_dir_budget()
{
    open_dir_budget = -10;
    open_dir_budget_ready = false;
}

void forget_walk_path()
{
    for (walk_level &lv : levels) {
        if (lv.stream != nullptr)
            closedir(lv.stream);
        else if (lv.fd >= 0)
            close(lv.fd);
    }
    std::vector<walk_level>().swap(levels);
    reset_open_dir_budget();
}
