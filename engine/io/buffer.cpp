// Record buffer and block I/O.
#include "engine/io/buffer.h"
#include "engine/io/buftest.h"

#include <sys/ioctl.h>
#include <sys/mtio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/format/cpiohdr.h"
#include "engine/format/props.h"
#include "engine/fs/vesk_unix.h"
#include "engine/io/compress.h"
#include "engine/io/medium.h"
#include "engine/state/mem.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/bytes.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/stream.h"

namespace {

record_buffer rb;

// The bytes read ahead or written in one call when records go several at once.
constexpr int64_t SPAN_BYTES = 64 * 1024;

// The volume changes, installed from above.
const volume_changer *volume_routes;

const volume_changer &installed_changer()
{
    if (volume_routes == nullptr)
        fatal_code(-1, "No volume change is installed.\n");
    return *volume_routes;
}

}  // namespace

const record_buffer &record_buf = rb;

void begin_member_data(int64_t size)
{
    archive_stats.file_size = size;
    archive_stats.file_written = 0;
    rb.member_data_start = rb.stream_written + rb.bigcnt;
}

int64_t archive_read_position()
{
    const struct archive_stats &s = archive_stats;
    return s.blocksize * (s.total_blocks + s.blocks) + s.total_parts + s.parts -
           (rb.bigcnt > 0 ? rb.bigcnt : 0);
}

void note_header_read()
{
    rb.header_block = block_position();
    rb.read_member_start = archive_read_position();
}

member_counts keep_member_counts()
{
    const struct archive_stats &s = archive_stats;
    return {s.file_size, s.file_written, s.record_file_size, s.record_file_written, rb.member_data_start};
}

void restore_member_counts(const member_counts &counts)
{
    struct archive_stats &s = archive_stats;
    s.file_size = counts.file_size;
    s.file_written = counts.file_written;
    s.record_file_size = counts.record_file_size;
    s.record_file_written = counts.record_file_written;
    rb.member_data_start = counts.data_start;
}

// Bytes of the member being written that are out: all of it until its data
// has begun, then what of its data went out, so that a continuation member
// never claims bytes still pending in the record.
static int64_t member_bytes_out()
{
    int64_t out = rb.stream_written - rb.member_data_start;
    int64_t size = archive_stats.file_size;
    return out < 0 || out > size ? size : out;
}

void release_archive_buffer()
{
    free(rb.allocation);
    free(rb.append.head);
    free(rb.ahead.area);
    free(rb.batch.area);
    rb = record_buffer{};
    own_pid = 0;
    buffer_guard = nullptr;
    memset(&archive_stats, 0, sizeof archive_stats);
}

void init_archive_buffer(int nblocks)
{
    release_archive_buffer();
    int doubled = opt_create && (opt_multi_volume || opt_tape_size != 0);
    // A record size that cannot be represented is a size that cannot be allocated.
    if (nblocks <= 0 || (uint64_t)nblocks > (SIZE_MAX - BUFFER_GUARD_SIZE) / BLOCK_SIZE / 2) {
        errno = ENOMEM;
        fatal_errno("Cannot allocate memory for %s.\n", "buffer");
    }
    size_t record = (size_t)nblocks * BLOCK_SIZE;
    size_t areas = doubled ? 2 * record : record;

    rb.allocation = (char *)malloc(areas + BUFFER_GUARD_SIZE);
    if (rb.allocation == nullptr)
        fatal_errno("Cannot allocate memory for %s.\n", "buffer");
    memset(rb.allocation, 0, areas);
    memset(rb.allocation + areas, BUFFER_GUARD_BYTE, BUFFER_GUARD_SIZE);
    buffer_guard = (const unsigned char *)rb.allocation + areas;
    own_pid = (int)getpid();
    rb.bigsize = rb.buffer_alloc_size = (int64_t)record;
    if (doubled) {
        rb.save_area = rb.allocation;
        rb.bigbuff = rb.bigptr = rb.allocation + record;
    } else {
        rb.save_area = nullptr;
        rb.bigbuff = rb.bigptr = rb.allocation;
    }
    rb.bigcnt = 0;
    archive_stats.nblocks = nblocks;
    archive_stats.blocksize = rb.bigsize;
    archive_stats.volno = 1;
    archive_stats.swapped = -1;
    // A file-size limit must reach the end-of-medium path, not kill the program.
    signal(SIGXFSZ, SIG_IGN);
}

