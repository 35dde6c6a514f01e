// Extracted files on their way to the disk.
#include "engine/io/syncq.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/state/checkerr.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

constexpr int MOST = 256;           // files in flight at most
constexpr size_t NAME_ROOM = 1040;  // a member's name and its NUL

// A ring of files in flight, oldest at head; the names live in fixed slots,
// so keeping a file costs no allocation.
struct flight {
    int fd[MOST];
    char name[MOST][NAME_ROOM];
    int head = 0, count = 0, limit = 0;
};
flight window;

// Well below the descriptor limit, whatever it is.
int limit()
{
    if (window.limit == 0) {
        struct rlimit rl;
        rlim_t open_max = getrlimit(RLIMIT_NOFILE, &rl) == 0 ? rl.rlim_cur : 1024;
        window.limit = open_max / 4 < (rlim_t)MOST ? (int)(open_max / 4) : MOST;
        if (window.limit < 1)
            window.limit = 1;
    }
    return window.limit;
}

// fsync, repeated while interrupted (ten calls at most); EINVAL (a
// descriptor that cannot be synced) counts as success.
bool synced(int fd)
{
    for (int tries = 0; tries < 10; tries++) {
        errno = 0;
        if (fsync(fd) == 0 || errno == EINVAL)
            return true;
        if (errno != EINTR)
            return false;
    }
    return false;
}

void land_oldest()
{
    int slot = window.head;
    int fd = window.fd[slot];
    const char *name = window.name[slot];
    bool ok = synced(fd);
    if (!ok) {
        int err = errno;
        struct timespec zero[2] = {{0, 0}, {0, 0}};
        futimens(fd, zero);  // the mark of a file that may be incomplete
        errno = err;
    }
    if (close(fd) != 0 && ok)
        ok = false;
    if (!ok && count_file_error(EC_WRITE, name))
        error_errno("Cannot sync '%s'.\n", shown(name));
    window.head = (window.head + 1) % MOST;
    window.count--;
}

}  // namespace

void sync_later(int fd, const char *name)
{
    while (window.count >= limit())
        land_oldest();
    // The writeback starts now; nobody waits for it yet.
    (void)sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    int slot = (window.head + window.count) % MOST;
    window.fd[slot] = fd;
    size_t len = strnlen(name, NAME_ROOM - 1);
    memcpy(window.name[slot], name, len);
    window.name[slot][len] = '\0';
    window.count++;
}

void sync_all_now()
{
    while (window.count > 0)
        land_oldest();
}

int files_in_flight() { return window.count; }
