// Extracted files on their way to the disk.
#include "engine/io/syncq.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "engine/fs/beneath.h"
#include "engine/fs/lateattr.h"
#include "engine/fs/touched.h"
#include "engine/fs/vesk_unix.h"
#include "engine/state/checkerr.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

constexpr int MOST = 4096;  // files in flight at most, both windows together

struct file_in_flight {
    int fd;
    dev_t device;
    reach how;  // how far its name may lead
    struct timespec times[2];
    size_t name_at;  // offset of its name in the window's names
};

// Files in flight, oldest first; the names live one after another, each
// with its NUL, so keeping a file costs no allocation once the window has
// grown.
struct window_of_files {
    std::vector<file_in_flight> files;
    std::vector<char> names;
    const char *name_of(const file_in_flight &f) const { return names.data() + f.name_at; }
};

// The window being filled, and the full one before it whose file system a
// helper thread syncs meanwhile: the disk writes while the extraction goes
// on. The helper only syncs; everything else is done here once it is joined.
window_of_files filling, syncing;
struct {
    pthread_t thread;
    bool running = false;
    int fd = -1;
    dev_t device = 0;
    bool ok = false;
} helper;

void *sync_in_background(void *)
{
    helper.ok = syncfs(helper.fd) == 0;
    return nullptr;
}
int window_size = 0;

// The descriptors the run holds besides the files in flight (the archive,
// the directories it works in, the file just made, fd): the lowest free
// number counts them, and any gap below it.
int descriptors_held(int fd)
{
    int probe = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (probe < 0)
        return 0;
    close(probe);
    return probe;
}

// Descriptors left free under a low limit beside the files in flight and
// those the run held when the windows were sized: what the run opens while
// files wait (the directories of a name's way, the next file).
constexpr rlim_t SPARE = 8;

// Half of the files in flight that stay well below what the descriptor
// limit leaves beside those the run holds (fd among them): a quarter of it,
// but under a low limit all but a few spare ones (up to 64), since each
// window costs a sync however few files it holds. The limit is raised as
// far as the host allows (up to what the windows can use): each file in
// flight holds a descriptor.
int size_of_window(int fd)
{
    if (window_size == 0) {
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
        rlim_t held = (rlim_t)descriptors_held(fd);
        open_max = open_max > held ? open_max - held : 0;
        rlim_t low = open_max > SPARE ? std::min(open_max - SPARE, (rlim_t)64) : 0;
        rlim_t quarter = open_max / 4;
        int most = (int)std::min(std::max(quarter, low), (rlim_t)MOST);
        window_size = most / 2 > 0 ? most / 2 : 1;
        filling.files.reserve((size_t)window_size);
        syncing.files.reserve((size_t)window_size);
    }
    return window_size;
}

// Closes a file; on_disk: its file system was synced without a failure
// since the file was opened, else the file is synced on its own. Only a
// file on the disk gets its times, and keeps them only when it closes.
void land(const window_of_files &w, const file_in_flight &f, bool on_disk)
{
    const char *name = w.name_of(f);
    bool synced = on_disk || sync_file(f.fd);
    int err = errno;
    if (synced) {
        (void)set_late_attributes(f.fd, {-1, nullptr, f.times, name});
        note_file_system(f.device, f.fd);
    }
    if (close(f.fd) != 0 && synced) {
        close_failed(name, f.how, f.device, &f.times[1]);
        return;
    }
    if (!synced && count_file_error(EC_WRITE, name)) {
        errno = err;
        error_errno("Cannot sync '%s'.\n", shown(name));
    }
}

// The file systems synced for one window, with their outcome: nearly
// always one, so a short list looked through.
struct synced_systems {
    dev_t device[8];
    bool ok[8];
    int count = 0;
};

// Below this many files of one file system, each file's own sync costs less
// than writing out everything the file system holds. A window made small by
// a low descriptor limit is still synced whole once it is full: its files
// come one window after another, and a sync of each would cost far more.
constexpr int FEW_FILES = 4;
int few_files() { return window_size < FEW_FILES ? window_size : FEW_FILES; }

