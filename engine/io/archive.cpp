// Opening and closing the archive.
#include "engine/io/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/fs/vesk_unix.h"
#include "engine/io/compress.h"
#include "engine/io/medium.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/remote.h"
#include "support/stream.h"

static bool is_standard_stream(FILE *stream)
{
    return stream == stdin || stream == stdout || stream == stderr;
}

// ---- Opening ----

// A pipe, FIFO or socket hands over what its writer wrote so far, not whole
// records: such an archive is read in full records, whatever its name.
static bool delivers_in_pieces(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

void refuse_remote_archive()
{
    if (null_archive_in_force() || opt_force_local)
        return;
    if (remote_path_part(current_archive_name()) != nullptr)
        fatal_code(-1, "Remote tape support not present.\n");
}

// An archive on a terminal would put binary data on the screen or take the
// keyboard for it: refused before a byte moves.
static void refuse_terminal_archive(FILE *stream)
{
    if (!isatty(fileno(stream)))
        return;
    if (stream == stdout)
        fatal_code(-1, "Will not write an archive to a terminal.\n");
    fatal_code(-1, "Will not read an archive from a terminal.\n");
}

// A new archive replaces what the file held before.
static int creating_new_archive() { return opt_create && !opt_update && !opt_append; }

// The directory the run started in, taken at the first opening, before any
// "-C" directory is entered: every archive and volume name is opened from
// there, so that later volumes are found where the first one was.
static int start_dir = AT_FDCWD;
static bool start_dir_taken = false;

static void keep_start_dir()
{
    if (start_dir_taken)
        return;
    start_dir_taken = true;
    int fd = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0)
        start_dir = fd;
}

void forget_archive_file()
{
    // A run that ended early (its end was said) left it open.
    if (archive_stream != nullptr && !is_standard_stream(archive_stream))
        (void)close_file_stream(archive_stream);
    archive_stream = nullptr;
    if (start_dir != AT_FDCWD)
        close(start_dir);
    start_dir = AT_FDCWD;
    start_dir_taken = false;
}

static FILE *open_named_archive(const char *name)
{
    if (opt_compat_f && creating_new_archive()) {
        struct stat st;
        if (fstatat(start_dir, name, &st, 0) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            fatal_code(-1, "Will not overwrite non empty plain files in compat mode.\n");
    }
    // Refused before the open, so that no archive file is made for it.
    if (opt_create && compression_asked())
        refuse_compressed_creation();
    const char *mode = opt_create ? "rwcub" : "rub";
    FILE *stream = open_file_stream_at(start_dir, name, mode);
    for (int retries = 0;
         stream == nullptr && opt_retry_open && retries < 13 && (errno == EIO || errno == EBUSY); retries++) {
        sleep(10);
        stream = open_file_stream_at(start_dir, name, mode);
    }
    if (stream == nullptr)
        fatal_errno("Cannot open '%s'.\n", shown(name));
    fcntl(fileno(stream), F_SETFD, FD_CLOEXEC);
    return stream;
}

void open_archive()
{
    keep_start_dir();
    int named_file = 0;
    if (null_archive_in_force()) {
        opt_archive_names[current_archive_index] = "null";
        archive_stream = nullptr;
        // No file: none that the run meets may be taken for the archive.
        note_archive_identity(nullptr);
    } else {
        const char *name = current_archive_name();
        if (strcmp(name, "-") == 0) {
            archive_stream = opt_create ? stdout : stdin;
            refuse_terminal_archive(archive_stream);
            opt_read_full_records = 1;
            setvbuf(archive_stream, nullptr, _IONBF, 0);
        } else {
            archive_stream = open_named_archive(name);
            named_file = 1;
            if (delivers_in_pieces(fileno(archive_stream)))
                opt_read_full_records = 1;
        }
        set_stream_conditions(archive_stream, 0);
        note_archive_identity(archive_stream);
    }
    verbose_stream = archive_stream == stdout ? stderr : stdout;

    if (archive_stream != nullptr && archive_stats.volno == 1 && archive_identity.valid && !opt_create &&
        !compression_asked())
        detect_compressed_archive();

    if (compression_asked()) {
        if (archive_stream != nullptr && (archive_identity.dev != 0 || archive_identity.ino != 0))
            open_decompress_pipe();
        else
            fatal_code(-1, "Can only compress files.\n");
    }
    // The old contents go only when the first record is written: whatever
    // ends the run before that leaves an old archive whole.
    plan_archive_truncation(named_file && creating_new_archive());

    if (opt_time && gettimeofday(&starttime, nullptr) != 0)
        fatal_errno("Cannot get starttime\n");
}

// ---- Closing ----

void close_archive()
{
    FILE *stream = archive_stream;
    plan_archive_truncation(false);
    if (stream == nullptr)
        return;
    archive_stream = nullptr;
    if (reading_decompressor()) {
        close_decompress_pipe(stream);
        return;
    }
    if (is_standard_stream(stream))
        return;
    errno = 0;
    if (close_file_stream(stream) != 0 && opt_create) {
        int err = errno != 0 ? errno : EIO;
        // The name is still the one of the stream just closed.
        error_exit_summary(err, "Error writing '%s'.\n", shown(current_archive_name()));
    }
}
