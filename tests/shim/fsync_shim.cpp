// Preloaded into a program under test: every fsync is logged with the
// device and inode of its file (VESK_FSYNC_LOG), and fails with EIO for
// files of the size VESK_FSYNC_FAIL_SIZE names.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" int fsync(int fd)
{
    using fsync_fn = int (*)(int);
    static fsync_fn real = (fsync_fn)dlsym(RTLD_NEXT, "fsync");
    struct stat st;
    bool known = fstat(fd, &st) == 0;
    if (const char *log = getenv("VESK_FSYNC_LOG")) {
        int out = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (out >= 0 && known) {
            char line[64];
            int n = snprintf(line, sizeof line, "%llu %llu\n", (unsigned long long)st.st_dev,
                             (unsigned long long)st.st_ino);
            (void)!write(out, line, (size_t)n);
        }
        if (out >= 0)
            close(out);
    }
    const char *fail = getenv("VESK_FSYNC_FAIL_SIZE");
    if (fail && known && S_ISREG(st.st_mode) && st.st_size == atoll(fail)) {
        errno = EIO;
        return -1;
    }
    return real(fd);
}
