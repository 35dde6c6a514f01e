// Reads and writes on a plain descriptor.
#include "support/fdio.h"

#include <unistd.h>

#include <cerrno>

#include "support/bytes.h"

ssize_t read_retrying(int fd, void *buffer, size_t count)
{
    // The caller's error number is saved before the first try, so each retry after EINTR puts it
    // back and a successful read leaves it unchanged.
    int saved = current_errno();
    ssize_t r;
    while ((r = read(fd, buffer, count)) < 0 && current_errno() == EINTR)
        exchange_errno(saved);
    return r;
}

ssize_t write_retrying(int fd, const void *buffer, size_t count)
{
    int saved = current_errno();
    ssize_t r;
    while ((r = write(fd, buffer, count)) < 0 && current_errno() == EINTR)
        exchange_errno(saved);
    return r;
}

ssize_t write_fully(int fd, const void *buffer, size_t count)
{
    const char *at = static_cast<const char *>(buffer);
    size_t done = 0;
    while (done < count) {
        ssize_t w = write_retrying(fd, at + done, count - done);
        // Stopping on zero as well as on -1 keeps the loop from spinning forever on a descriptor
        // that accepts nothing.
        if (w <= 0) {
            if (w == 0)
                exchange_errno(ENOSPC);
            break;
        }
        done += static_cast<size_t>(w);
    }
    // Callers detect failure by comparing this with count.
    return static_cast<ssize_t>(done);
}
