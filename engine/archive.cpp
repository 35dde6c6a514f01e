// Opening and closing the archive, and compressed input.
#include "engine/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/buffer.h"
#include "engine/header.h"
#include "engine/options.h"
#include "engine/stats.h"
#include "engine/vesk_unix.h"
#include "support/bytes.h"
#include "support/diag.h"
#include "support/remote.h"
#include "support/stream.h"

// Set by open_archive and open_decompress_pipe, and cleared by close_archive.
FILE *archive_stream;
FILE *verbose_stream = stdout;
// Written only when the first block of a plain archive is not recognised as a header.
int detected_compression;
struct timeval starttime;

static int archive_is_pipe;  // archive_stream comes from popen

int null_archive_in_force() { return opt_nullout && !opt_update && !opt_append; }

// Used to keep close_archive and open_decompress_pipe from closing stdin, stdout or stderr.
static int is_standard_stream(FILE *stream)
{
    return stream == stdin || stream == stdout || stream == stderr;
}

int archive_descriptor() { return archive_stream != nullptr ? fileno(archive_stream) : -1; }

// ---- Compression kinds ----

static const char *const compression_names[] = {
    "unknown", "pack", "gzip", "lzw", "freeze", "lzh", "pkzip", "bzip2",
};

// Reads at most the first four bytes of block. The two-byte family is tested first, then the
// four-byte magic, then the three-byte one.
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

// Whether the block is recognised as any archive header (tar of either checksum
// signedness, bar, cpio), also with its bytes swapped in pairs. A block of zero
// bytes counts as a tar header.
static bool looks_like_header(const unsigned char *b, bool no_swap)
{
    const tar_header_block *h = (const tar_header_block *)b;
    uint32_t stored = 0;
    // A tar checksum passes when it matches either the unsigned or the signed sum, so archives of
    // both kinds are taken as tar.
    if (parse_octal((const char *)b + TAR_CHKSUM_OFFSET, 8, &stored)) {
        if ((int)stored == header_checksum_as(h, 0) || (int)stored == header_checksum_as(h, 1))
            return true;
    }
    // The bar test needs 'V' at byte 65 before its own checksum field is read.
    if (b[65] == 'V' && parse_octal((const char *)b + BAR_CHKSUM_OFFSET, 8, &stored) &&
        (int)stored == bar_header_checksum(h))
        return true;
    if (memcmp(b, "070701", 6) == 0 || memcmp(b, "070702", 6) == 0 || memcmp(b, "070707", 6) == 0)
        return true;
    if ((b[0] == 0x71 && (b[1] == 0xC1 || b[1] == 0xC2 || b[1] == 0xC7)) || (b[0] == 0xC7 && b[1] == 0x71))
        return true;
    // The swapped copy is tested with no_swap set, so the recursion goes only one level deep.
    if (no_swap)
        return false;
    // Swapping a copy leaves the caller's block as it was read.
    unsigned char swapped[BLOCK_SIZE];
    memcpy(swapped, b, BLOCK_SIZE);
    swap_byte_pairs(swapped, BLOCK_SIZE);
    return looks_like_header(swapped, true);
}

// ---- Opening ----

void refuse_remote_archive()
{
    if (null_archive_in_force() || opt_force_local)
        return;
    if (remote_path_part(current_archive_name()) != nullptr)
        fatal_code(-1, "Remote tape support not present.\n");
}

// A new archive replaces what the file held before.
static int creating_new_archive() { return opt_create && !opt_update && !opt_append; }

static FILE *open_named_archive(const char *name)
{
    // In compat mode a new archive never replaces a non-empty plain file; update and append still
    // open it.
    if (opt_compat_f && creating_new_archive()) {
        struct stat st;
        if (stat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            fatal_code(-1, "Will not overwrite non empty plain files in compat mode.\n");
    }
    const char *mode = opt_create ? "rwcub" : "rub";
    FILE *stream = open_file_stream(name, mode);
    // Up to 13 more tries, 10 seconds apart, only with opt_retry_open and only while the open
    // fails with EIO or EBUSY: at most 130 seconds of waiting.
    for (int retries = 0;
         stream == nullptr && opt_retry_open && retries < 13 && (errno == EIO || errno == EBUSY); retries++) {
        sleep(10);
        stream = open_file_stream(name, mode);
    }
    if (stream == nullptr)
        fatal_errno("Cannot open '%s'.\n", name);
    // Close-on-exec keeps programs started later from inheriting the archive. The decompressor
    // gets it as standard input through dup2, whose copy does not carry the flag.
    fcntl(fileno(stream), F_SETFD, FD_CLOEXEC);
    return stream;
}

// A new archive replaces what a plain file held before, so that no tail of an
// older, longer archive stays behind the end blocks. Done only once the opening
// can no longer be refused, so that a refused creation leaves the file alone.
static void truncate_old_archive(const char *name)
{
    // A descriptor that fstat cannot read, or a device, pipe or empty file, is left as it is.
    int fd = archive_descriptor();
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && ftruncate(fd, 0) != 0)
        fatal_errno("Cannot open '%s'.\n", name);
}

