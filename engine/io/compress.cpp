// Compressed archives.
#include "engine/io/compress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/format/detect.h"
#include "engine/format/header.h"
#include "engine/format/props.h"
#include "engine/io/medium.h"
#include "engine/state/options.h"
#include "support/diag.h"
#include "support/stream.h"

int detected_compression;

static bool decompressor_running;  // archive_stream comes from popen

static const char *const compression_names[] = {
    "unknown", "pack", "gzip", "lzw", "freeze", "lzh", "pkzip", "bzip2",
};

int detect_compression(const void *block)
{
    const unsigned char *b = (const unsigned char *)block;
    if (b[0] == 0x1F) {
        switch (b[1]) {
        case 0x1E: return CMP_PACK;
        case 0x8B: return CMP_GZIP;
        case 0x9D: return CMP_LZW;
        case 0x9E: return CMP_FREEZE;
        case 0xA0: return CMP_LZH;
        default: break;
        }
    }
    if (b[0] == 'P' && b[1] == 'K' && b[2] == 0x03 && b[3] == 0x04)
        return CMP_PKZIP;
    if (b[0] == 'B' && b[1] == 'Z' && b[2] == 'h')
        return CMP_BZIP2;
    return CMP_UNKNOWN;
}

const char *compression_name(int kind)
{
    if (kind < 0 || kind > CMP_BZIP2)
        return compression_names[0];
    return compression_names[kind];
}

void detect_compressed_archive()
{
    unsigned char block[TAR_BLOCK_SIZE] = {};
    // Standard input may start the archive anywhere in its file.
    int64_t start = archive_seek(0, SEEK_CUR);
    raw_archive_read((char *)block, TAR_BLOCK_SIZE);
    if (detect_header_type(block, false) == HT_UNDEFINED) {
        detected_compression = detect_compression(block);
        int notice = !opt_quiet && !opt_print_archive_type;
        if (detected_compression >= CMP_PACK && detected_compression <= CMP_PKZIP) {
            if (notice)
                error_code(-1, "WARNING: Archive is '%s' compressed, trying to use the -z option.\n",
                           compression_name(detected_compression));
            opt_gzip = 1;
        } else if (detected_compression == CMP_BZIP2) {
            if (notice)
                error_code(-1, "WARNING: Archive is 'bzip2' compressed, trying to use the -bz option.\n");
            opt_bzip2 = 1;
        } else if (detected_compression != CMP_UNKNOWN && !opt_quiet) {
            error_code(-1, "WARNING: Unknown compression type %d.\n", detected_compression);
        }
    }
    archive_seek(start > 0 ? start : 0, SEEK_SET);
}

// A compressed stream read without its decompressor (from a pipe, where it is
// not recognised at opening) seldom fills whole blocks: name the cause rather
// than the odd size.
void refuse_compressed_start(const char *buf, int64_t total)
{
    unsigned char start[4] = {};
    memcpy(start, buf, (size_t)(total < 4 ? total : 4));
    int kind = detect_compression(start);
    if (kind == CMP_BZIP2)
        fatal_code(-1, "Archive is 'bzip2' compressed, try to use the -bz option.\n");
    if (kind != CMP_UNKNOWN)
        fatal_code(-1, "Archive is '%s' compressed, try to use the -z option.\n", compression_name(kind));
}

void open_decompress_pipe()
{
    const char *program = opt_compress_program != nullptr ? opt_compress_program
                          : opt_bzip2                     ? "bzip2"
                          : opt_compress                  ? "compress"
                                                          : "gzip";
    opt_read_full_records = 1;
    if (opt_create) {
        const char *suffix = opt_compress                      ? "Z"
                             : opt_bzip2                       ? "bz2"
                             : opt_compress_program != nullptr ? opt_compress_program
                                                               : "gz";
        fatal_code(-1, "Use a command like: vesk -c dir | %s >dir.tar.%s\n", program, suffix);
    }
    std::string command = std::string(program) + " -d";
    int saved = dup(0);
    if (saved < 0)
        fatal_errno("Compress pipe failed\n");
    fcntl(saved, F_SETFD, FD_CLOEXEC);
    if (dup2(archive_descriptor(), 0) < 0) {
        close(saved);
        fatal_errno("Compress pipe failed\n");
    }
    FILE *pipe = popen(command.c_str(), "r");
    int err = errno;
    dup2(saved, 0);
    close(saved);
    if (pipe == nullptr) {
        errno = err;
        fatal_errno("Compress pipe failed\n");
    }
    FILE *old = archive_stream;
    if (old != stdin && old != stdout && old != stderr)
        close_file_stream(old);
    archive_stream = pipe;
    decompressor_running = true;
    setvbuf(pipe, nullptr, _IONBF, 0);
    set_stream_conditions(pipe, 0);
}

bool reading_decompressor() { return decompressor_running; }

void close_decompress_pipe(FILE *stream)
{
    // The decompressor's exit status is not examined.
    decompressor_running = false;
    forget_stream_flags(stream);
    pclose(stream);
}