int64_t block_position()
{
    const struct archive_stats &s = archive_stats;
    if (s.reading)
        return (int64_t)s.nblocks * s.blocks + (s.parts - rb.bigcnt - BLOCK_SIZE) / BLOCK_SIZE;
    return (int64_t)s.nblocks * s.blocks + (s.parts + rb.bigcnt) / BLOCK_SIZE;
}

int64_t current_header_block() { return rb.header_block; }

int64_t tblocks()
{
    const struct archive_stats &s = archive_stats;
    int64_t pos = block_position();
    if (opt_debug)
        print_stderr("tblocks: %lld blocks: %lld blocksize: %lld parts: %lld bigcnt: %lld fifo_cnt: %d\n",
                     (long long)pos, (long long)s.blocks, (long long)s.blocksize, (long long)s.parts,
                     (long long)rb.bigcnt, 0);
    rb.last_tblocks = pos;
    return pos;
}

void note_detected_format(int swap_state, int type)
{
    archive_stats.swapped = swap_state;
    archive_stats.hdrtype = type;
    rb.bigsize = archive_stats.blocksize;
}

static void count_transfer(int64_t n)
{
    if (n <= 0)
        return;
    // Several records in one call count as so many records, and the rest of
    // them as a partial record.
    archive_stats.blocks += n / archive_stats.blocksize;
    archive_stats.parts += n % archive_stats.blocksize;
}

// ---- Reading ----

namespace {

// One record from the medium into buf (whole with opt_read_full_records);
// the bytes read, turned round for a byte-swapped archive.
int64_t read_archive_record(char *buf, int64_t size)
{
    int64_t r = raw_archive_read(buf, size);
    int64_t total = r;
    while (total < size && r > 0 && opt_read_full_records) {
        r = raw_archive_read(buf + total, size - total);
        total += r;
    }
    if (total == 0)
        return 0;
    // cpio archives are byte streams: writers need not fill their last block,
    // so a short record is no damage there.
    bool bytes = archive_stats.swapped == -1 ? has_cpio_magic((const unsigned char *)buf, total)
                                             : (layout_flags() & LF_BYTE_STREAM) != 0;
    if (archive_stats.swapped == -1 && total % BLOCK_SIZE != 0 && !bytes)
        refuse_compressed_start(buf, total);
    if (total < BLOCK_SIZE && !bytes)
        error_exit_summary(-1, "Error reading '%s' size (%d) too small.\n", shown(current_archive_name()),
                           (int)total);
    if (archive_stats.swapped == -1 && !bytes) {
        if (total % BLOCK_SIZE != 0)
            fatal_code(-1, "Invalid blocksize %lld bytes.\n", (long long)total);
        // Only the very first record sets the record size: a later short record
        // (a damaged start with no header found yet) must not re-size the
        // records already counted.
        bool first_record = archive_stats.blocks == 0 && archive_stats.parts == 0 &&
                            archive_stats.total_blocks == 0 && archive_stats.total_parts == 0;
        if (total < size && first_record) {
            // The first record sets the record size; positions count in its blocks.
            rb.bigsize = archive_stats.blocksize = total;
            archive_stats.nblocks = (int)(total / BLOCK_SIZE);
            error_code(-1, "Blocksize = %lld records.\n", (long long)(total / BLOCK_SIZE));
        }
    }
    if (archive_stats.swapped == 1)
        swap_byte_pairs(buf, total);
    count_transfer(total);
    archive_stats.lastsize = total;
    return total;
}

}  // namespace

