// The archive medium: the open archive stream and its raw transfers, seeks and
// tape requests, below the record buffer.
#pragma once

#include <cstdint>
#include <cstdio>

extern FILE *archive_stream;  // the open archive; null for the null archive
extern FILE *verbose_stream;  // stderr when the archive is stdout, else stdout

// A creation into the null device: no stream, nothing is written.
int null_archive_in_force();
// The descriptor of archive_stream, -1 for the null archive.
int archive_descriptor();
// The current archive name (opt_archive_names at current_archive_index).
const char *current_archive_name();

// One read of at most n bytes; 0 at the end. A failed read ends the program.
int64_t raw_archive_read(char *buf, int64_t n);
// Writes all n bytes unless a call fails; returns the bytes written and sets
// *err to the failing call's error number (0 when all went out). Nothing is
// written, and n is returned, for the null archive.
int64_t medium_write(const char *buf, int64_t n, int *err);
// A new archive replaces what a plain file held before: with planned set, the
// next medium_write first empties the file. Until then a refused or failed
// creation leaves an old archive whole.
void plan_archive_truncation(bool planned);
// No truncation planned, and messages to standard output again: as before
// any run (reset_run_state; an archive left open is not emptied).
void forget_medium_plans();
// Takes the last bytes of a write back off a seekable medium. False when the
// medium cannot seek.
bool medium_take_back(int64_t bytes);

// Moves a plain archive file forward by bytes without reading them; false,
// with nothing moved, when the archive is no plain file or ends before that.
bool medium_seek_forward(int64_t bytes);

// True when writes of several records at once reach the medium as they
// would one by one: a plain file, a pipe or socket, or the null archive.
bool medium_takes_batches();

int mtioctl(int op, int count);
int64_t archive_seek(int64_t offset, int whence);
