// Preloaded into a program under test: no file can be made without a name
// (an open with O_TMPFILE fails with EOPNOTSUPP, as on a file system that has
// no such files), so the program writes its files under names of their own.
// Both names of the call are defined here: neither may stand for the other.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>

extern "C" int openat(int dir, const char *path, int flags, ...)
{
    using openat_fn = int (*)(int, const char *, int, ...);
    static openat_fn real = (openat_fn)dlsym(RTLD_NEXT, "openat");
    bool nameless = (flags & O_TMPFILE) == O_TMPFILE;
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & O_CREAT) || nameless ? va_arg(args, mode_t) : 0;
    va_end(args);
    if (nameless) {
        errno = EOPNOTSUPP;
        return -1;
    }
    return real(dir, path, flags, mode);
}

// On this host both open files of any size.
extern "C" int openat64(int dir, const char *path, int flags, ...) __attribute__((alias("openat")));
