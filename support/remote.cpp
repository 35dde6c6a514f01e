// Remote-tape client without remote support: names are recognised, every
// remote operation fails with ENOSYS.
#include "support/remote.h"

#include <sys/mtio.h>

#include <cerrno>
#include <cstring>

#include "support/diag.h"

// connect_remote_host reports through this pointer, and set_remote_callbacks puts error_code back
// here when it is handed null.
remote_message_fn_type remote_message_fn = error_code;
remote_exit_fn_type remote_exit_fn = exit_with_handlers;
int remote_debug_level = 0;

// A name is local when it starts with "/", "./" or "../", has no ':', or starts with ':'.
// Otherwise the path begins after the first ':', so "host:/dev/tape" gives "/dev/tape" and "h:a:b"
// gives "a:b".
const char *remote_path_part(const char *name)
{
    if (name == nullptr || name[0] == '/')
        return nullptr;
    // name[2] is read only when name[1] is '.', so "." and ".." stop at their NUL.
    if (name[0] == '.' && (name[1] == '/' || (name[1] == '.' && name[2] == '/')))
        return nullptr;
    const char *colon = strchr(name, ':');
    if (colon == nullptr || colon == name)
        return nullptr;
    return colon + 1;
}

char *copy_remote_host(char *buffer, int size, const char *name)
{
    buffer[0] = '\0';
    const char *path = remote_path_part(name);
    if (path == nullptr)
        return nullptr;
    // This is the host length, the bytes before the colon: for "host:/dev" the path starts at
    // index 5, so len is 4.
    size_t len = (size_t)(path - 1 - name);
    if (size <= 0)
        return buffer;
    // A long host is cut to fit with its NUL: size 3 with "host" copies "ho".
    if (len > (size_t)size - 1)
        len = (size_t)size - 1;
    memcpy(buffer, name, len);
    buffer[len] = '\0';
    return buffer;
}

void set_remote_callbacks(remote_message_fn_type message, remote_exit_fn_type exit_fn)
{
    remote_message_fn = message != nullptr ? message : error_code;
    remote_exit_fn = exit_fn != nullptr ? exit_fn : exit_with_handlers;
}

int set_remote_debug_level(int level)
{
    int old = remote_debug_level;
    remote_debug_level = level;
    return old;
}

int connect_remote_host(const char *, const char *, const char *)
{
    remote_message_fn(-1, "Remote tape support not present.\n");
    errno = ENOSYS;
    return -1;
}

// This is the common failure of every stub below; in the 64-bit ones the -1 widens to int64_t.
static int no_remote()
{
    errno = ENOSYS;
    return -1;
}

int remote_open(const char *, int, int) { return no_remote(); }
int remote_close(int) { return no_remote(); }
int64_t remote_read(int, void *, int64_t) { return no_remote(); }
int64_t remote_write(int, const void *, int64_t) { return no_remote(); }
int64_t remote_seek(int, int64_t, int) { return no_remote(); }
int remote_ioctl(int, unsigned long, void *) { return no_remote(); }
int remote_status(int, remote_tape_status *) { return no_remote(); }
int remote_fstat(int, void *) { return no_remote(); }

// A field whose validity bit is clear becomes 0, except the file and block numbers, which become
// -1. mt_gstat is not written.
void remote_status_to_local(struct mtget *local, const remote_tape_status *remote)
{
    uint32_t m = remote->mask;
    local->mt_type = (m & RMT_VALID_TYPE) ? remote->type : 0;
    local->mt_dsreg = (m & RMT_VALID_DSREG) ? remote->dsreg : 0;
    local->mt_erreg = (m & RMT_VALID_ERREG) ? remote->erreg : 0;
    local->mt_resid = (m & RMT_VALID_RESID) ? remote->resid : 0;
    local->mt_fileno = (m & RMT_VALID_FILENO) ? remote->fileno : -1;
    local->mt_blkno = (m & RMT_VALID_BLKNO) ? remote->blkno : -1;
}

// density, flags, bf and spare are zeroed. The mask still claims flags as valid, and the result is
// always 0.
int local_status_to_remote(remote_tape_status *remote, const struct mtget *local)
{
    remote->type = (int64_t)local->mt_type;
    remote->dsreg = (int64_t)local->mt_dsreg;
    remote->gstat = (int64_t)local->mt_gstat;
    remote->density = 0;
    remote->erreg = (int64_t)local->mt_erreg;
    remote->resid = (int64_t)local->mt_resid;
    remote->fileno = (int64_t)local->mt_fileno;
    remote->blkno = (int64_t)local->mt_blkno;
    remote->flags = 0;
    remote->bf = 0;
    remote->spare = 0;
    remote->mask = RMT_VALID_TYPE | RMT_VALID_DSREG | RMT_VALID_ERREG | RMT_VALID_RESID | RMT_VALID_FILENO |
                   RMT_VALID_BLKNO | RMT_VALID_FLAGS;
    return 0;
}
