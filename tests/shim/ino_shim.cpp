// Preloaded into a program under test: a file system that gives the number
// of a removed object to a new one. The file named by VESK_INO_MAP holds
// pairs of decimal inode numbers, "FROM TO" a line, written by the test
// while the program runs (it is read again at every call): every status
// call (fstatat, fstat, statx) that finds the number FROM answers TO.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace {

template <typename F>
F real(const char *name)
{
    return (F)dlsym(RTLD_NEXT, name);
}

// The number the map gives for ino, else ino.
uint64_t mapped(uint64_t ino)
{
    const char *path = getenv("VESK_INO_MAP");
    int saved = errno;
    int fd = path ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    char text[4096];
    ssize_t n = fd >= 0 ? read(fd, text, sizeof text - 1) : -1;
    if (fd >= 0)
        close(fd);
    errno = saved;
    if (n <= 0)
        return ino;
    text[n] = '\0';
    uint64_t result = ino;
    for (char *p = text; *p;) {
        char *end;
        unsigned long long from = strtoull(p, &end, 10), to = strtoull(end, &p, 10);
        if (p == end)
            break;
        if (from == ino)
            result = to;
    }
    return result;
}

}  // namespace

extern "C" int fstatat(int dir, const char *path, struct stat *st, int flags)
{
    static auto call = real<int (*)(int, const char *, struct stat *, int)>("fstatat");
    int r = call(dir, path, st, flags);
    if (r == 0)
        st->st_ino = mapped(st->st_ino);
    return r;
}

// On this host both fill the same status.
extern "C" int fstatat64(int dir, const char *path, struct stat64 *st, int flags)
{
    return fstatat(dir, path, reinterpret_cast<struct stat *>(st), flags);
}

extern "C" int fstat(int fd, struct stat *st)
{
    static auto call = real<int (*)(int, struct stat *)>("fstat");
    int r = call(fd, st);
    if (r == 0)
        st->st_ino = mapped(st->st_ino);
    return r;
}

extern "C" int fstat64(int fd, struct stat64 *st) { return fstat(fd, reinterpret_cast<struct stat *>(st)); }

extern "C" int statx(int dir, const char *path, int flags, unsigned mask, struct statx *sx)
{
    static auto call = real<int (*)(int, const char *, int, unsigned, struct statx *)>("statx");
    int r = call(dir, path, flags, mask, sx);
    if (r == 0)
        sx->stx_ino = mapped(sx->stx_ino);
    return r;
}