// A plain archive file is read several whole records per call into an area of
// their own (a part of a record goes back, to be read alone). The records are
// still entered one at a time, each counted as it is entered, as a record read
// on its own would be: every position, counter and message is what reading
// record by record gives. Not while appending, which writes over the records
// it has read, nor across volumes.
static bool read_ahead_possible()
{
    return archive_stats.swapped != -1 && !opt_create && !opt_multi_volume && archive_stream != nullptr &&
           archive_identity.valid && !reading_decompressor() && rb.bigsize == archive_stats.blocksize;
}

// Enters the next record of the area.
static void enter_ahead_record()
{
    archive_stats.reading = 1;
    count_transfer(rb.bigsize);
    archive_stats.lastsize = rb.bigsize;
    rb.ahead.next += rb.bigsize;
}

// Fills the area; false when the next record is to be read alone.
static bool fill_read_ahead()
{
    if (rb.ahead.records < 0) {
        rb.ahead.records = SPAN_BYTES / rb.bigsize;
        if (rb.ahead.records >= 2)
            rb.ahead.area = (char *)alloc_or_exit((size_t)(rb.ahead.records * rb.bigsize), "buffer");
    }
    rb.ahead.len = rb.ahead.next = 0;
    if (rb.ahead.records < 2)
        return false;
    int64_t got = raw_archive_read(rb.ahead.area, rb.ahead.records * rb.bigsize);
    int64_t whole = got / rb.bigsize * rb.bigsize;
    if (got > whole && archive_seek(whole - got, SEEK_CUR) < 0)
        error_exit_summary_errno("Error reading '%s'.\n", shown(current_archive_name()));
    if (archive_stats.swapped == 1)
        swap_byte_pairs(rb.ahead.area, whole);
    rb.ahead.len = whole;
    return whole > 0;
}

int64_t largest_read_piece()
{
    int64_t ahead = rb.bigsize > 0 ? SPAN_BYTES / rb.bigsize * rb.bigsize : 0;
    return ahead > rb.buffer_alloc_size ? ahead : rb.buffer_alloc_size;
}

int64_t extend_read_span(int64_t want)
{
    // Only records that follow the current one in the area, and only as far
    // as the caller is going to consume.
    while (rb.bigcnt > 0 && rb.bigcnt < want && rb.ahead.next < rb.ahead.len &&
           rb.bigptr + rb.bigcnt == rb.ahead.area + rb.ahead.next) {
        rb.bigcnt += rb.bigsize;
        enter_ahead_record();
    }
    return rb.bigcnt;
}

static void keep_append_head();

void refill_read_buffer()
{
    if (rb.append.head_pending)
        keep_append_head();
    if (rb.ahead.next < rb.ahead.len || (read_ahead_possible() && fill_read_ahead())) {
        rb.bigptr = rb.ahead.area + rb.ahead.next;
        rb.bigcnt = rb.bigsize;
        enter_ahead_record();
        return;
    }
    rb.bigcnt = read_archive_record(rb.bigbuff, rb.bigsize);
    rb.bigptr = rb.bigbuff;
}

int64_t wait_read_data()
{
    for (;;) {
        if (rb.bigcnt <= 0)
            refill_read_buffer();
        if (rb.bigcnt != 0 || !opt_multi_volume)
            return rb.bigcnt;
        installed_changer().input_ended();
    }
}

void advance_read_position(int64_t n)
{
    rb.bigptr += n;
    rb.bigcnt -= n;
}

