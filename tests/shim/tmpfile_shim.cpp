// Preloaded into a program under test: no file can be made without a name
// (an open with O_TMPFILE fails with EOPNOTSUPP, as on a file system that has
// no such files), so the program writes its files under names of their own.
// Both names of the call are defined here: neither may stand for the other.
// With VESK_RENAME_REPLACES_ONLY set, a rename with flags (one that must not
// replace, or that exchanges two names) fails with EINVAL as well, as on
// some network file systems.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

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

extern "C" int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags)
{
    using renameat2_fn = int (*)(int, const char *, int, const char *, unsigned);
    static renameat2_fn real = (renameat2_fn)dlsym(RTLD_NEXT, "renameat2");
    if (flags && getenv("VESK_RENAME_REPLACES_ONLY")) {
        errno = EINVAL;
        return -1;
    }
    return real(from_dir, from, to_dir, to, flags);
}
