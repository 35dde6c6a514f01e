// Streams on the host's stdio and descriptors: mode letters, a flag word per
// stream (conditions on or off, unbuffered), retried reads and writes, lines.
//
// The standard streams are the host's stdin, stdout and stderr; they keep their
// conditions (a failed write on them raises "file_write_err", a failed read
// "file_read_err") unless someone turns them off. The programs take those two
// conditions at start-up (open_standard_descriptors) and end the run with a
// message; without a taker a raise aborts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sys/types.h>

#include "support/fdio.h"

// Flag word bits.
constexpr int SF_NO_CONDITIONS = 1;  // I/O errors return -1 instead of raising a condition
constexpr int SF_UNBUFFERED = 2;     // write/read go straight to the descriptor

// Mode bits from parse_mode_letters.
constexpr int MODE_READ = 0x1;
constexpr int MODE_WRITE = 0x2;
constexpr int MODE_BINARY = 0x4;
constexpr int MODE_APPEND = 0x8;
constexpr int MODE_CREATE = 0x10;
constexpr int MODE_TRUNCATE = 0x20;
constexpr int MODE_UNBUFFERED = 0x80;
constexpr int MODE_CLOSE_ON_FAILURE = 0x1000;  // wrap_descriptor closes the descriptor if fdopen fails

// Mode letters: r read, w write, a append, c create, t truncate, e exclusive,
// b binary, u unbuffered, l (no effect). "rw" opens read-write; neither r nor w
// opens read-only. Returns the stream or null (error number set); an unknown
// letter raises "bad_file_mode". Permissions 0666 less the umask.
FILE *open_file_stream(const char *name, const char *mode);
// The same with a relative name taken from the open directory dir
// (AT_FDCWD: the working directory).
FILE *open_file_stream_at(int dir, const char *name, const char *mode);
// 1, or 0 after a bad letter (after raising "bad_file_mode"). Outputs start cleared.
int parse_mode_letters(const char *mode, int *open_flags, int *mode_bits);
// The library's plain open (permissions 0666 less the umask); the programs do not call it.
int open_file_descriptor(const char *name, int open_flags);
// Makes (stream null) or adopts a stream on the descriptor and gives it the
// default flag word (+ SF_UNBUFFERED with MODE_UNBUFFERED). Null when fdopen fails.
FILE *wrap_descriptor(FILE *stream, int fd, int mode_bits);
// The host's stream mode for the r, w, b, a bits (never empty).
const char *stream_mode_for_bits(int mode_bits);

// enable 0: errors return -1; non-zero: errors raise. A null stream changes the
// default word given to streams made later.
void set_stream_conditions(FILE *stream, int enable);
int get_stream_flags(FILE *stream);
void set_stream_flags(FILE *stream, int flags);
void add_stream_flags(FILE *stream, int bits);
int grow_stream_flag_table(FILE *stream);
extern int default_stream_flags;
// Entries in the flag table (10, then steps of 10); for tests.
int stream_flag_table_size();
// Drops the stream's record from the flag table. Every stream that got a flag
// word is closed through close_file_stream, or (a stream from popen) through
// this and then its own close, so that no record outlives its stream.
void forget_stream_flags(FILE *stream);
// fclose, after forgetting the stream's record so that the flag table does not
// keep a node for it. Returns fclose's result.
int close_file_stream(FILE *stream);

// What a raised "file_write_err" or "file_read_err" carries: the stream and the
// error number of the failed transfer.
struct stream_failure {
    FILE *stream;
    int error;
};

// Count written or -1 (buffered: raises "file_write_err" unless conditions are off).
// An unbuffered stream is written whole (write_fully); short only after a failure.
ssize_t write_to_stream(FILE *stream, const void *buffer, size_t count);
// Count read (short or 0 at end of file) or -1 (raises "file_read_err" likewise).
ssize_t read_from_stream(FILE *stream, void *buffer, size_t count);
// Transfers straight on the stream's descriptor (an interrupted read is
// retried); the programs do not call them.
ssize_t write_stream_descriptor(FILE *stream, const void *buffer, size_t count);
ssize_t read_stream_descriptor(FILE *stream, void *buffer, size_t count);

// Reads one line (newline dropped, never stored); stores at most size - 1
// characters and a NUL, drops the rest of a longer line. Returns the length
// stored, or -1 at end of file with nothing stored. size must be >= 1.
int read_stream_line(FILE *stream, char *buffer, int size);
// read_stream_line on standard input; the programs do not call it.
int read_input_line(char *buffer, int size);

// File size, or -1 after raising "filesize" when fstat fails.
off_t get_stream_size(FILE *stream);
off_t get_stream_position(FILE *stream);
int stream_descriptor(FILE *stream);