int64_t skip_archive_records(int64_t n)
{
    // Only where reading would give full records one after the other: a plain
    // file of one volume, read directly. The last record is still read, so the
    // buffer, the counters and the positions end as if all had been read.
    if (rb.bigcnt > 0 || n <= rb.bigsize || rb.bigsize != archive_stats.blocksize || opt_multi_volume ||
        reading_decompressor())
        return 0;
    int64_t records = (n - 1) / rb.bigsize;
    // Records read ahead come first: the file is already past them.
    int64_t in_area = (rb.ahead.len - rb.ahead.next) / rb.bigsize;
    if (in_area > records)
        in_area = records;
    if (records > in_area && !medium_seek_forward((records - in_area) * rb.bigsize))
        records = in_area;
    rb.ahead.next += in_area * rb.bigsize;
    archive_stats.blocks += records;
    if (records > in_area)
        rb.ahead.len = rb.ahead.next = 0;
    return records * rb.bigsize;
}

int peek_archive_block(void *dst, int64_t n)
{
    int64_t avail = wait_read_data();
    if (avail <= 0)
        return -1;
    int64_t c = avail < n ? avail : n;
    if (c >= BLOCK_SIZE) {
        copy_block(rb.bigptr, dst);
        return BLOCK_SIZE;
    }
    if (c > 0)
        memcpy(dst, rb.bigptr, (size_t)c);
    return (int)c;
}

int64_t read_archive_bytes(void *dst, int64_t n)
{
    char *to = (char *)dst;
    int64_t done = 0;
    do {
        int c = peek_archive_block(to + done, n - done);
        if (c < 0)
            return done > 0 ? done : -1;
        advance_read_position(c);
        done += c;
    } while (done < n);
    return done;
}

// ---- Writing ----

// Whole records, written one by one before the archive was changed into
// batches or after a fatal end, so that the archive holds what a record by
// record writer would have put out; nothing is counted any more.
static void write_pending_records(int, void *)
{
    // No batches (also a buffer released since the handler was registered).
    if (rb.batch.size == 0 || rb.batch.write_failed || archive_stream == nullptr)
        return;
    int64_t whole = rb.bigcnt / rb.bigsize * rb.bigsize;
    if (whole <= 0)
        return;
    int err;
    (void)medium_write(rb.bigbuff, whole, &err);
}

void allow_write_batches()
{
    if (rb.batch.size > 0 || rb.save_area != nullptr || opt_update || opt_append || opt_multi_volume ||
        opt_tape_size != 0 || !medium_takes_batches())
        return;
    int64_t records = SPAN_BYTES / rb.bigsize;
    if (records < 2)
        return;
    rb.batch.area = (char *)alloc_or_exit((size_t)(records * rb.bigsize), "buffer");
    memcpy(rb.batch.area, rb.bigbuff, (size_t)rb.bigcnt);
    rb.bigbuff = rb.batch.area;
    rb.bigptr = rb.bigbuff + rb.bigcnt;
    rb.batch.size = records * rb.bigsize;
    if (!exit_handler_registered(write_pending_records))
        (void)register_exit_handler(write_pending_records, nullptr);
}

int64_t largest_write_piece() { return rb.batch.size > 0 ? rb.batch.size : rb.buffer_alloc_size; }

int64_t wait_write_space(int64_t)
{
    int64_t capacity = rb.batch.size > 0 ? rb.batch.size : rb.bigsize;
    if (rb.bigcnt >= capacity)
        write_archive_record(capacity);
    return capacity - rb.bigcnt;
}

void advance_write_position(int64_t n)
{
    rb.bigptr += n;
    rb.bigcnt += n;
    if (opt_copy)
        archive_stats.parts += n;
}

char *reserve_write_space(int64_t n)
{
    if (wait_write_space(n) < n)
        return nullptr;
    return rb.bigptr;
}

void commit_write_space(int64_t n) { advance_write_position(n); }

int64_t wait_block_space()
{
    // Free space is a whole number of blocks unless the medium failed part-way
    // through a block; push the pending bytes out until a block fits.
    int64_t room;
    while ((room = wait_write_space(BLOCK_SIZE)) < BLOCK_SIZE)
        write_archive_record(rb.bigcnt);
    return room;
}