int files_on(const window_of_files &w, dev_t device, size_t from)
{
    int n = 0;
    for (size_t i = from; i < w.files.size() && n < few_files(); i++)
        n += w.files[i].device == device;
    return n;
}

// Whether the file system of the file at index is on the disk: synced once
// per window through its oldest file, whose opening starts the span a
// failure is reported for, when the window holds enough of its files. False:
// the file is synced on its own.
bool system_on_disk(const window_of_files &w, synced_systems *done, size_t index)
{
    dev_t device = w.files[index].device;
    if (device == 0)
        return false;
    for (int i = 0; i < done->count; i++)
        if (done->device[i] == device)
            return done->ok[i];
    if (done->count == 8)
        return false;
    bool ok = files_on(w, device, index) >= few_files() && syncfs(w.files[index].fd) == 0;
    done->device[done->count] = device;
    done->ok[done->count++] = ok;
    return ok;
}

void land_window(window_of_files &w, synced_systems done)
{
    for (size_t i = 0; i < w.files.size(); i++)
        land(w, w.files[i], system_on_disk(w, &done, i));
    w.files.clear();
    w.names.clear();
}

// The window handed over last: the outcome of the helper's sync of its
// oldest file's file system, when a helper ran, stands; the rest is synced
// as it lands.
void land_synced_window()
{
    synced_systems done;
    if (helper.running) {
        pthread_join(helper.thread, nullptr);
        helper.running = false;
        done.device[0] = helper.device;
        done.ok[0] = helper.ok;
        done.count = 1;
    }
    land_window(syncing, done);
}

// A full window goes to the helper, which syncs the file system of its
// oldest file when the window holds enough of its files (others are synced
// when the window lands).
void hand_over()
{
    land_synced_window();
    std::swap(filling, syncing);
    const file_in_flight &oldest = syncing.files.front();
    if (oldest.device == 0 || files_on(syncing, oldest.device, 0) < few_files())
        return;
    helper.device = oldest.device;
    helper.fd = oldest.fd;
    helper.ok = false;
    // Signals stay with the main thread: the helper starts with all blocked.
    // Without a helper the window is synced when it lands.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    helper.running = pthread_create(&helper.thread, nullptr, sync_in_background, nullptr) == 0;
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// At every end through the exit handlers, the complete files get their times
// once on the disk.
void land_at_exit(int, void *) { sync_all_now(); }

}  // namespace

void sync_later(int fd, const char *name, reach how, dev_t device, const struct timespec times[2])
{
    if ((int)filling.files.size() >= size_of_window(fd))
        hand_over();
    if (!exit_handler_registered(land_at_exit))
        (void)register_exit_handler(land_at_exit, nullptr);
    file_in_flight f = {fd, device, how, {times[0], times[1]}, filling.names.size()};
    filling.files.push_back(f);
    filling.names.insert(filling.names.end(), name, name + strlen(name) + 1);
}

bool files_in_flight() { return !filling.files.empty() || !syncing.files.empty(); }

void forget_sync_windows()
{
    if (helper.running)
        pthread_join(helper.thread, nullptr);
    helper = {};
    for (window_of_files *w : {&filling, &syncing}) {
        for (const file_in_flight &f : w->files)
            close(f.fd);
        *w = window_of_files{};
    }
    forget_noted_file_systems();
    window_size = 0;
}

void sync_all_now()
{
    land_synced_window();
    land_window(filling, synced_systems{});
}

bool commit_file_systems(int dir)
{
    bool ok = sync_noted_file_systems();
    int err = errno;
    // A descriptor that can be synced (dir may be O_PATH); without one,
    // every file system.
    int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        sync();
    } else {
        if (syncfs(fd) != 0 && ok) {
            ok = false;
            err = errno;
        }
        close(fd);
    }
    errno = err;
    return ok;
}

void close_failed(const char *name, reach how, dev_t device, const struct timespec *mtime)
{
    int err = errno;
    mark_incomplete_at_name(name, how, device, mtime);
    if (count_file_error(EC_WRITE, name)) {
        errno = err;
        error_errno("Cannot close '%s'.\n", shown(name));
    }
}

bool sync_file(int fd)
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
