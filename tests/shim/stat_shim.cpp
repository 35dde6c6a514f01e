// Preloaded into a program under test: a status call (fstatat) on a name
// that starts with VESK_FAIL_STAT_PREFIX fails with EIO, as a look at a
// file on a failing disk or a lost network share does. Both names of the
// call are defined here: neither may stand for the other.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Whether a look at path is to fail.
bool fails(const char *path)
{
    static const char *prefix = getenv("VESK_FAIL_STAT_PREFIX");
    return prefix && *prefix && path && strncmp(path, prefix, strlen(prefix)) == 0;
}

}  // namespace

extern "C" int fstatat(int dir, const char *path, struct stat *st, int flags)
{
    using fstatat_fn = int (*)(int, const char *, struct stat *, int);
    static fstatat_fn real = (fstatat_fn)dlsym(RTLD_NEXT, "fstatat");
    if (fails(path)) {
        errno = EIO;
        return -1;
    }
    return real(dir, path, st, flags);
}

// On this host both fill the same status.
extern "C" int fstatat64(int dir, const char *path, struct stat64 *st, int flags)
{
    return fstatat(dir, path, reinterpret_cast<struct stat *>(st), flags);
}
