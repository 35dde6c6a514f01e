// Member data: handed to callbacks straight from the record buffer, in spans
// as large as the records already read allow.
#include "engine/io/mdata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "engine/format/fileinfo.h"
#include "engine/format/props.h"
#include "engine/fs/lateattr.h"
#include "engine/fs/touched.h"
#include "engine/fs/vesk_unix.h"
#include "engine/io/buffer.h"
#include "engine/io/hole.h"
#include "engine/io/syncq.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/checked.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/stream.h"

namespace {

// The data's end at the archive's end: said as every cut member is.
[[noreturn]] void data_cut_short(int64_t avail)
{
    error_code(-1, "Tar file too small (amount: %d bytes).\n", (int)(avail > 0 ? avail : 0));
    error_code(-1, "Unexpected EOF on input.\n");
    cannot_recover_exit(-1);
}

// The cpio padding after the data, which may cross records.
bool consume_padding(const file_info *info)
{
    int64_t total;
    if (!add_checked(info->f_rsize, (info->f_flags & FI_LONG_NAME) ? active_properties.pr_header_size : 0,
                     &total))
        return false;
    int64_t pad = (-total) & active_properties.pr_align_mask;
    while (pad > 0) {
        int64_t avail = wait_read_data();
        if (avail <= 0)
            return false;
        int64_t c = avail < pad ? avail : pad;
        advance_read_position(c);
        pad -= c;
    }
    return true;
}

// Writes the whole piece, going on after short writes; the error number of a
// failed write stays for the message.
int64_t write_descriptor_cb(void *arg, const char *data, int64_t count)
{
    return write_fully(*(int *)arg, data, (size_t)count);
}

// An extracted file whose data is written straight to its descriptor. One
// that is to be synced has its writeback started every few MiB while it is
// written, so that the disk works while the rest is still coming. After a
// failed write the rules on existing files may keep what stands at its name
// (kept_at_failure): the rest of its data is then stepped over, and the
// failure is neither said nor counted.
struct file_output {
    int fd;
    bool synced;
    int64_t written, started;
    name_kept_fn kept_at_failure;
    void *arg;
    bool dropped;
};
constexpr int64_t WRITEBACK_STEP = 8 << 20;

// A failed write of done bytes of count: count when the rules keep what
// stands at the file's name, else done, with the error number kept.
int64_t write_failed(file_output *out, int64_t done, int64_t count)
{
    int err = errno;
    out->dropped = out->kept_at_failure && out->kept_at_failure(out->arg);
    errno = err;
    return out->dropped ? count : done;
}

int64_t write_file_cb(void *arg, const char *data, int64_t count)
{
    file_output *out = static_cast<file_output *>(arg);
    if (out->dropped)
        return count;
    int64_t done = write_fully(out->fd, data, (size_t)count);
    if (done != count)
        return write_failed(out, done, count);
    out->written += done;
    if (out->synced && out->written - out->started >= WRITEBACK_STEP) {
        (void)sync_file_range(out->fd, out->started, out->written - out->started, SYNC_FILE_RANGE_WRITE);
        out->started = out->written;
    }
    return done;
}

}  // namespace

int64_t discard_data_cb(void *, const char *, int64_t count) { return count; }

int read_member_data(file_info *info, member_data_callback callback, void *arg, int64_t largest,
                     const char *verb)
{
    bool bytes = (layout_flags() & LF_BYTE_STREAM) != 0;
    if (largest <= 0)
        largest = largest_read_piece();
    int result = 1;
    int64_t remaining = info->f_rsize > 0 ? info->f_rsize : 0;
    while (remaining > 0) {
        int64_t avail = wait_read_data();
        int64_t piece;
        if (bytes) {
            if (avail <= 0)
                return -1;
            piece = avail;
        } else {
            // Records already read in one call go to the callback together.
            if (avail < remaining && avail < largest)
                avail = extend_read_span(remaining < largest ? remaining : largest);
            if (avail < BLOCK_SIZE) {
                error_code(-1, "Tar file too small (amount: %d bytes).\n", (int)(avail > 0 ? avail : 0));
                error_code(-1, "Unexpected EOF on input.\n");
                return -1;
            }
            piece = avail / BLOCK_SIZE * BLOCK_SIZE;
        }
        if (piece > remaining)
            piece = remaining;
        if (piece > largest)
            piece = largest;
        // After a failed piece (a full disk) the rest of the data is only
        // moved past: one message and one count for the member.
        errno = 0;
        if (result == 1 && callback(arg, record_buf.bigptr, piece) != piece) {
            result = 0;
            if (count_file_error(EC_WRITE, info->f_name))
                error_errno("Error %s '%s'.\n", verb, shown(info->f_name));
        }
        remaining -= piece;
        // A piece ends on a block unless it is the last: its padding goes too.
        int64_t consumed = piece;
        if (!bytes)
            (void)round_up_checked(piece, BLOCK_SIZE, &consumed);
        advance_read_position(consumed);
    }
    if (active_properties.pr_align_mask != 0 && !consume_padding(info))
        return -1;
    return result;
}

int pass_member_data(file_info *info)
{
    if (info->f_xftype == XFT_SPARSE)
        (void)check_sparse_map(info);
    return skip_member_data(info);
}

