// Preloaded into a program under test: the first call named by
// VESK_PAUSE_AFTER (mkdirat, mknodat, symlinkat, linkat, unlinkat, renameat,
// renameat2, or "exchange" for a renameat2 that exchanges two names) that
// succeeds holds the program there, its object made (or removed), until the
// test has acted; the first call named by VESK_PAUSE_BEFORE holds it
// before the call is made. Either may name several calls, separated by
// commas: the first of them holds it. Held, it opens the FIFO
// VESK_PAUSE_FIFO for reading (the test's open for writing returns then)
// and reads it to its end (the test closes it when done). Once it has held
// the program, the next call named by VESK_FAIL_NEXT fails with EIO.
#undef _FILE_OFFSET_BITS
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool paused;

// Whether the list of names (separated by commas) holds call.
bool named_in(const char *list, const char *call)
{
    size_t length = strlen(call);
    for (const char *p = list; *p;) {
        size_t n = strcspn(p, ",");
        if (n == length && strncmp(p, call, n) == 0)
            return true;
        p += p[n] ? n + 1 : n;
    }
    return false;
}

// Waits for the test, once, at a call the variable names.
void pause_at(const char *variable, const char *call)
{
    const char *wanted = getenv(variable);
    const char *fifo = getenv("VESK_PAUSE_FIFO");
    if (paused || !wanted || !fifo || !named_in(wanted, call))
        return;
    paused = true;
    int saved = errno;
    int fd = open(fifo, O_RDONLY | O_CLOEXEC);
    char byte;
    if (fd >= 0) {
        while (read(fd, &byte, 1) > 0)
            ;
        close(fd);
    }
    errno = saved;
}

// After a successful call of the name given.
void pause_after(const char *call, int result)
{
    if (result == 0)
        pause_at("VESK_PAUSE_AFTER", call);
}

// Before a call of the name given.
void pause_before(const char *call) { pause_at("VESK_PAUSE_BEFORE", call); }

template <typename F>
F real(const char *name)
{
    return (F)dlsym(RTLD_NEXT, name);
}

// The real call of the name given, held before or after as asked.
// Whether this call is the one to fail after the pause; once.
bool fails_now(const char *call)
{
    static bool failed;
    const char *wanted = getenv("VESK_FAIL_NEXT");
    if (failed || !paused || !wanted || strcmp(wanted, call) != 0)
        return false;
    failed = true;
    return true;
}

template <typename F, typename... A>
int held(const char *name, F call, A... args)
{
    bool was_paused = paused;
    pause_before(name);
    if (was_paused && fails_now(name)) {
        errno = EIO;
        return -1;
    }
    int result = call(args...);
    pause_after(name, result);
    return result;
}

}  // namespace

extern "C" int mkdirat(int dir, const char *path, mode_t mode)
{
    static auto call = real<int (*)(int, const char *, mode_t)>("mkdirat");
    return held("mkdirat", call, dir, path, mode);
}

extern "C" int mknodat(int dir, const char *path, mode_t mode, dev_t dev)
{
    static auto call = real<int (*)(int, const char *, mode_t, dev_t)>("mknodat");
    return held("mknodat", call, dir, path, mode, dev);
}

extern "C" int symlinkat(const char *target, int dir, const char *path)
{
    static auto call = real<int (*)(const char *, int, const char *)>("symlinkat");
    return held("symlinkat", call, target, dir, path);
}

extern "C" int linkat(int from_dir, const char *from, int to_dir, const char *to, int flags)
{
    static auto call = real<int (*)(int, const char *, int, const char *, int)>("linkat");
    return held("linkat", call, from_dir, from, to_dir, to, flags);
}

extern "C" int unlinkat(int dir, const char *path, int flags)
{
    static auto call = real<int (*)(int, const char *, int)>("unlinkat");
    return held("unlinkat", call, dir, path, flags);
}

extern "C" int renameat(int from_dir, const char *from, int to_dir, const char *to)
{
    static auto call = real<int (*)(int, const char *, int, const char *)>("renameat");
    return held("renameat", call, from_dir, from, to_dir, to);
}

extern "C" int renameat2(int from_dir, const char *from, int to_dir, const char *to, unsigned flags)
{
    static auto call = real<int (*)(int, const char *, int, const char *, unsigned)>("renameat2");
    return held(flags & RENAME_EXCHANGE ? "exchange" : "renameat2", call, from_dir, from, to_dir, to, flags);
}
