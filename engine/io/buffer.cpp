// Record buffer and block I/O.
#include "engine/io/buffer.h"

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
#include "engine/io/volchange.h"
#include "engine/state/mem.h"
#include "engine/state/options.h"
#include "engine/state/stats.h"
#include "support/bytes.h"
#include "support/diag.h"
#include "support/format.h"
#include "support/stream.h"

char *bigbuff;
char *bigptr;
int64_t bigcnt;
int64_t bigsize;
int64_t buffer_alloc_size;
char *save_area;
char *eof_block_ptr;
int64_t last_tblocks;

int64_t stream_written;
int64_t member_data_start;
int64_t read_member_start;

void begin_member_data(int64_t size)
{
    archive_stats.file_size = size;
    archive_stats.file_written = 0;
    member_data_start = stream_written + bigcnt;
}

int64_t archive_read_position()
{
    const struct archive_stats &s = archive_stats;
    return s.blocksize * (s.total_blocks + s.blocks) + s.total_parts + s.parts - (bigcnt > 0 ? bigcnt : 0);
}

void note_member_data_start() { read_member_start = archive_read_position(); }

// Bytes of the member being written that are out: all of it until its data
// has begun, then what of its data went out, so that a continuation member
// never claims bytes still pending in the record.
static int64_t member_bytes_out()
{
    int64_t out = stream_written - member_data_start;
    int64_t size = archive_stats.file_size;
    return out < 0 || out > size ? size : out;
}

static char *allocation;  // start of the whole allocation

// Where appending starts: a volume offset marked while the archive is read
// (the first end block, or the start of the header being read), with the
// record that holds it. When that record is replaced by the next one before
// the mark moves on (the end block was the last block of its record, or a
// header spans two records), the part in front of the mark is kept, so that
// it can be written again in front of the new members.
static int64_t append_offset = -1;   // -1: none marked
static int64_t append_record_start;  // volume offset of the record holding it
static int64_t append_record_size;
static bool append_head_pending;      // keep the head when the record is replaced
static char *append_head;             // that head, once kept
static int64_t append_head_len = -1;  // -1: no head kept

// Several records per call: reading a plain archive file (refill_read_buffer),
// and writing a new archive into a plain file or a pipe (allow_write_batches).
constexpr int64_t SPAN_BYTES = 64 * 1024;
static char *read_ahead_area;
static int64_t read_ahead_records = -1;  // -1: not settled; below 2: none
static int64_t ahead_len;                // bytes of whole records in the area
static int64_t ahead_next;               // offset of the first record not yet entered

static char *batch_area;    // records composed one after the other
static int64_t batch_size;  // bytes written per call; 0: one record
static bool batch_write_failed;

// What backspace_archive moves back over (set by rewind_to_eof_block).
static int backspace_planned;
static int backspace_records;
static int64_t backspace_sizes[2];

void release_archive_buffer()
{
    free(allocation);
    free(append_head);
    free(read_ahead_area);
    read_ahead_area = nullptr;
    read_ahead_records = -1;
    ahead_len = ahead_next = 0;
    free(batch_area);
    batch_area = nullptr;
    batch_size = 0;
    batch_write_failed = false;
    allocation = bigbuff = bigptr = save_area = eof_block_ptr = append_head = nullptr;
    bigcnt = bigsize = buffer_alloc_size = 0;
    own_pid = 0;
    buffer_guard = nullptr;
    last_tblocks = 0;
    stream_written = member_data_start = read_member_start = 0;
    memset(&archive_stats, 0, sizeof archive_stats);
    append_offset = -1;
    append_head_len = -1;
    append_head_pending = false;
    backspace_planned = 0;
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

    allocation = (char *)malloc(areas + BUFFER_GUARD_SIZE);
    if (allocation == nullptr)
        fatal_errno("Cannot allocate memory for %s.\n", "buffer");
    memset(allocation, 0, areas);
    memset(allocation + areas, BUFFER_GUARD_BYTE, BUFFER_GUARD_SIZE);
    buffer_guard = (const unsigned char *)allocation + areas;
    own_pid = (int)getpid();
    bigsize = buffer_alloc_size = (int64_t)record;
    if (doubled) {
        save_area = allocation;
        bigbuff = bigptr = allocation + record;
    } else {
        save_area = nullptr;
        bigbuff = bigptr = allocation;
    }
    bigcnt = 0;
    archive_stats.nblocks = nblocks;
    archive_stats.blocksize = bigsize;
    archive_stats.volno = 1;
    archive_stats.swapped = -1;
    // A file-size limit must reach the end-of-medium path, not kill the program.
    signal(SIGXFSZ, SIG_IGN);
}

