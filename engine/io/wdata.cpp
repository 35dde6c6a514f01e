// Member data into the archive.
#include "engine/io/wdata.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/io/buffer.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/diag.h"
#include "support/format.h"

namespace {

bool byte_stream() { return (layout_flags() & LF_BYTE_STREAM) != 0; }

// Free room of the output record, writing the record first when it is full.
// Tar data goes in whole blocks.
int64_t output_room(bool stream) { return stream ? wait_write_space(BLOCK_SIZE) : wait_block_space(); }

// One piece of data: reads again after a short piece while the member still
// owes bytes, so that only the end of the data (or a failure) ends a piece
// early. The extra read happens only for a file that has shrunk.
int64_t read_piece(archive_read_callback read, void *arg, char *dst, int64_t request, int64_t owed)
{
    int64_t got = read(arg, dst, request);
    while (got > 0 && got < request && got < owed) {
        int64_t more = read(arg, dst + got, request - got);
        if (more < 0)
            return more;
        if (more == 0)
            break;
        got += more;
    }
    return got;
}

// Members of a byte stream end on a multiple of the alignment; the name
// after a header (FI_LONG_NAME) counts the header too.
void align_member(const file_info *info)
{
    const format_properties &p = active_properties;
    int64_t mask = p.pr_align_mask;
    if (mask == 0)
        return;
    int64_t total = info->f_rsize + ((info->f_flags & FI_LONG_NAME) ? p.pr_header_size : 0);
    put_zero_bytes((mask - (total & mask) + 1) & mask, false);
}

copy_result report_outcome(const file_info *info, int64_t last, int64_t bytes_owed, int64_t blocks_owed,
                           archive_read_callback read, const char *verb)
{
    if (last < 0) {
        int err = errno;
        if (count_file_error(EC_READ, info->f_name)) {
            errno = err;
            error_errno("Error %s '%s'.\n", verb, shown(info->f_name));
        }
        return COPY_READ_FAILED;
    }
    if ((blocks_owed == 0 && bytes_owed == 0) || read == pretend_read_cb)
        return COPY_DONE;
    bool grew = bytes_owed < 0;
    if (count_file_error(grew ? EC_GROW : EC_SHRINK, info->f_name))
        error_code(-1, "'%s': file changed size (%s).\n", shown(info->f_name), grew ? "increased" : "shrunk");
    return COPY_SIZE_CHANGED;
}

}  // namespace

copy_result copy_data_to_archive(file_info *info, archive_read_callback read, void *arg, int64_t chunk,
                                 const char *verb)
{
    bool stream = byte_stream();
    begin_member_data(info->f_rsize);
    int64_t bytes_owed = info->f_rsize;
    int64_t blocks_owed = (bytes_owed + BLOCK_SIZE - 1) / BLOCK_SIZE;
    if (blocks_owed <= 0)
        return COPY_DONE;
    if (chunk <= 0)
        chunk = largest_write_piece();
    int64_t got;
    for (;;) {
        int64_t room = output_room(stream);
        int64_t want = room < chunk ? room : chunk;
        // Tar data is taken in whole blocks (at least one), so that only the
        // last piece of a member can end inside a block.
        if (!stream)
            want = want < BLOCK_SIZE ? BLOCK_SIZE : want / BLOCK_SIZE * BLOCK_SIZE;
        // Straight into the record: the data is never copied twice.
        char *at = reserve_write_space(want);
        got = read_piece(read, arg, at, want, bytes_owed);
        if (got <= 0)
            break;
        archive_stats.file_written += got;
        int64_t owed_before = bytes_owed;
        bytes_owed -= got;
        // A file that grew keeps only what its header announced.
        int64_t kept = bytes_owed < 0 ? owed_before : got;
        if (stream) {
            advance_write_position(kept);
            blocks_owed = 0;
        } else {
            if (got % BLOCK_SIZE != 0)
                memset(at + got, 0, (size_t)(BLOCK_SIZE - got % BLOCK_SIZE));
            int64_t blocks = (kept + BLOCK_SIZE - 1) / BLOCK_SIZE;
            advance_write_position(blocks * BLOCK_SIZE);
            blocks_owed -= blocks;
        }
        if (blocks_owed < 0 || got < want || bytes_owed < 0)
            break;
    }
    copy_result result = report_outcome(info, got, bytes_owed, blocks_owed, read, verb);
    // The member takes exactly the room its header announced.
    if (stream)
        put_zero_bytes(bytes_owed > 0 ? bytes_owed : 0, false);
    else
        put_zero_bytes(blocks_owed > 0 ? blocks_owed * BLOCK_SIZE : 0, true);
    if (stream)
        align_member(info);
    return result;
}

copy_result archive_file_data(int *fd, file_info *info)
{
    return copy_data_to_archive(info, opt_nullout ? pretend_read_cb : read_with_retry, fd, 0, "reading");
}

int64_t pretend_read_cb(void *, char *, int64_t count) { return count; }

int64_t read_with_retry(void *arg, char *dst, int64_t count)
{
    int fd = *(int *)arg;
    for (int tries = 0;;) {
        ssize_t r = read(fd, dst, (size_t)count);
        if (r >= 0)
            return r;
        if (errno == EINTR)
            continue;
        if (errno != EINVAL || tries++ >= 99)
            return -1;
        // The host refuses a read that runs past the end of the file: read
        // only up to the end.
        int err = errno;
        off_t here = lseek(fd, 0, SEEK_CUR);
        off_t end = here < 0 ? -1 : lseek(fd, 0, SEEK_END);
        if (end < 0 || lseek(fd, here, SEEK_SET) < 0) {
            errno = err;
            return -1;
        }
        if (here >= end)
            return 0;
        if (end - here > count) {
            errno = err;
            return -1;
        }
        count = end - here;
    }
}
