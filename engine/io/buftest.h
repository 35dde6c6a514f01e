// The record buffer's calls that only the tests make: the engine writes
// through buffer.h, whose writers call these themselves.
#pragma once

#include <cstdint>

#include "engine/io/buffer.h"

// Releases the buffer and clears all state (own_pid back to 0).
void release_archive_buffer();
void put_zero_block();
// Writes the first n bytes of the record out, changing volume on the way.
void write_archive_record(int64_t n);
// Writes n bytes to the medium as they are (turned round, in a copy, for a
// byte-swapped archive); buf is never written to. Bytes written, or -2 at
// the end of the medium of a multivolume archive.
int64_t raw_archive_write(const char *buf, int64_t n);
// Writes every record still in the buffer.
void flush_archive_buffer();