int64_t block_position()
{
    const struct archive_stats &s = archive_stats;
    if (s.reading)
        return (int64_t)s.nblocks * s.blocks + (s.parts - bigcnt - BLOCK_SIZE) / BLOCK_SIZE;
    return (int64_t)s.nblocks * s.blocks + (s.parts + bigcnt) / BLOCK_SIZE;
}

int64_t tblocks()
{
    const struct archive_stats &s = archive_stats;
    int64_t pos = block_position();
    if (opt_debug)
        print_stderr("tblocks: %lld blocks: %lld blocksize: %lld parts: %lld bigcnt: %lld fifo_cnt: %d\n",
                     (long long)pos, (long long)s.blocks, (long long)s.blocksize, (long long)s.parts,
                     (long long)bigcnt, 0);
    last_tblocks = pos;
    return pos;
}

void note_detected_format(int swap_state, int type)
{
    archive_stats.swapped = swap_state;
    archive_stats.hdrtype = type;
    bigsize = archive_stats.blocksize;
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
            bigsize = archive_stats.blocksize = total;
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

// A plain archive file is read several whole records per call into an area of
// their own (a part of a record goes back, to be read alone). The records are
// still entered one at a time, each counted as it is entered, as a record read
// on its own would be: every position, counter and message is what reading
// record by record gives. Not while appending, which writes over the records
// it has read, nor across volumes.
static bool read_ahead_possible()
{
    return archive_stats.swapped != -1 && !opt_create && !opt_multi_volume && archive_stream != nullptr &&
           archive_identity.valid && !reading_decompressor() && bigsize == archive_stats.blocksize;
}

// Enters the next record of the area.
static void enter_ahead_record()
{
    archive_stats.reading = 1;
    count_transfer(bigsize);
    archive_stats.lastsize = bigsize;
    ahead_next += bigsize;
}

// Fills the area; false when the next record is to be read alone.
static bool fill_read_ahead()
{
    if (read_ahead_records < 0) {
        read_ahead_records = SPAN_BYTES / bigsize;
        if (read_ahead_records >= 2)
            read_ahead_area = (char *)alloc_or_exit((size_t)(read_ahead_records * bigsize), "buffer");
    }
    ahead_len = ahead_next = 0;
    if (read_ahead_records < 2)
        return false;
    int64_t got = raw_archive_read(read_ahead_area, read_ahead_records * bigsize);
    int64_t whole = got / bigsize * bigsize;
    if (got > whole && archive_seek(whole - got, SEEK_CUR) < 0)
        error_exit_summary_errno("Error reading '%s'.\n", shown(current_archive_name()));
    if (archive_stats.swapped == 1)
        swap_byte_pairs(read_ahead_area, whole);
    ahead_len = whole;
    return whole > 0;
}

int64_t largest_read_piece()
{
    int64_t ahead = bigsize > 0 ? SPAN_BYTES / bigsize * bigsize : 0;
    return ahead > buffer_alloc_size ? ahead : buffer_alloc_size;
}

int64_t extend_read_span(int64_t want)
{
    // Only records that follow the current one in the area, and only as far
    // as the caller is going to consume.
    while (bigcnt > 0 && bigcnt < want && ahead_next < ahead_len &&
           bigptr + bigcnt == read_ahead_area + ahead_next) {
        bigcnt += bigsize;
        enter_ahead_record();
    }
    return bigcnt;
}

static void keep_append_head();

void refill_read_buffer()
{
    if (append_head_pending)
        keep_append_head();
    if (ahead_next < ahead_len || (read_ahead_possible() && fill_read_ahead())) {
        bigptr = read_ahead_area + ahead_next;
        bigcnt = bigsize;
        enter_ahead_record();
        return;
    }
    bigcnt = read_archive_record(bigbuff, bigsize);
    bigptr = bigbuff;
}

int64_t wait_read_data()
{
    for (;;) {
        if (bigcnt <= 0)
            refill_read_buffer();
        if (bigcnt != 0 || !opt_multi_volume)
            return bigcnt;
        next_input_volume();
    }
}

void advance_read_position(int64_t n)
{
    bigptr += n;
    bigcnt -= n;
}

int64_t skip_archive_records(int64_t n)
{
    // Only where reading would give full records one after the other: a plain
    // file of one volume, read directly. The last record is still read, so the
    // buffer, the counters and the positions end as if all had been read.
    if (bigcnt > 0 || n <= bigsize || bigsize != archive_stats.blocksize || opt_multi_volume ||
        reading_decompressor())
        return 0;
    int64_t records = (n - 1) / bigsize;
    // Records read ahead come first: the file is already past them.
    int64_t in_area = (ahead_len - ahead_next) / bigsize;
    if (in_area > records)
        in_area = records;
    if (records > in_area && !medium_seek_forward((records - in_area) * bigsize))
        records = in_area;
    ahead_next += in_area * bigsize;
    archive_stats.blocks += records;
    if (records > in_area)
        ahead_len = ahead_next = 0;
    return records * bigsize;
}

int peek_archive_block(void *dst, int64_t n)
{
    int64_t avail = wait_read_data();
    if (avail <= 0)
        return -1;
    int64_t c = avail < n ? avail : n;
    if (c >= BLOCK_SIZE) {
        copy_block(bigptr, dst);
        return BLOCK_SIZE;
    }
    if (c > 0)
        memcpy(dst, bigptr, (size_t)c);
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
    int64_t whole = bigcnt / bigsize * bigsize;
    if (batch_size == 0 || batch_write_failed || whole <= 0 || archive_stream == nullptr)
        return;
    int err;
    (void)medium_write(bigbuff, whole, &err);
}

void allow_write_batches()
{
    if (batch_size > 0 || save_area != nullptr || opt_update || opt_append || opt_multi_volume ||
        opt_tape_size != 0 || !medium_takes_batches())
        return;
    int64_t records = SPAN_BYTES / bigsize;
    if (records < 2)
        return;
    batch_area = (char *)alloc_or_exit((size_t)(records * bigsize), "buffer");
    memcpy(batch_area, bigbuff, (size_t)bigcnt);
    bigbuff = batch_area;
    bigptr = bigbuff + bigcnt;
    batch_size = records * bigsize;
    static bool handler_registered;
    if (!handler_registered)
        handler_registered = register_exit_handler(write_pending_records, nullptr) == 0;
}

int64_t largest_write_piece() { return batch_size > 0 ? batch_size : buffer_alloc_size; }

int64_t wait_write_space(int64_t)
{
    int64_t capacity = batch_size > 0 ? batch_size : bigsize;
    if (bigcnt >= capacity)
        write_archive_record(capacity);
    return capacity - bigcnt;
}

void advance_write_position(int64_t n)
{
    bigptr += n;
    bigcnt += n;
    if (opt_copy)
        archive_stats.parts += n;
}

char *reserve_write_space(int64_t n)
{
    if (wait_write_space(n) < n)
        return nullptr;
    return bigptr;
}

void commit_write_space(int64_t n) { advance_write_position(n); }

int64_t wait_block_space()
{
    // Free space is a whole number of blocks unless the medium failed part-way
    // through a block; push the pending bytes out until a block fits.
    int64_t room;
    while ((room = wait_write_space(BLOCK_SIZE)) < BLOCK_SIZE)
        write_archive_record(bigcnt);
    return room;
}

char *put_archive_block(const void *block)
{
    wait_block_space();
    char *place = bigptr;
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

int64_t raw_archive_write(const char *buf, int64_t n)
{
    archive_stats.reading = 0;
    if (opt_multi_volume && opt_tape_size != 0) {
        int64_t used =
            (int64_t)archive_stats.nblocks * archive_stats.blocks + archive_stats.parts / BLOCK_SIZE;
        if ((uint64_t)used >= opt_tape_size) {
            change_volume(1);
            int64_t r = begin_new_volume((char *)buf, n);
            if (r > 0)
                return r;
        }
    }
    // Appending to a byte-swapped archive: the record goes out in its order.
    int swap = archive_stats.swapped == 1 && archive_stream != nullptr;
    if (swap)
        swap_byte_pairs((char *)buf, n);
    int err;
    int64_t done = medium_write(buf, n, &err);
    if (swap)
        swap_byte_pairs((char *)buf, n);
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
        batch_write_failed = true;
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
    int64_t w;
    for (;;) {
        w = raw_archive_write(bigbuff, n);
        if (w != -2)
            break;
        // End of medium: the record goes to the next volume, after its
        // headers (w of it went out with them), or whole when none were made.
        change_volume(1);
        w = begin_new_volume(bigbuff, n);
        if (w > 0)
            break;
    }
    if (w >= n) {
        bigptr = bigbuff;
        bigcnt = 0;
    } else {
        int64_t rest = bigcnt - w;
        if (rest > 0)
            memmove(bigbuff, bigbuff + w, (size_t)rest);
        bigcnt = rest > 0 ? rest : 0;
        bigptr = bigbuff + bigcnt;
    }
    stream_written += w;
    archive_stats.record_file_size = archive_stats.file_size;
    archive_stats.record_file_written = member_bytes_out();
}

void flush_archive_buffer()
{
    while (bigcnt > 0)
        write_archive_record(bigcnt);
}

void pad_archive_record(int64_t n)
{
    if (n <= 0) {
        // To the end of the record (several records may be waiting).
        int64_t end = bigcnt <= bigsize ? bigsize : (bigcnt + bigsize - 1) / bigsize * bigsize;
        if (bigcnt < end)
            memset(bigbuff + bigcnt, 0, (size_t)(end - bigcnt));
        bigcnt = end;
        return;
    }
    int64_t rest = bigcnt % n;
    put_zero_bytes(rest == 0 ? 0 : n - rest, false);
}

void put_archive_bytes(const void *data, int64_t n)
{
    const char *from = (const char *)data;
    while (n > 0) {
        int64_t room = wait_write_space(n);
        int64_t c = room < n ? room : n;
        memcpy(bigptr, from, (size_t)c);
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
        memset(bigptr, 0, (size_t)c);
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

// ---- Appending and positioning ----

// Bytes of the records read on this volume.
static int64_t volume_bytes_read()
{
    return archive_stats.blocksize * archive_stats.blocks + archive_stats.parts;
}

static void mark_append_offset(int64_t offset)
{
    int64_t read_total = volume_bytes_read();
    append_offset = offset;
    append_record_size = read_total > 0 ? archive_stats.lastsize : 0;
    append_record_start = read_total - append_record_size;
    append_head_pending = false;
    append_head_len = -1;
    if (offset >= read_total) {
        // The mark is where the next record starts: nothing in front of it.
        append_record_start = offset;
        append_record_size = 0;
        append_head_len = 0;
    } else if (offset == append_record_start) {
        append_head_len = 0;
    } else {
        append_head_pending = true;
    }
}

void mark_append_here() { mark_append_offset(volume_bytes_read() - (bigcnt > 0 ? bigcnt : 0)); }

void settle_append_mark() { append_head_pending = false; }

static void keep_append_head()
{
    append_head_pending = false;
    int64_t len = append_offset - append_record_start;
    if (len < 0 || len > buffer_alloc_size)
        return;
    if (append_head == nullptr)
        append_head = (char *)alloc_or_exit((size_t)buffer_alloc_size, "buffer");
    memcpy(append_head, bigbuff, (size_t)len);
    append_head_len = len;
}

void remember_eof_block()
{
    eof_block_ptr = bigptr - BLOCK_SIZE;
    mark_append_offset(volume_bytes_read() - bigcnt - BLOCK_SIZE);
    if (opt_debug) {
        error_code(-1, "Blocks: %lld\n", (long long)tblocks());
        error_code(-1, "bigptr - bigbuff: %lld %p %p %p lastsize: %lld\n", (long long)(bigptr - bigbuff),
                   (void *)bigbuff, (void *)bigptr, (void *)eof_block_ptr, (long long)archive_stats.lastsize);
    }
}

void rewind_to_eof_block()
{
    int64_t read_total = volume_bytes_read();
    int64_t lastsize = read_total > 0 ? archive_stats.lastsize : 0;
    int64_t record_start = read_total - lastsize;
    // Without a mark new members follow everything read.
    int64_t target = append_offset >= 0 ? append_offset : read_total - (bigcnt > 0 ? bigcnt : 0);
    backspace_planned = 1;
    backspace_records = 0;
    if (lastsize > 0)
        backspace_sizes[backspace_records++] = lastsize;
    if (target >= record_start) {
        // The record read last holds the place: its bytes in front of it go
        // out again.
        bigcnt = target - record_start;
    } else if (append_head_len == target - append_record_start &&
               append_record_start + append_record_size == record_start) {
        // The record before it holds the place: its kept head goes out again.
        if (append_head_len > 0)
            memcpy(bigbuff, append_head, (size_t)append_head_len);
        bigcnt = append_head_len;
        backspace_sizes[backspace_records++] = append_record_size;
    } else {
        error_exit_summary(-1, "Cannot find the end of '%s' again.\n", shown(current_archive_name()));
    }
    bigptr = bigbuff + bigcnt;
    eof_block_ptr = bigptr;
    archive_stats.reading = 0;
}

void backspace_archive()
{
    if (!backspace_planned) {
        backspace_records = 0;
        if (archive_stats.lastsize > 0)
            backspace_sizes[backspace_records++] = archive_stats.lastsize;
    }
    backspace_planned = 0;
    int64_t bytes = 0;
    for (int i = 0; i < backspace_records; i++)
        bytes += backspace_sizes[i];
    off_t filepos = archive_stream != nullptr ? lseek(archive_descriptor(), 0, SEEK_CUR) : 0;
    if (opt_debug) {
        error_code(-1, "Blocks: %lld\n", (long long)tblocks());
        error_code(-1, "filepos: %lld seeking to: %lld bigsize: %lld\n", (long long)filepos,
                   (long long)(filepos - bytes), (long long)bigsize);
    }
    if (backspace_records == 0)
        return;
    const char *what;
    int64_t r;
    if (mtioctl(MTNOP, 0) == 0) {
        if (opt_debug)
            print_stderr("Is a tape: BSR %d...\n", backspace_records);
        what = "tape";
        r = mtioctl(MTBSR, backspace_records);
    } else {
        if (opt_debug)
            print_stderr("Is a file: lseek()\n");
        what = "medium";
        r = archive_seek(-bytes, SEEK_CUR);
    }
    if (r == -1)
        error_exit_summary_errno("Cannot backspace %s.\n", what);
    for (int i = 0; i < backspace_records; i++) {
        if (backspace_sizes[i] == archive_stats.blocksize)
            archive_stats.blocks--;
        else
            archive_stats.parts -= backspace_sizes[i];
    }
    backspace_records = 0;
}

void header_written_hook(const void *) {}

void create_done_hook() {}
