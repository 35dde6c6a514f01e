// Compressed archives.
#include "engine/io/compress.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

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

extern char **environ;

static bool decompressor_running;    // archive_stream is the decompressor's output
static pid_t decompressor_pid = -1;  // the decompressor, waited for at the close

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

// The command the decompressor runs, also for messages.
static std::string decompress_command() { return std::string(decompressor_program()) + " -d"; }

void forget_compression()
{
    detected_compression = CMP_UNKNOWN;
    if (!decompressor_running)
        return;
    // A run that ended while reading through it: its output is closed and it
    // is stopped (its input may be a terminal that never ends), without a
    // word, the run's end being said.
    decompressor_running = false;
    if (archive_stream != nullptr) {
        forget_stream_flags(archive_stream);
        fclose(archive_stream);
        archive_stream = nullptr;
    }
    if (decompressor_pid > 0) {
        kill(decompressor_pid, SIGTERM);
        while (waitpid(decompressor_pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    decompressor_pid = -1;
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

// The words of the decompressor's command: the program's text split at
// blanks, then "-d". A text that only a shell can read (quotes, variables,
// redirections, several commands) is handed to one.
static std::vector<std::string> command_words(const std::string &command)
{
    if (command.find_first_of("\"'\\$`;&|<>()*?[]{}~#\n") != std::string::npos)
        return {"/bin/sh", "-c", command};
    std::vector<std::string> words;
    size_t start = 0;
    while ((start = command.find_first_not_of(" \t", start)) != std::string::npos) {
        size_t end = command.find_first_of(" \t", start);
        words.push_back(command.substr(start, end == std::string::npos ? std::string::npos : end - start));
        start = end;
    }
    return words;
}

// Starts the decompressor with the archive on its standard input and a pipe
// on its standard output; the pipe's reading end, or -1 with the error number
// set.
static int start_decompressor(const std::string &command, int archive)
{
    std::vector<std::string> words = command_words(command);
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, archive, 0);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    int err = posix_spawnp(&decompressor_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(ends[1]);
    if (err != 0) {
        close(ends[0]);
        errno = err;
        return -1;
    }
    return ends[0];
}

void open_decompress_pipe()
{
    opt_read_full_records = 1;
    if (opt_create)
        refuse_compressed_creation();
    int fd = start_decompressor(decompress_command(), archive_descriptor());
    FILE *pipe = fd < 0 ? nullptr : fdopen(fd, "rb");
    if (pipe == nullptr) {
        if (fd >= 0)
            close(fd);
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
    std::string text = decompress_command();
    const char *command = text.c_str();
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
    fclose(stream);
    int status = -1;
    while (waitpid(decompressor_pid, &status, 0) < 0 && errno == EINTR) {
    }
    decompressor_pid = -1;
    check_decompressor_status(status);
}
