// Sparse members extracted with their holes and compared with disk files;
// plain members extracted with zero blocks turned into holes.
//
// The data comes in pieces as large as the record allows; a piece may end
// one run and begin the next, so the callbacks walk the map inside it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/format/fileinfo.h"
#include "engine/io/buffer.h"
#include "engine/io/hole.h"
#include "engine/io/mdata.h"
#include "engine/state/checkerr.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/bytes.h"
#include "support/checked.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/stream.h"

namespace {

constexpr int64_t SPAN = 65536;  // zeros written or disk bytes read at once
const char zeros[SPAN] = {};
char disk_buffer[SPAN];

int64_t smaller(int64_t a, int64_t b) { return a < b ? a : b; }

// A sparse member's data walked over its map.
struct sparse_state {
    FILE *stream;
    int fd;
    const char *name;
    int64_t left;  // data bytes still to come
    int64_t pos;   // position in the file
    const sparse_extent *map;
    int64_t count;
    int64_t index;
    int64_t base;    // the file's start in the descriptor
    int64_t size;    // the disk file's size (comparing)
    bool zero_fill;  // the output cannot seek: holes are written as zeros
    bool seekable;   // the disk file can be read at any position (comparing)
    int diffs;
};

bool write_zeros(int fd, int64_t n)
{
    while (n > 0) {
        int64_t c = smaller(n, SPAN);
        if (write_fully(fd, zeros, (size_t)c) != c)
            return false;
        n -= c;
    }
    return true;
}

void report_seek_failure(const char *name, int error_class)
{
    int err = errno;
    if (count_file_error(error_class, name)) {
        errno = err;
        error_errno("Error seeking '%s'.\n", shown(name));
    }
}

// Moves the output over the hole up to target: a seek, or zeros where the
// output cannot seek, so that the data always lands at its offset.
bool pass_hole(sparse_state &s, int64_t target)
{
    if (opt_debug)
        print_stderr("seek to: %lld\n", (long long)target);
    if (!s.zero_fill && lseek(s.fd, s.base + target, SEEK_SET) < 0) {
        // Only an output that cannot seek at all gets its holes as zeros;
        // an offset the file cannot take fails the piece.
        if (errno != ESPIPE) {
            report_seek_failure(s.name, EC_WRITE);
            return false;
        }
        s.zero_fill = true;
    }
    if (s.zero_fill && !write_zeros(s.fd, target - s.pos))
        return false;
    s.pos = target;
    return true;
}

// Where a run ends: the map reader took the run only when the sum fits.
int64_t run_end(const sparse_extent &e)
{
    int64_t end = INT64_MAX;
    (void)add_checked(e.offset, e.numbytes, &end);
    return end;
}

// The part of a piece that belongs to the current run: at most the rest of
// the run. Null when the map has no run left (damage, never read past).
const sparse_extent *current_run(sparse_state &s)
{
    while (s.index < s.count && s.pos >= run_end(s.map[s.index]) && s.map[s.index].numbytes > 0) {
        s.index++;
        if (opt_debug)
            print_stderr("new index: %d\n", (int)s.index);
    }
    if (s.index >= s.count || s.map[s.index].numbytes == 0)
        return nullptr;
    return &s.map[s.index];
}

void debug_entry(const sparse_state &s, int64_t count)
{
    if (opt_debug)
        print_stderr("amount: %d newpos: %lld index: %d\n", (int)count, (long long)s.pos, (int)s.index);
}

int64_t debug_return(int64_t done)
{
    if (opt_debug)
        print_stderr("return (%d)\n", (int)done);
    return done;
}

int64_t sparse_write_cb(void *arg, const char *data, int64_t count)
{
    sparse_state &s = *(sparse_state *)arg;
    debug_entry(s, count);
    int64_t done = 0;
    while (done < count) {
        const sparse_extent *run = current_run(s);
        if (run == nullptr)
            break;
        if (run->offset > s.pos && !pass_hole(s, run->offset))
            break;
        int64_t n = smaller(count - done, run_end(*run) - s.pos);
        if (opt_debug)
            print_stderr("write %d at: %lld\n", (int)n, (long long)s.pos);
        if (write_fully(s.fd, data + done, (size_t)n) != n)
            break;
        done += n;
        s.pos += n;
        s.left -= n;
    }
    return debug_return(done);
}

// The output gets the file's full length: a final hole is cut with
// ftruncate, or written as zeros where the output cannot seek.
bool finish_length(sparse_state &s, int64_t size)
{
    if (s.pos >= size)
        return true;
    if (s.zero_fill)
        return write_zeros(s.fd, size - s.pos);
    // Only a regular file has a length to set.
    struct stat st;
    if (fstat(s.fd, &st) != 0)
        return false;
    return !S_ISREG(st.st_mode) || ftruncate(s.fd, s.base + size) == 0;
}

void report_skipped(const file_info *info, bool extracting)
{
    error_code(-1, "Skipping '%s' sorry ...\n", shown(info->f_name));
    if (extracting)
        error_code(-1, "WARNING: '%s' is damaged\n", shown(info->f_name));
}

// ---- comparing ---------------------------------------------------------

// Reads n bytes of the disk file at the state's position; the count read,
// short at its end, -1 on failure.
int64_t disk_read(sparse_state &s, char *buffer, int64_t n)
{
    int64_t done = 0;
    while (done < n) {
        ssize_t r = s.seekable ? pread(s.fd, buffer + done, (size_t)(n - done), s.base + s.pos + done)
                               : read_retrying(s.fd, buffer + done, (size_t)(n - done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            break;
        done += r;
    }
    return done;
}

// The next byte at or after the position that may hold data, or target
// when the disk file has none before it (its holes read as zeros).
int64_t next_disk_data(const sparse_state &s, int64_t target)
{
    if (!s.seekable || target > s.size)
        return s.pos;
    off_t d = lseek(s.fd, s.base + s.pos, SEEK_DATA);
    if (d < 0)
        return errno == ENXIO ? target : s.pos;
    return d - s.base < target ? d - s.base : target;
}

// The disk file must hold zeros up to target; false on a difference (or a
// read failure, *failed then set).
bool compare_hole(sparse_state &s, int64_t target, bool *failed)
{
    if (s.seekable && target > s.size)
        return false;  // the file ends before the hole does
    while (s.pos < target) {
        s.pos = next_disk_data(s, target);
        if (s.pos >= target)
            break;
        int64_t want = smaller(target - s.pos, SPAN);
        int64_t got = disk_read(s, disk_buffer, want);
        if (got < 0)
            *failed = true;
        if (got != want || find_first_nonzero(disk_buffer, got) != got)
            return false;
        s.pos += got;
    }
    return true;
}

// The disk file must hold the archive's n bytes at the position.
bool compare_run(sparse_state &s, const char *data, int64_t n, bool *failed)
{
    while (n > 0) {
        int64_t want = smaller(n, SPAN);
        if (opt_debug)
            print_stderr("read %d at: %lld\n", (int)want, (long long)s.pos);
        int64_t got = disk_read(s, disk_buffer, want);
        if (got < 0)
            *failed = true;
        if (got != want || find_first_difference(disk_buffer, data, got) != got)
            return false;
        s.pos += got;
        s.left -= got;
        data += got;
        n -= got;
    }
    return true;
}

int64_t sparse_compare_cb(void *arg, const char *data, int64_t count)
{
    sparse_state &s = *(sparse_state *)arg;
    if (s.diffs)
        return count;
    debug_entry(s, count);
    int64_t done = 0;
    bool failed = false;
    while (done < count) {
        const sparse_extent *run = current_run(s);
        if (run == nullptr)
            break;
        bool same = compare_hole(s, run->offset, &failed);
        int64_t n = smaller(count - done, run_end(*run) - s.pos);
        if (!same || !compare_run(s, data + done, n, &failed)) {
            // A read failure is reported by the data walk; a difference
            // takes the rest of the member unread.
            if (failed)
                break;
            s.diffs++;
            done = count;
            break;
        }
        done += n;
    }
    if (opt_debug)
        print_stderr("return (%d) diffs: %d\n", (int)done, s.diffs);
    return done;
}

// ---- forced holes --------------------------------------------------------

struct hole_state {
    FILE *stream;
    int fd;
    const char *name;
    int64_t left;  // bytes still to come
    int64_t pos;
    bool seekable;  // false: every block is written
};

bool is_zero_block(const char *data, int64_t n) { return find_first_nonzero(data, n) == n; }

// Zero blocks are passed over with a seek; the member's last block is
// always written so that the file gets its full length.
int64_t forced_hole_cb(void *arg, const char *data, int64_t count)
{
    hole_state &h = *(hole_state *)arg;
    int64_t done = 0;
    while (done < count) {
        bool last_block = h.left - done <= BLOCK_SIZE;
        int64_t n = smaller(BLOCK_SIZE, count - done);
        bool hole = !last_block && is_zero_block(data + done, n);
        // Group equal blocks: one seek or one write for each run of them.
        while (done + n < count && h.left - (done + n) > BLOCK_SIZE) {
            int64_t m = smaller(BLOCK_SIZE, count - done - n);
            if (is_zero_block(data + done + n, m) != hole)
                break;
            n += m;
        }
        if (hole && !h.seekable)
            hole = false;
        if (hole && lseek(h.fd, n, SEEK_CUR) < 0) {
            if (errno != ESPIPE)
                report_seek_failure(h.name, EC_WRITE);
            h.seekable = hole = false;
        }
        if (!hole && write_fully(h.fd, data + done, (size_t)n) != n)
            break;
        done += n;
        h.pos += n;
    }
    h.left -= done;
    return done;
}

}  // namespace

// The walk over a member's data with its map, for the file behind stream.
static sparse_state start_sparse_state(FILE *stream, const file_info *info, sparse_extent *map, int64_t count)
{
    sparse_state s = {};
    s.stream = stream;
    s.fd = fileno(stream);
    s.name = info->f_name;
    s.left = info->f_rsize;
    s.map = map;
    s.count = count;
    return s;
}

int extract_sparse(FILE *stream, file_info *info)
{
    int64_t count = 0;
    bool damaged = false;
    sparse_extent *map = read_sparse_map(info, &count, &damaged);
    if (map == nullptr) {
        report_skipped(info, true);
        // Damage is counted as such; any other failure as the file's.
        if (!damaged)
            count_file_error(EC_WRITE, info->f_name);
        (void)skip_member_data(info);
        return 0;
    }
    sparse_state s = start_sparse_state(stream, info, map, count);
    // Standard output is data only: its holes are zeros, wherever it goes.
    off_t here = opt_to_stdout ? -1 : lseek(s.fd, 0, SEEK_CUR);
    s.zero_fill = here < 0;
    s.base = here < 0 ? 0 : here;
    int r = read_member_data(info, sparse_write_cb, &s, 0, "writing");
    free(map);
    // A file whose data failed (said and counted) is cut short as it stands.
    if (r > 0 && !finish_length(s, info->f_size)) {
        int err = errno;
        if (count_file_error(EC_WRITE, info->f_name)) {
            errno = err;
            error_errno("Error %s '%s'.\n", "writing", shown(info->f_name));
        }
        return 0;
    }
    return r;
}

bool diff_sparse(FILE *stream, file_info *info)
{
    int64_t count = 0;
    sparse_extent *map = read_sparse_map(info, &count);
    if (map == nullptr) {
        report_skipped(info, false);
        (void)skip_member_data(info);
        close_file_stream(stream);
        return false;
    }
    sparse_state s = start_sparse_state(stream, info, map, count);
    off_t here = lseek(s.fd, 0, SEEK_CUR);
    struct stat st;
    s.seekable = here >= 0 && fstat(s.fd, &st) == 0 && S_ISREG(st.st_mode);
    s.base = s.seekable ? here : 0;
    s.size = s.seekable ? st.st_size - here : 0;
    int r = read_member_data(info, sparse_compare_cb, &s, 0, "reading");
    if (r < 0)
        cannot_recover_exit(-1);
    // The holes after the last run are the file's too.
    bool failed = false;
    if (!s.diffs && !compare_hole(s, info->f_size, &failed))
        s.diffs++;
    if (close_file_stream(stream) != 0)
        count_file_error(EC_READ, info->f_name);
    free(map);
    return s.diffs == 0 && r > 0;
}

int write_zero_runs_as_holes(FILE *stream, file_info *info)
{
    hole_state h = {stream, fileno(stream), info->f_name, info->f_rsize, 0, true};
    h.seekable = lseek(h.fd, 0, SEEK_CUR) >= 0;
    return read_member_data(info, forced_hole_cb, &h, 0, "writing");
}
