// The archive medium.
#include "engine/io/medium.h"

#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/stream.h"

FILE *archive_stream;
FILE *verbose_stream = stdout;

// Update and append read the archive they change, so the null archive applies only to a plain
// creation.
int null_archive_in_force() { return opt_nullout && !opt_update && !opt_append; }

int archive_descriptor() { return archive_stream != nullptr ? fileno(archive_stream) : -1; }

const char *current_archive_name()
{
    // An index outside the table, or one with no name stored, falls back to "-".
    if (current_archive_index >= 0 && current_archive_index < MAX_ARCHIVE_NAMES &&
        opt_archive_names[current_archive_index] != nullptr)
        return opt_archive_names[current_archive_index];
    return "-";
}

int64_t raw_archive_read(char *buf, int64_t n)
{
    // The flag is set even without a stream, in which case the read reports an immediate end (0).
    archive_stats.reading = 1;
    if (archive_stream == nullptr)
        return 0;
    ssize_t r = read_retrying(archive_descriptor(), buf, (size_t)n);
    if (r < 0)
        error_exit_summary_errno("Error reading '%s'.\n", shown(current_archive_name()));
    return r;
}

// Set by plan_archive_truncation, read and cleared by medium_write through truncate_old_archive.
static bool truncation_planned;

void plan_archive_truncation(bool planned) { truncation_planned = planned; }

void forget_medium_plans()
{
    truncation_planned = false;
    verbose_stream = stdout;
}

// Empties the plain file that a new archive replaces, so that no tail of an
// older, longer archive stays behind the end blocks; false when that fails.
static bool truncate_old_archive(int fd)
{
    // Cleared before the attempt, so the old file is emptied at most once, even when ftruncate
    // fails.
    truncation_planned = false;
    struct stat st;
    // Only a non-empty regular file is cut; a failed fstat, a device, a pipe or an empty file
    // counts as success with nothing done.
    return fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 || ftruncate(fd, 0) == 0;
}

int64_t medium_write(const char *buf, int64_t n, int *err)
{
    *err = 0;
    if (null_archive_in_force() || archive_stream == nullptr)
        return n;
    int fd = archive_descriptor();
    if (truncation_planned && !truncate_old_archive(fd)) {
        *err = errno != 0 ? errno : EIO;
        return 0;
    }
    // A short write is no success: go on until all is written or a call fails.
    errno = 0;
    int64_t done = write_fully(fd, buf, (size_t)n);
    if (done < n)
        *err = errno != 0 ? errno : EIO;
    return done;
}

bool medium_take_back(int64_t bytes)
{
    if (bytes <= 0 || archive_stream == nullptr)
        return bytes == 0;
    int fd = archive_descriptor();
    off_t at = lseek(fd, -(off_t)bytes, SEEK_CUR);
    if (at < 0)
        return false;
    struct stat st;
    // On a regular file the tail is cut off: at offset 10240, taking back 512 moves to 9728 and
    // truncates the file there; a seekable device only moves its position.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fd, at) != 0)
        return false;
    return true;
}

bool medium_seek_forward(int64_t bytes)
{
    if (archive_stream == nullptr || bytes <= 0)
        return false;
    int fd = archive_descriptor();
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // A cut archive is read, not passed over: the reads then meet its end
    // where reading everything would have met it.
    off_t at = lseek(fd, 0, SEEK_CUR);
    // The subtraction avoids overflowing at + bytes: with size 10240, at 9216 and bytes 2048, only
    // 1024 remain, so nothing moves.
    if (at < 0 || bytes > st.st_size - at)
        return false;
    return lseek(fd, at + (off_t)bytes, SEEK_SET) >= 0;
}

bool medium_takes_batches()
{
    if (null_archive_in_force() || archive_stream == nullptr)
        return true;
    struct stat st;
    // A tape or other character device gives false.
    return fstat(archive_descriptor(), &st) == 0 &&
           (S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

int mtioctl(int op, int count)
{
    if (null_archive_in_force() || archive_stream == nullptr)
        return 0;
    struct mtop request;
    request.mt_op = (short)op;
    request.mt_count = count;
    int r = ioctl(archive_descriptor(), MTIOCTOP, &request);
    // A failure is said only with opt_debug; the caller still gets -1.
    if (r < 0 && opt_debug)
        error_errno("Error sending mtioctl(%d, %d) to '%s'.\n", op, count, shown(current_archive_name()));
    return r;
}

int64_t archive_seek(int64_t offset, int whence)
{
    // With no stream, 0 is returned, as if the position were the start.
    if (null_archive_in_force() || archive_stream == nullptr)
        return 0;
    return lseek(archive_descriptor(), (off_t)offset, whence);
}