// Looks at the first block of a plain archive file for a compressed archive.
static void detect_compressed_archive()
{
    // Zero-filled so that the part a short read leaves unfilled is zero; an empty input therefore
    // counts as a tar header, not as compressed data.
    unsigned char block[BLOCK_SIZE] = {};
    // Standard input may start the archive anywhere in its file.
    int64_t start = archive_seek(0, SEEK_CUR);
    raw_archive_read((char *)block, BLOCK_SIZE);
    if (!looks_like_header(block, false)) {
        detected_compression = detect_compression(block);
        int notice = !opt_quiet && !opt_print_archive_type;
        // pack, gzip, lzw, freeze, lzh and pkzip all take the -z path; bzip2 has its own option.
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
    // The read is undone so that the archive is read from its start again; a negative start
    // becomes 0.
    archive_seek(start > 0 ? start : 0, SEEK_SET);
}

// Steps run in this order: the stream is opened; compression is detected, on the first volume only
// and only when no compression option was given; the decompressor replaces the stream; an old
// archive is truncated; and the start time is taken.
void open_archive()
{
    int named_file = 0;
    if (null_archive_in_force()) {
        opt_archive_names[current_archive_index] = "null";
        archive_stream = nullptr;
        archive_is_pipe = 0;
    } else {
        const char *name = current_archive_name();
        // "-" means stdout when creating and stdin otherwise; the stream is unbuffered and read in
        // full records.
        if (strcmp(name, "-") == 0) {
            archive_stream = opt_create ? stdout : stdin;
            opt_read_full_records = 1;
            setvbuf(archive_stream, nullptr, _IONBF, 0);
        } else {
            archive_stream = open_named_archive(name);
            named_file = 1;
        }
        archive_is_pipe = 0;
        set_stream_conditions(archive_stream, 0);
        note_archive_identity(archive_stream);
    }
    // Listings go to stderr when the archive itself is written to stdout, so they do not mix with
    // archive data.
    verbose_stream = archive_stream == stdout ? stderr : stdout;

    if (archive_stream != nullptr && archive_stats.volno == 1 && archive_identity.valid && !opt_create &&
        !opt_compress && !opt_gzip && !opt_bzip2 && opt_compress_program == nullptr)
        detect_compressed_archive();

    if (opt_compress || opt_gzip || opt_bzip2 || opt_compress_program != nullptr) {
        // A compression option needs a stream with a device or inode number; the null archive, and
        // anything without those numbers, ends the program.
        if (archive_stream != nullptr && (archive_identity.dev != 0 || archive_identity.ino != 0))
            open_decompress_pipe();
        else
            fatal_code(-1, "Can only compress files.\n");
    }
    if (named_file && creating_new_archive())
        truncate_old_archive(current_archive_name());

    if (opt_time && gettimeofday(&starttime, nullptr) != 0)
        fatal_errno("Cannot get starttime\n");
}

void open_decompress_pipe()
{
    // An explicit program wins, then bzip2, then compress; gzip is the default.
    const char *program = opt_compress_program != nullptr ? opt_compress_program
                          : opt_bzip2                     ? "bzip2"
                          : opt_compress                  ? "compress"
                                                          : "gzip";
    opt_read_full_records = 1;
    // Creating through a compressor is refused, and the message suggests a pipeline instead.
    if (opt_create) {
        const char *suffix = opt_compress                      ? "Z"
                             : opt_bzip2                       ? "bz2"
                             : opt_compress_program != nullptr ? opt_compress_program
                                                               : "gz";
        fatal_code(-1, "Use a command like: vesk -c dir | %s >dir.tar.%s\n", program, suffix);
    }
    std::string command = std::string(program) + " -d";
    // The decompressor reads the archive as its standard input. The program's own stdin is saved,
    // the archive descriptor is put at 0 for popen to inherit, and stdin is put back right after.
    int saved = dup(0);
    if (saved < 0)
        fatal_errno("Compress pipe failed\n");
    fcntl(saved, F_SETFD, FD_CLOEXEC);
    if (dup2(archive_descriptor(), 0) < 0) {
        close(saved);
        fatal_errno("Compress pipe failed\n");
    }
    FILE *pipe = popen(command.c_str(), "r");
    // errno is kept before dup2 and close can change it, so a failed popen reports its own error.
    int err = errno;
    dup2(saved, 0);
    close(saved);
    if (pipe == nullptr) {
        errno = err;
        fatal_errno("Compress pipe failed\n");
    }
    FILE *old = archive_stream;
    // The old stream is closed unless it is a standard stream; the pipe replaces it from here on.
    if (!is_standard_stream(old))
        close_file_stream(old);
    archive_stream = pipe;
    archive_is_pipe = 1;
    setvbuf(pipe, nullptr, _IONBF, 0);
    set_stream_conditions(pipe, 0);
}

// ---- Closing ----

void close_archive()
{
    FILE *stream = archive_stream;
    if (stream == nullptr)
        return;
    // archive_stream is cleared first, so a second call returns at once.
    archive_stream = nullptr;
    if (archive_is_pipe) {
        // The decompressor's exit status is not examined.
        archive_is_pipe = 0;
        forget_stream_flags(stream);
        pclose(stream);
        return;
    }
    if (is_standard_stream(stream))
        return;
    errno = 0;
    // errno is zeroed before the close so that a failure without errno is reported as EIO; a
    // failed close counts only when writing.
    if (close_file_stream(stream) != 0 && opt_create) {
        int err = errno != 0 ? errno : EIO;
        // The name is still the one of the stream just closed.
        error_exit_summary(err, "Error writing '%s'.\n", current_archive_name());
    }
}