char *put_archive_block(const void *block)
{
    wait_block_space();
    char *place = rb.bigptr;
    copy_block(block, place);
    advance_write_position(BLOCK_SIZE);
    return place;
}

void put_zero_block()
{
    static const char zeros[BLOCK_SIZE] = {};
    put_archive_block(zeros);
}

void zero_block(void *block) { memset(block, 0, BLOCK_SIZE); }

void copy_block(const void *src, void *dst) { memcpy(dst, src, BLOCK_SIZE); }

namespace {

// The n bytes at buf with each pair turned round, in an area of the buffer's
// own (grown once to the largest piece written).
const char *swapped_copy(const char *buf, int64_t n)
{
    std::vector<char> &copy = rb.swap_area;
    if ((int64_t)copy.size() < n)
        copy.resize((size_t)n);
    for (int64_t i = 0; i + 1 < n; i += 2) {
        copy[(size_t)i] = buf[i + 1];
        copy[(size_t)i + 1] = buf[i];
    }
    if (n % 2 != 0)
        copy[(size_t)n - 1] = buf[n - 1];
    return copy.data();
}

// Writing a multivolume archive with a volume size: the volume is full once
// that many blocks are out.
bool volume_size_reached()
{
    if (!opt_multi_volume || opt_tape_size == 0)
        return false;
    int64_t used = (int64_t)archive_stats.nblocks * archive_stats.blocks + archive_stats.parts / BLOCK_SIZE;
    return (uint64_t)used >= opt_tape_size;
}

}  // namespace

int64_t raw_archive_write(const char *buf, int64_t n)
{
    archive_stats.reading = 0;
    // Appending to a byte-swapped archive: the record goes out in its order.
    const char *out = archive_stats.swapped == 1 && archive_stream != nullptr ? swapped_copy(buf, n) : buf;
    int err;
    int64_t done = medium_write(out, n, &err);
    if (err != 0 && done > 0) {
        // End of medium part-way through a record: on a multivolume archive
        // the whole record goes to the next volume; otherwise the whole
        // blocks stay and a partial block is taken back where possible.
        if (opt_multi_volume && (err == EFBIG || err == ENOSPC) && medium_take_back(done))
            done = 0;
        else if (medium_take_back(done % BLOCK_SIZE))
            done -= done % BLOCK_SIZE;
    }
    if (err != 0)
        rb.batch.write_failed = true;
    if (err != 0 && done == 0) {
        if (opt_multi_volume && (err == EFBIG || err == ENOSPC))
            return -2;
        error_exit_summary(err, "Error writing '%s'.\n", shown(current_archive_name()));
    }
    // Part of the record went out before the medium failed: the whole blocks
    // count, the rest stays pending and meets the failure on the next write.
    count_transfer(done);
    return done;
}

void write_archive_record(int64_t n)
{
    // A volume at its size or at the end of its medium: the record goes to
    // the next volume, after its headers (w of it went out with them), or
    // whole when none went with them.
    int64_t w = volume_size_reached() ? installed_changer().output_full(rb.bigbuff, n) : 0;
    while (w <= 0) {
        w = raw_archive_write(rb.bigbuff, n);
        if (w != -2)
            break;
        w = installed_changer().output_full(rb.bigbuff, n);
    }
    if (w >= n) {
        rb.bigptr = rb.bigbuff;
        rb.bigcnt = 0;
    } else {
        int64_t rest = rb.bigcnt - w;
        if (rest > 0)
            memmove(rb.bigbuff, rb.bigbuff + w, (size_t)rest);
        rb.bigcnt = rest > 0 ? rest : 0;
        rb.bigptr = rb.bigbuff + rb.bigcnt;
    }
    rb.stream_written += w;
    archive_stats.record_file_size = archive_stats.file_size;
    archive_stats.record_file_written = member_bytes_out();
}

