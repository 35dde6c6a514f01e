// Reads and writes on a plain descriptor, below every stream and condition.
#pragma once

#include <sys/types.h>

#include <cstddef>

// The host's read/write, repeated while interrupted; the error number of an
// interrupted try does not leak out.
ssize_t read_retrying(int fd, void *buffer, size_t count);
ssize_t write_retrying(int fd, const void *buffer, size_t count);
// Writes all count bytes, going on after short writes. Returns the bytes
// written: count, or fewer after a failure with the error number set; a write
// that moves nothing is taken as a full medium (ENOSPC).
ssize_t write_fully(int fd, const void *buffer, size_t count);
