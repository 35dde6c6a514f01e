// Remote-tape client. This build has no remote support: the name test and the
// host extraction work, every remote operation fails with ENOSYS.
// The programs call only remote_path_part (a remote archive name is refused
// before anything is opened); the rest is the library's, idle on purpose.
#pragma once

#include <cstdint>

struct mtget;

typedef int (*remote_message_fn_type)(int code, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
typedef void (*remote_exit_fn_type)(int code);

extern remote_message_fn_type remote_message_fn;  // initially error_code
extern remote_exit_fn_type remote_exit_fn;        // initially exit_with_handlers
extern int remote_debug_level;

// Validity bits of remote_tape_status.mask.
constexpr uint32_t RMT_VALID_TYPE = 0x1;
constexpr uint32_t RMT_VALID_DSREG = 0x2;
constexpr uint32_t RMT_VALID_ERREG = 0x20;
constexpr uint32_t RMT_VALID_RESID = 0x40;
constexpr uint32_t RMT_VALID_FILENO = 0x80;
constexpr uint32_t RMT_VALID_BLKNO = 0x100;
constexpr uint32_t RMT_VALID_FLAGS = 0x800;

// Tape status in a host-independent form.
struct remote_tape_status {
    int64_t type;
    int64_t dsreg;
    int64_t gstat;
    int64_t density;
    int64_t erreg;
    int64_t resid;
    int64_t fileno;
    int64_t blkno;
    int64_t flags;
    int64_t bf;
    int32_t spare;
    uint32_t mask;
};

// The path on the remote host (after the first ':'), or null for a local name.
const char *remote_path_part(const char *name);
// Copies the host part (at most size - 1 bytes) into buffer; null and an empty
// buffer for a local name. size must be at least 1.
char *copy_remote_host(char *buffer, int size, const char *name);
// A null argument restores the initial function.
void set_remote_callbacks(remote_message_fn_type message, remote_exit_fn_type exit_fn);
int set_remote_debug_level(int level);

// Always fails here: reports "Remote tape support not present.", errno ENOSYS, -1.
int connect_remote_host(const char *host, const char *user, const char *command);

// The remote operations: each sets errno to ENOSYS and returns -1.
int remote_open(const char *name, int flags, int mode);
int remote_close(int fd);
int64_t remote_read(int fd, void *buf, int64_t count);
int64_t remote_write(int fd, const void *buf, int64_t count);
int64_t remote_seek(int fd, int64_t offset, int whence);
int remote_ioctl(int fd, unsigned long request, void *arg);
int remote_status(int fd, remote_tape_status *status);
int remote_fstat(int fd, void *status);

// Conversions between the host's tape status and remote_tape_status.
void remote_status_to_local(struct mtget *local, const remote_tape_status *remote);
int local_status_to_remote(remote_tape_status *remote, const struct mtget *local);