void flush_archive_buffer()
{
    while (rb.bigcnt > 0)
        write_archive_record(rb.bigcnt);
}

void pad_archive_record(int64_t n)
{
    if (n <= 0) {
        // To the end of the record (several records may be waiting).
        int64_t end =
            rb.bigcnt <= rb.bigsize ? rb.bigsize : (rb.bigcnt + rb.bigsize - 1) / rb.bigsize * rb.bigsize;
        if (rb.bigcnt < end)
            memset(rb.bigbuff + rb.bigcnt, 0, (size_t)(end - rb.bigcnt));
        rb.bigcnt = end;
        return;
    }
    int64_t rest = rb.bigcnt % n;
    put_zero_bytes(rest == 0 ? 0 : n - rest, false);
}

void put_archive_bytes(const void *data, int64_t n)
{
    const char *from = (const char *)data;
    while (n > 0) {
        int64_t room = wait_write_space(n);
        int64_t c = room < n ? room : n;
        memcpy(rb.bigptr, from, (size_t)c);
        advance_write_position(c);
        from += c;
        n -= c;
    }
}

void put_zero_bytes(int64_t n, bool whole_blocks)
{
    while (n > 0) {
        int64_t room = whole_blocks ? wait_block_space() : wait_write_space(n);
        int64_t c = room < n ? room : n;
        memset(rb.bigptr, 0, (size_t)c);
        advance_write_position(c);
        n -= c;
    }
}

void write_archive_end()
{
    // The format's own end (zero blocks, or the cpio trailer member), then
    // whole blocks and, unless asked not to, a whole record.
    unsigned char end[TRAILER_ROOM];
    put_archive_bytes(end, active_properties.pr_routines->trailer(end, TRAILER_ROOM));
    pad_archive_record(BLOCK_SIZE);
    if (!opt_no_pad_record)
        pad_archive_record(0);
    flush_archive_buffer();
}

// ---- Volume changes ----

void install_volume_changer(const volume_changer *changer) { volume_routes = changer; }

void end_volume_before_member() { installed_changer().member_does_not_fit(); }

namespace {

void empty_side_record()
{
    rb.bigbuff = rb.bigptr = rb.save_area + rb.bigsize;
    rb.bigcnt = 0;
}

// Writes all len bytes; false when the medium ends first (the next volume
// must take the record).
bool write_whole(const char *data, int64_t len)
{
    while (len > 0) {
        int64_t w = raw_archive_write(data, len);
        if (w <= 0)
            return false;
        data += w;
        len -= w;
    }
    return true;
}

}  // namespace

bool begin_side_record(const char *data, int64_t n)
{
    if (n > rb.bigsize || rb.save_area == nullptr)
        return false;
    memcpy(rb.save_area, data, (size_t)n);
    rb.side = {rb.bigbuff, rb.bigptr, rb.bigcnt, rb.stream_written, n};
    // The side record takes the record area, where the held-back data was.
    empty_side_record();
    return true;
}

int64_t write_side_record()
{
    if (rb.bigcnt <= 0)
        return 0;
    int64_t room = rb.bigsize - rb.bigcnt;
    int64_t c = rb.side.held < room ? rb.side.held : room;
    if (c > 0) {
        memcpy(rb.bigptr, rb.save_area, (size_t)c);
        rb.bigptr += c;
        rb.bigcnt += c;
    }
    // The first record of a volume must go out whole.
    if (write_whole(rb.bigbuff, rb.bigcnt))
        return c;
    empty_side_record();
    return -1;
}

void end_side_record(char *data)
{
    // The volume headers are no part of the archive stream.
    rb.stream_written = rb.side.stream_written;
    memcpy(data, rb.save_area, (size_t)rb.side.held);
    rb.bigbuff = rb.side.buff;
    rb.bigptr = rb.side.ptr;
    rb.bigcnt = rb.side.cnt;
}

