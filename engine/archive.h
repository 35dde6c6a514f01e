// Opening and closing the archive, and compressed input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <sys/time.h>

// Compression kinds, by the first bytes of the archive.
enum {
    CMP_UNKNOWN = 0,
    CMP_PACK = 1,
    CMP_GZIP = 2,
    CMP_LZW = 3,
    CMP_FREEZE = 4,
    CMP_LZH = 5,
    CMP_PKZIP = 6,
    CMP_BZIP2 = 7,
};

extern FILE *archive_stream;      // the open archive; null for the null archive
extern FILE *verbose_stream;      // stderr when the archive is stdout, else stdout
extern int detected_compression;  // kind found on the first block
extern struct timeval starttime;  // time of the last opening, with opt_time

// A creation into the null device: no stream, nothing is written.
int null_archive_in_force();

// Ends the program on a remote archive name; returns for a local one.
void refuse_remote_archive();
// Opens the current archive name; ends the program on failure.
void open_archive();
// Closes archive_stream (not for the null archive). A failed close of an
// archive being written ends the program like a failed write.
void close_archive();
// Replaces archive_stream by the output of the decompressor.
void open_decompress_pipe();
// The descriptor of archive_stream, -1 for the null archive.
int archive_descriptor();

// The compression kind of the first bytes of block (512 bytes), 0 when none.
int detect_compression(const void *block);
// The kind's name; "unknown" for 0 and any number outside 0 to 7.
const char *compression_name(int kind);
