// Preloaded into a program under test: the file system of one device (the
// decimal number in VESK_LACKS_DEV; every device when it is not set) lacks
// the calls named in VESK_LACKS, separated by commas: "exchange" (a rename
// that exchanges two names), "noreplace" (a rename that never replaces),
// "link" (a hard link from one name to another) and "nameless" (a file made
// without a name). Such a call fails there with the error named in
// VESK_LACKS_ERRNO: EINVAL, ENOSYS or EOPNOTSUPP, as a file system, a kernel
// or a filter that does not know it answers. "owners": every object there
// belongs to nobody (65534), as on a network share that maps every user to
// one; the status calls say so. And a file system that gives the number of
// a removed object to a new one: the file named by VESK_INO_MAP holds pairs
// of decimal inode numbers, "FROM TO" a line, written by the test while the
// program runs (read again at every call): every status call that finds the
// number FROM answers TO. And VESK_CTIME_LATER: every status call answers a
// change time that many seconds later, as after a restore done a while ago:
// no restore can set a change time.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

template <typename F>
F real(const char *name)
{
    return (F)dlsym(RTLD_NEXT, name);
}

// Whether the list VESK_LACKS names call.
bool named(const char *call)
{
    const char *list = getenv("VESK_LACKS");
    size_t length = strlen(call);
    for (const char *p = list ? list : ""; *p;) {
        size_t n = strcspn(p, ",");
        if (n == length && strncmp(p, call, n) == 0)
            return true;
        p += p[n] ? n + 1 : n;
    }
    return false;
}

int lacking_errno()
{
    const char *name = getenv("VESK_LACKS_ERRNO");
    if (name && strcmp(name, "ENOSYS") == 0)
        return ENOSYS;
    if (name && strcmp(name, "EOPNOTSUPP") == 0)
        return EOPNOTSUPP;
    return EINVAL;
}

// Whether the directory dir lies on the device that lacks call: errno set.
bool lacks(const char *call, int dir)
{
    if (!named(call))
        return false;
    const char *device = getenv("VESK_LACKS_DEV");
    if (device) {
        struct stat st;
        int r = dir == AT_FDCWD ? stat(".", &st) : fstat(dir, &st);
        if (r != 0 || (unsigned long long)st.st_dev != strtoull(device, nullptr, 10))
            return false;
    }
    errno = lacking_errno();
    return true;
}

}  // namespace

extern "C" int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags)
{
    static auto call = real<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    if (((flags & RENAME_EXCHANGE) && lacks("exchange", to_dir)) ||
        ((flags & RENAME_NOREPLACE) && lacks("noreplace", to_dir)))
        return -1;
    return call(from_dir, from, to_dir, to, flags);
}

// A link from one name to another; a file without a name linked through its
// descriptor or its name in /proc is the "nameless" road's.
extern "C" int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags)
{
    static auto call = real<int (*)(int, const char *, int, const char *, int)>("linkat");
    if (flags == 0 && lacks("link", to_dir))
        return -1;
    return call(from_dir, from, to_dir, to, flags);
}

extern "C" int openat(int dir, const char *path, int flags, ...)
{
    static auto call = real<int (*)(int, const char *, int, ...)>("openat");
    bool nameless = (flags & O_TMPFILE) == O_TMPFILE;
    va_list args;
    va_start(args, flags);
    mode_t mode = (flags & O_CREAT) || nameless ? va_arg(args, mode_t) : 0;
    va_end(args);
    if (nameless && lacks("nameless", dir))
        return -1;
    return call(dir, path, flags, mode);
}

// On this host both open files of any size.
extern "C" int openat64(int dir, const char *path, int flags, ...) __attribute__((alias("openat")));

namespace {

// Whether objects on the device of the status st belong to nobody.
bool owned_by_nobody(dev_t device)
{
    if (!named("owners"))
        return false;
    const char *wanted = getenv("VESK_LACKS_DEV");
    return !wanted || (unsigned long long)device == strtoull(wanted, nullptr, 10);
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

// The seconds added to every change time.
long ctime_later()
{
    const char *text = getenv("VESK_CTIME_LATER");
    return text ? strtol(text, nullptr, 10) : 0;
}

// The status as this file system gives it.
void as_given(struct stat *st)
{
    if (owned_by_nobody(st->st_dev))
        st->st_uid = st->st_gid = 65534;
    st->st_ino = mapped(st->st_ino);
    st->st_ctim.tv_sec += ctime_later();
}

}  // namespace

extern "C" int fstatat(int dir, const char *path, struct stat *st, int flags)
{
    static auto call = real<int (*)(int, const char *, struct stat *, int)>("fstatat");
    int r = call(dir, path, st, flags);
    if (r == 0)
        as_given(st);
    return r;
}

extern "C" int fstatat64(int dir, const char *path, struct stat64 *st, int flags)
{
    return fstatat(dir, path, reinterpret_cast<struct stat *>(st), flags);
}

extern "C" int fstat(int fd, struct stat *st)
{
    static auto call = real<int (*)(int, struct stat *)>("fstat");
    int r = call(fd, st);
    if (r == 0)
        as_given(st);
    return r;
}

extern "C" int fstat64(int fd, struct stat64 *st) { return fstat(fd, reinterpret_cast<struct stat *>(st)); }

extern "C" int statx(int dir, const char *path, int flags, unsigned mask, struct statx *sx)
{
    static auto call = real<int (*)(int, const char *, int, unsigned, struct statx *)>("statx");
    int r = call(dir, path, flags, mask, sx);
    if (r == 0 && owned_by_nobody(makedev(sx->stx_dev_major, sx->stx_dev_minor)))
        sx->stx_uid = sx->stx_gid = 65534;
    if (r == 0) {
        sx->stx_ino = mapped(sx->stx_ino);
        sx->stx_ctime.tv_sec += ctime_later();
    }
    return r;
}
