// A readdir that fails with EIO after handing out a given number of entries
// ("." and ".." included): the only way to see what a reader does with a
// directory that cannot be read to its end. Include it in one file of a test
// executable; it stands in for the host's readdir in the whole executable.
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
