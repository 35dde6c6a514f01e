// Extracted files on their way to the disk.
#include "engine/io/syncq.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/state/checkerr.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

constexpr int MOST = 4096;  // files in flight at most

struct file_in_flight {
    int fd;
    dev_t device;
    struct timespec times[2];
    size_t name_at;  // offset of its name in the window's names
};

// The files in flight, oldest first; the names live one after another in
// one text, so keeping a file costs no allocation once the window has grown.
struct flight {
    std::vector<file_in_flight> files;
    std::string names;
    int limit = 0;
    bool handler_set = false;
};
flight window;

// Well below the descriptor limit, which is raised as far as the host allows
// (up to what the window can use): the window holds one descriptor a file.
int limit()
{
    if (window.limit == 0) {
        struct rlimit rl;
        rlim_t open_max = 1024;
        if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
            rlim_t wanted = 4 * (rlim_t)MOST + 64;
            if (rl.rlim_cur < wanted && rl.rlim_cur < rl.rlim_max) {
                struct rlimit raised = {rl.rlim_max < wanted ? rl.rlim_max : wanted, rl.rlim_max};
                if (setrlimit(RLIMIT_NOFILE, &raised) == 0)
                    rl.rlim_cur = raised.rlim_cur;
            }
            open_max = rl.rlim_cur;
        }
        window.limit = open_max / 4 < (rlim_t)MOST ? (int)(open_max / 4) : MOST;
        if (window.limit < 1)
            window.limit = 1;
        window.files.reserve((size_t)window.limit);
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

// Closes a file; on_disk: its file system was synced without a failure
// since the file was opened, else the file is synced on its own. Only a
// file on the disk gets its times.
void land(const file_in_flight &f, bool on_disk)
{
    const char *name = window.names.c_str() + f.name_at;
    bool ok = on_disk || synced(f.fd);
    if (ok && futimens(f.fd, f.times) != 0)
        count_file_error(EC_SETTIME, name);
    if (close(f.fd) != 0 && ok)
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

int files_on(dev_t device, size_t from)
{
    int n = 0;
    for (size_t i = from; i < window.files.size() && n < FEW_FILES; i++)
        n += window.files[i].device == device;
    return n;
}

// Whether the file system of the file at index is on the disk: synced once
// per landing through its oldest file, whose opening starts the span a
// failure is reported for. False: the file is synced on its own.
bool system_on_disk(synced_systems *done, size_t index)
{
    dev_t device = window.files[index].device;
    if (device == 0)
        return false;
    for (int i = 0; i < done->count; i++)
        if (done->device[i] == device)
            return done->ok[i];
    if (done->count == 8)
        return false;
    bool ok = files_on(device, index) >= FEW_FILES && syncfs(window.files[index].fd) == 0;
    done->device[done->count] = device;
    done->ok[done->count++] = ok;
    return ok;
}

void land_all()
{
    synced_systems done;
    for (size_t i = 0; i < window.files.size(); i++)
        land(window.files[i], system_on_disk(&done, i));
    window.files.clear();
    window.names.clear();
}

// However the run ends, the complete files get their times once on the disk.
void land_at_exit(int, void *) { land_all(); }

}  // namespace

void sync_later(int fd, const char *name, dev_t device, const struct timespec times[2])
{
    if ((int)window.files.size() >= limit())
        land_all();
    if (!window.handler_set)
        window.handler_set = register_exit_handler(land_at_exit, nullptr) == 0;
    file_in_flight f = {fd, device, {times[0], times[1]}, window.names.size()};
    window.files.push_back(f);
    window.names.append(name);
    window.names.push_back('\0');
}

void sync_all_now() { land_all(); }

int files_in_flight() { return (int)window.files.size(); }