const char *gather_volume_start(start_bytes_needed need_for, int64_t *have)
{
    int64_t need = need_for(rb.bigptr, rb.bigcnt);
    if (need <= rb.bigcnt) {
        *have = rb.bigcnt;
        return rb.bigptr;
    }
    std::vector<char> &start = rb.volume_start;
    start.assign(rb.bigptr, rb.bigptr + rb.bigcnt);
    while ((int64_t)start.size() < need) {
        refill_read_buffer();
        if (rb.bigcnt <= 0)
            break;
        start.insert(start.end(), rb.bigbuff, rb.bigbuff + rb.bigcnt);
        need = need_for(start.data(), (int64_t)start.size());
    }
    *have = (int64_t)start.size();
    return start.data();
}

namespace {

// Skips bytes of the current volume only (a global header larger than the
// look): the end of the volume ends the skip.
void skip_on_volume(int64_t left)
{
    while (left > 0) {
        if (rb.bigcnt <= 0)
            refill_read_buffer();
        if (rb.bigcnt <= 0)
            return;
        int64_t c = rb.bigcnt < left ? rb.bigcnt : left;
        advance_read_position(c);
        left -= c;
    }
}

// The last record gathered is still the current record; when the headers
// end before it, the rest of the view is read first.
void step_over_view(const char *view, int64_t have, int64_t bytes)
{
    if (view == rb.bigptr) {
        int64_t c = bytes < rb.bigcnt ? bytes : rb.bigcnt;
        advance_read_position(c);
        skip_on_volume(bytes - c);
        return;
    }
    int64_t last_start = have - (rb.bigcnt > 0 ? rb.bigcnt : 0);
    if (bytes < last_start) {
        // Reading goes on in the gathered copy; the next refill comes back.
        rb.bigptr = (char *)view + bytes;
        rb.bigcnt = have - bytes;
        return;
    }
    int64_t c = bytes - last_start;
    c = c < rb.bigcnt ? c : rb.bigcnt;
    advance_read_position(c);
    skip_on_volume(bytes - last_start - c);
}

}  // namespace

void step_over_volume_headers(const char *view, int64_t have, int64_t blocks)
{
    step_over_view(view, have, blocks * BLOCK_SIZE);
    rb.read_member_start += blocks * BLOCK_SIZE;
}

// ---- Appending and positioning ----

// Bytes of the records read on this volume.
static int64_t volume_bytes_read()
{
    return archive_stats.blocksize * archive_stats.blocks + archive_stats.parts;
}

static void mark_append_offset(int64_t offset)
{
    int64_t read_total = volume_bytes_read();
    rb.append.offset = offset;
    rb.append.record_size = read_total > 0 ? archive_stats.lastsize : 0;
    rb.append.record_start = read_total - rb.append.record_size;
    rb.append.head_pending = false;
    rb.append.head_len = -1;
    if (offset >= read_total) {
        // The mark is where the next record starts: nothing in front of it.
        rb.append.record_start = offset;
        rb.append.record_size = 0;
        rb.append.head_len = 0;
    } else if (offset == rb.append.record_start) {
        rb.append.head_len = 0;
    } else {
        rb.append.head_pending = true;
    }
}

void mark_append_here() { mark_append_offset(volume_bytes_read() - (rb.bigcnt > 0 ? rb.bigcnt : 0)); }

void settle_append_mark() { rb.append.head_pending = false; }

static void keep_append_head()
{
    rb.append.head_pending = false;
    int64_t len = rb.append.offset - rb.append.record_start;
    if (len < 0 || len > rb.buffer_alloc_size)
        return;
    if (rb.append.head == nullptr)
        rb.append.head = (char *)alloc_or_exit((size_t)rb.buffer_alloc_size, "buffer");
    memcpy(rb.append.head, rb.bigbuff, (size_t)len);
    rb.append.head_len = len;
}

