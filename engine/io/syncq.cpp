// Extracted files on their way to the disk.
#include "engine/io/syncq.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/format/fileinfo.h"
#include "engine/state/checkerr.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

constexpr int MOST = 256;  // files in flight at most

// A ring of files in flight, oldest at head; the names live in fixed slots,
// so keeping a file costs no allocation.
struct flight {
    int fd[MOST];
    dev_t device[MOST];
    char name[MOST][NAME_BUFFER_BYTES];  // a member's name and its NUL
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

// Closes the file of slot; on_disk: its file system was synced without a
// failure since the file was opened, else the file is synced on its own.
void land(int slot, bool on_disk)
{
    int fd = window.fd[slot];
    const char *name = window.name[slot];
    bool ok = on_disk || synced(fd);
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
}

// The file systems synced in this landing, with their outcome: nearly
// always one, so a short list looked through.
struct synced_systems {
    dev_t device[8];
    bool ok[8];
    int count = 0;
};

// Below this many files of one file system, each file's own sync costs less
// than writing out everything the file system holds.
constexpr int FEW_FILES = 4;

int files_on(dev_t device, int from)
{
    int n = 0;
    for (int i = from; i < window.count; i++)
        n += window.device[(window.head + i) % MOST] == device;
    return n;
}

// Whether the file system of slot is on the disk: synced once per landing
// through its oldest file, whose opening starts the span a failure is
// reported for. False: the file is synced on its own.
bool system_on_disk(synced_systems *done, int slot)
{
    dev_t device = window.device[slot];
    if (device == 0)
        return false;
    for (int i = 0; i < done->count; i++)
        if (done->device[i] == device)
            return done->ok[i];
    if (done->count == 8)
        return false;
    int from = (slot - window.head + MOST) % MOST;
    bool ok = files_on(device, from) >= FEW_FILES && syncfs(window.fd[slot]) == 0;
    done->device[done->count] = device;
    done->ok[done->count++] = ok;
    return ok;
}

void land_all()
{
    synced_systems done;
    while (window.count > 0) {
        int slot = window.head;
        land(slot, system_on_disk(&done, slot));
        window.head = (window.head + 1) % MOST;
        window.count--;
    }
}

}  // namespace

void sync_later(int fd, const char *name, dev_t device)
{
    if (window.count >= limit())
        land_all();
    int slot = (window.head + window.count) % MOST;
    window.fd[slot] = fd;
    window.device[slot] = device;
    size_t len = strnlen(name, MAX_NAME_BYTES);
    memcpy(window.name[slot], name, len);
    window.name[slot][len] = '\0';
    window.count++;
}

void sync_all_now() { land_all(); }

int files_in_flight() { return window.count; }
