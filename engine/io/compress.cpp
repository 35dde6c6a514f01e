// Compressed archives.
#include "engine/io/compress.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/format/detect.h"
#include "engine/format/header.h"
#include "engine/format/props.h"
#include "engine/io/medium.h"
#include "engine/state/frontend.h"
#include "engine/state/hooks.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/stream.h"

int detected_compression;

static bool decompressor_running;       // archive_stream comes from popen
static std::string decompress_command;  // the command it runs, for messages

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

static const char *decompressor_program()
{
    return opt_compress_program != nullptr ? opt_compress_program
           : opt_bzip2                     ? "bzip2"
           : opt_compress                  ? "compress"
                                           : "gzip";
}

bool compression_asked() { return opt_compress || opt_gzip || opt_bzip2 || opt_compress_program != nullptr; }

void refuse_compressed_creation()
{
    const char *suffix = opt_compress                      ? "Z"
                         : opt_bzip2                       ? "bz2"
                         : opt_compress_program != nullptr ? opt_compress_program
                                                           : "gz";
    // The program that runs, as its own command line writes an archive.
    const command_line *cli = active_command_line;
    std::string example =
        cli && cli->create_example ? cli->create_example : std::string(current_program_name()) + " -c dir";
    fatal_code(-1, "Use a command like: %s | %s >dir.tar.%s\n", example.c_str(), decompressor_program(),
               suffix);
}

void open_decompress_pipe()
{
    const char *program = decompressor_program();
    opt_read_full_records = 1;
    if (opt_create)
        refuse_compressed_creation();
    decompress_command = std::string(program) + " -d";
    const std::string &command = decompress_command;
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

// gzip (and the programs that share its statuses) ends with 2 after a
// warning, such as trailing garbage after a complete stream: the data it gave
// is whole.
static bool status_2_is_warning()
{
    static const char *const programs[] = {"gzip", "gunzip", "pigz", "xz"};
    const char *program = decompressor_program();
    const char *slash = strrchr(program, '/');
    const char *base = slash != nullptr ? slash + 1 : program;
    for (const char *p : programs)
        if (strcmp(base, p) == 0)
            return true;
    return false;
}

// The decompressor's end: a failure means that what was read is not the
// whole archive (a damaged or truncated file, a missing or wrong program), so
// it is reported and counted as a read problem, which fails the run. A
// warning is said and fails nothing.
static void check_decompressor_status(int status)
{
    const char *command = decompress_command.c_str();
    if (status == -1) {
        error_errno("Cannot get the exit status of '%s'.\n", command);
    } else if (WIFSIGNALED(status)) {
        error_code(-1, "%s was killed by signal %d.\n", command, WTERMSIG(status));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 2 && status_2_is_warning()) {
        error_code(-1, "WARNING: %s ended with a warning (status 2).\n", command);
        return;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        error_code(-1, "%s exited with status %d.\n", command, WEXITSTATUS(status));
    } else {
        return;
    }
    count_problem(EC_READ);
}

void close_decompress_pipe(FILE *stream)
{
    decompressor_running = false;
    // Whatever follows the end of the archive is read as well, so that the
    // decompressor checks its whole input and ends on its own, never on a
    // broken pipe.
    static char rest[64 * 1024];
    while (read_retrying(fileno(stream), rest, sizeof rest) > 0) {
    }
    forget_stream_flags(stream);
    check_decompressor_status(pclose(stream));
}