void remember_eof_block()
{
    rb.eof_block_ptr = rb.bigptr - BLOCK_SIZE;
    mark_append_offset(volume_bytes_read() - rb.bigcnt - BLOCK_SIZE);
    if (opt_debug) {
        error_code(-1, "Blocks: %lld\n", (long long)tblocks());
        error_code(-1, "bigptr - bigbuff: %lld %p %p %p lastsize: %lld\n",
                   (long long)(rb.bigptr - rb.bigbuff), (void *)rb.bigbuff, (void *)rb.bigptr,
                   (void *)rb.eof_block_ptr, (long long)archive_stats.lastsize);
    }
}

void rewind_to_eof_block()
{
    int64_t read_total = volume_bytes_read();
    int64_t lastsize = read_total > 0 ? archive_stats.lastsize : 0;
    int64_t record_start = read_total - lastsize;
    // Without a mark new members follow everything read.
    int64_t target = rb.append.offset >= 0 ? rb.append.offset : read_total - (rb.bigcnt > 0 ? rb.bigcnt : 0);
    rb.backspace.planned = 1;
    rb.backspace.records = 0;
    if (lastsize > 0)
        rb.backspace.sizes[rb.backspace.records++] = lastsize;
    if (target >= record_start) {
        // The record read last holds the place: its bytes in front of it go
        // out again.
        rb.bigcnt = target - record_start;
    } else if (rb.append.head_len == target - rb.append.record_start &&
               rb.append.record_start + rb.append.record_size == record_start) {
        // The record before it holds the place: its kept head goes out again.
        if (rb.append.head_len > 0)
            memcpy(rb.bigbuff, rb.append.head, (size_t)rb.append.head_len);
        rb.bigcnt = rb.append.head_len;
        rb.backspace.sizes[rb.backspace.records++] = rb.append.record_size;
    } else {
        error_exit_summary(-1, "Cannot find the end of '%s' again.\n", shown(current_archive_name()));
    }
    rb.bigptr = rb.bigbuff + rb.bigcnt;
    rb.eof_block_ptr = rb.bigptr;
    archive_stats.reading = 0;
}

void backspace_archive()
{
    if (!rb.backspace.planned) {
        rb.backspace.records = 0;
        if (archive_stats.lastsize > 0)
            rb.backspace.sizes[rb.backspace.records++] = archive_stats.lastsize;
    }
    rb.backspace.planned = 0;
    int64_t bytes = 0;
    for (int i = 0; i < rb.backspace.records; i++)
        bytes += rb.backspace.sizes[i];
    off_t filepos = archive_stream != nullptr ? lseek(archive_descriptor(), 0, SEEK_CUR) : 0;
    if (opt_debug) {
        error_code(-1, "Blocks: %lld\n", (long long)tblocks());
        error_code(-1, "filepos: %lld seeking to: %lld bigsize: %lld\n", (long long)filepos,
                   (long long)(filepos - bytes), (long long)rb.bigsize);
    }
    if (rb.backspace.records == 0)
        return;
    const char *what;
    int64_t r;
    if (mtioctl(MTNOP, 0) == 0) {
        if (opt_debug)
            print_stderr("Is a tape: BSR %d...\n", rb.backspace.records);
        what = "tape";
        r = mtioctl(MTBSR, rb.backspace.records);
    } else {
        if (opt_debug)
            print_stderr("Is a file: lseek()\n");
        what = "medium";
        r = archive_seek(-bytes, SEEK_CUR);
    }
    if (r == -1)
        error_exit_summary_errno("Cannot backspace %s.\n", what);
    for (int i = 0; i < rb.backspace.records; i++) {
        if (rb.backspace.sizes[i] == archive_stats.blocksize)
            archive_stats.blocks--;
        else
            archive_stats.parts -= rb.backspace.sizes[i];
    }
    rb.backspace.records = 0;
}

void header_written_hook(const void *) {}

void create_done_hook() {}
