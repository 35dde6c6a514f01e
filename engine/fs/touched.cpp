// The file systems an extraction changed.
#include "engine/fs/touched.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/fs/beneath.h"
#include "engine/state/options.h"

namespace {

struct noted_system {
    dev_t device;
    int fd;  // -1: none could be had
};

constexpr int MOST = 8;
noted_system noted[MOST];
int noted_count = 0;
bool too_many = false;  // more were met than kept: every file system is synced
dev_t last_met = 0;     // the device met last, almost always the next one's too
// The root's file system, which the caller syncs through the root: no
// entry, no descriptor held. Learned at the first device met.
dev_t root_device = 0;
bool root_learned = false;

bool is_root_device(dev_t device)
{
    if (!root_learned) {
        struct stat st;
        int root = beneath_root();
        root_device = root >= 0 && fstat(root, &st) == 0 ? st.st_dev : 0;
        root_learned = true;
    }
    return device == root_device;
}

bool known(dev_t device)
{
    for (int i = 0; i < noted_count; i++)
        if (noted[i].device == device)
            return true;
    return false;
}

// A descriptor that syncfs takes (a directory opened O_PATH it refuses),
// on the file system of fd; -1 when none could be had.
int syncable_copy(int fd)
{
    int copy = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0 && fd != AT_FDCWD)
        copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);  // an open file, or a directory not to be read
    return copy;
}

// Syncs the file system of fd; where it cannot be synced through fd, every
// file system.
int sync_through(int fd)
{
    if (fd >= 0 && syncfs(fd) == 0)
        return 0;
    if (fd >= 0 && errno != EBADF)
        return -1;
    sync();
    return 0;
}

}  // namespace

void note_file_system(dev_t device, int fd)
{
    if (device == 0 || device == last_met || opt_no_fsync)
        return;
    last_met = device;
    if (is_root_device(device) || known(device))
        return;
    if (noted_count == MOST) {
        too_many = true;
        return;
    }
    noted[noted_count++] = {device, syncable_copy(fd)};
}

bool sync_noted_file_systems()
{
    bool ok = true;
    int err = 0;
    for (int i = 0; i < noted_count; i++) {
        if (sync_through(noted[i].fd) != 0 && ok) {
            ok = false;
            err = errno;
        }
        if (noted[i].fd >= 0)
            close(noted[i].fd);
    }
    if (too_many)
        sync();
    noted_count = 0;
    too_many = false;
    last_met = 0;
    root_learned = false;
    errno = err;
    return ok;
}

void forget_noted_file_systems()
{
    for (int i = 0; i < noted_count; i++)
        if (noted[i].fd >= 0)
            close(noted[i].fd);
    noted_count = 0;
    too_many = false;
    last_met = 0;
    root_device = 0;
    root_learned = false;
}