int skip_member_data(file_info *info)
{
    if ((active_properties.pr_flags & PF_GNU_SPARSE) && info->f_xftype == XFT_SPARSE &&
        info->f_header != nullptr && skip_sparse_ext_blocks(info) < 0) {
        // The archive ends inside the sparse map's extension blocks.
        error_code(-1, "Unexpected EOF on input.\n");
        cannot_recover_exit(-1);
    }
    if (layout_flags() & LF_BYTE_STREAM) {
        int r = read_member_data(info, discard_data_cb, nullptr, 0, "void");
        if (r < 0)
            cannot_recover_exit(-1);
        return r;
    }
    // Tar data is moved over without handing it anywhere; on a plain archive
    // file the records in between are not even read.
    // The header readers refuse sizes that do not round; any other would
    // run past every archive's end.
    int64_t remaining = 0;
    if (!round_up_checked(info->f_rsize > 0 ? info->f_rsize : 0, BLOCK_SIZE, &remaining))
        data_cut_short(0);
    while (remaining > 0) {
        remaining -= skip_archive_records(remaining);
        int64_t avail = wait_read_data();
        if (avail < BLOCK_SIZE)
            data_cut_short(avail);
        int64_t c = avail / BLOCK_SIZE * BLOCK_SIZE;
        if (c > remaining)
            c = remaining;
        advance_read_position(c);
        remaining -= c;
    }
    return 1;
}

namespace {

// The data of the member into out->fd; sparse and hole-making writes go
// through a stream, made for them when the caller has none. 1, 0 or -1 as
// read_member_data.
int copy_member_data(file_output *out, FILE **stream, file_info *info)
{
    int fd = out->fd;
    if (info->f_xftype != XFT_SPARSE && !opt_force_holes) {
        out->synced = !opt_no_fsync && !opt_to_stdout;
        return read_member_data(info, write_file_cb, out, 0, "writing");
    }
    if (!*stream)
        *stream = wrap_descriptor(nullptr, fd, MODE_WRITE | MODE_BINARY | MODE_UNBUFFERED);
    if (!*stream)
        return read_member_data(info, write_descriptor_cb, &fd, 0, "writing");
    set_stream_conditions(*stream, 0);
    return info->f_xftype == XFT_SPARSE ? extract_sparse(*stream, info)
                                        : write_zero_runs_as_holes(*stream, info);
}

int close_output(int fd, FILE *stream) { return stream ? close_file_stream(stream) : close(fd); }

// The times a file gets once its data is on the disk.
void times_once_on_disk(const file_info *info, struct timespec times[2])
{
    if (opt_no_restore_mtime) {
        times[0] = times[1] = {0, UTIME_NOW};
        return;
    }
    time_triple t;
    info_time_triple(info, &t);
    times[0] = t.access;
    times[1] = t.modify;
}

bool write_output(int fd, FILE *stream, file_info *info, const struct stat *made, const file_naming &naming)
{
    file_publisher publish = naming.publish;
    void *arg = naming.arg;
    file_output out = {fd, false, 0, 0, naming.kept_at_failure, arg, false};
    int r = copy_member_data(&out, &stream, info);
    // The rules kept what stands at its name (they said so): the file goes
    // without a name, and nothing more is said or counted for it.
    if (out.dropped)
        close_output(fd, stream);
    if (r < 0) {
        // A file cut short gets its name all the same, with times 0, so that
        // the next run replaces it. Standard output is no file of the
        // member's name: it is left alone.
        if (!opt_to_stdout && !out.dropped) {
            mark_incomplete(fd);
            if (publish)
                (void)publish(arg, fd, false);
        }
        cannot_recover_exit(-1);
    }
    if (out.dropped)
        return false;
    if (opt_to_stdout)
        return r != 0;
    bool ok = r > 0;
    // A piece that failed was said and counted for the file already.
    bool counted = r == 0;
    if (stream && fflush(stream) != 0)
        ok = false;
    // Unless opt_no_fsync, a file gets its member's times only once its data
    // is on the disk: in the window it has its name, with times 0 until the
    // window's sync sets them; a file written through a stream is synced
    // here, before its times and its name. A failed file gets times 0 and
    // its name.
    bool windowed = ok && !opt_no_fsync && !stream;
    dev_t device = 0;
    struct timespec times[2];
    times_once_on_disk(info, times);
    if (ok)
        set_open_file_attributes(fd, info, made,
                                 opt_no_fsync ? file_times::member
                                 : windowed   ? file_times::zero
                                              : file_times::left,
                                 &device);
    if (ok && !opt_no_fsync && !windowed) {
        ok = sync_file(fd);
        if (ok) {
            (void)set_late_attributes(fd, {-1, nullptr, times, info->f_name});
            note_file_system(device, fd);  // its times go to the disk at the end
        }
    }
    if (!ok)
        mark_incomplete(fd);
    if (publish && publish(arg, fd, ok) != 0) {
        close_output(fd, stream);
        return false;  // reported and counted by the publisher, or kept out by the rules
    }
    if (windowed) {
        // Synced and closed later, its failure reported then.
        sync_later(fd, info->f_name, naming.how, device, times);
        return true;
    }
    // A file that got its times and then fails to close must not keep them.
    if (close_output(fd, stream) != 0 && ok) {
        close_failed(info->f_name, naming.how, device, &times[1]);
        return false;
    }
    if (!ok && !counted)
        count_problem(EC_WRITE);
    return ok;
}

}  // namespace

bool write_file_data(FILE *stream, file_info *info)
{
    set_stream_conditions(stream, 0);
    return write_output(fileno(stream), stream, info, nullptr, {nullptr, nullptr, nullptr});
}

bool write_file_descriptor(int fd, file_info *info, const struct stat *made, const file_naming &naming)
{
    return write_output(fd, nullptr, info, made, naming);
}
