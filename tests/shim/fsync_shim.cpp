// Preloaded into a program under test: every file synced is logged with its
// device and inode (VESK_FSYNC_LOG): the file of an fsync, and every regular
// file the process holds open on a file system when a syncfs of it
// succeeds. An fsync fails with EIO for files of the size
// VESK_FSYNC_FAIL_SIZE names; every syncfs fails with EIO when
// VESK_SYNCFS_FAIL is set.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void log_synced(const struct stat &st)
{
    const char *log = getenv("VESK_FSYNC_LOG");
    if (!log)
        return;
    int out = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0)
        return;
    char line[64];
    int n = snprintf(line, sizeof line, "%llu %llu\n", (unsigned long long)st.st_dev,
                     (unsigned long long)st.st_ino);
    (void)!write(out, line, (size_t)n);
    close(out);
}

}  // namespace

extern "C" int syncfs(int fd)
{
    using syncfs_fn = int (*)(int);
    static syncfs_fn real = (syncfs_fn)dlsym(RTLD_NEXT, "syncfs");
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    if (getenv("VESK_SYNCFS_FAIL")) {
        errno = EIO;
        return -1;
    }
    int result = real(fd);
    DIR *open_files = result == 0 ? opendir("/proc/self/fd") : nullptr;
    if (!open_files)
        return result;
    while (struct dirent *e = readdir(open_files)) {
        struct stat held;
        if (e->d_name[0] != '.' && fstat(atoi(e->d_name), &held) == 0 && S_ISREG(held.st_mode) &&
            held.st_dev == st.st_dev)
            log_synced(held);
    }
    closedir(open_files);
    return result;
}

extern "C" int fsync(int fd)
{
    using fsync_fn = int (*)(int);
    static fsync_fn real = (fsync_fn)dlsym(RTLD_NEXT, "fsync");
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    if (known)
        log_synced(st);
    const char *fail = getenv("VESK_FSYNC_FAIL_SIZE");
    if (fail && known && S_ISREG(st.st_mode) && st.st_size == atoll(fail)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}
