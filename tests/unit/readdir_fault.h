// A directory read that fails with EIO after handing out a given number of
// entries ("." and ".." included): the only way to see what a reader does
// with a directory that cannot be read to its end. It stands in for both
// ways the host reads directories, readdir and getdents64. Include it in one
// file of a test executable; it replaces them in the whole executable.
#pragma once

#include <dirent.h>
#include <dlfcn.h>

#include <cerrno>

namespace readdir_fault {
inline int entries_left = -1;  // below 0: never fail
}

extern "C" struct dirent *readdir(DIR *dir)
{
    using readdir_fn = struct dirent *(*)(DIR *);
#ifdef __USE_FILE_OFFSET64
    static readdir_fn real = (readdir_fn)dlsym(RTLD_NEXT, "readdir64");
#else
    static readdir_fn real = (readdir_fn)dlsym(RTLD_NEXT, "readdir");
#endif
    if (readdir_fault::entries_left == 0) {
        readdir_fault::entries_left = -1;
        errno = EIO;
        return nullptr;
    }
    if (readdir_fault::entries_left > 0)
        readdir_fault::entries_left--;
    return real(dir);
}

// Hands out no more entries than are left, then fails.
extern "C" ssize_t getdents64(int fd, void *buffer, size_t length) noexcept
{
    using getdents_fn = ssize_t (*)(int, void *, size_t);
    static getdents_fn real = (getdents_fn)dlsym(RTLD_NEXT, "getdents64");
    if (readdir_fault::entries_left == 0) {
        readdir_fault::entries_left = -1;
        errno = EIO;
        return -1;
    }
    ssize_t got = real(fd, buffer, length);
    if (got <= 0 || readdir_fault::entries_left < 0)
        return got;
    ssize_t at = 0;
    while (at < got && readdir_fault::entries_left > 0) {
        at += ((struct dirent64 *)((char *)buffer + at))->d_reclen;
        readdir_fault::entries_left--;
    }
    return at;
}
