// Compressed archives: the kind by the first bytes, and reading through an
// external decompressor.
#pragma once

#include <cstdint>
#include <cstdio>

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

extern int detected_compression;  // kind found on the first block
// Forgets the kind found, and stops a decompressor that a run which ended
// early left running, its output (archive_stream) closed (reset_run_state).
void forget_compression();

// The compression kind of the first bytes of block (512 bytes), 0 when none.
int detect_compression(const void *block);
// The kind's name; "unknown" for 0 and any number outside 0 to 7.
const char *compression_name(int kind);

// Looks at the first block of a plain archive file: a compressed file that is
// no archive turns on the matching decompression option, with a notice.
void detect_compressed_archive();
// Ends the program when the first bytes of a stream that is read without a
// decompressor (total bytes at buf) are a compressed file, naming the option.
void refuse_compressed_start(const char *buf, int64_t total);

// True when a compression option is set (given or detected).
bool compression_asked();
// Compressed archives are never written: ends the program with a hint on how
// to compress the output instead.
[[noreturn]] void refuse_compressed_creation();
// Replaces archive_stream by the output of the decompressor, started
// directly (no shell unless its text needs one) with the archive as its
// standard input; one that cannot be started ends the run.
void open_decompress_pipe();
// True when archive_stream is the decompressor's output.
bool reading_decompressor();
// Closes the decompressor's output (stream was archive_stream) after reading
// it to its end, and waits for the decompressor. An exit status other than 0,
// or an end by a signal, is reported and counted as a read problem (EC_READ).
void close_decompress_pipe(FILE *stream);
