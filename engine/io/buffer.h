// Record buffer and block I/O: every byte of the archive passes through one
// record of nblocks x 512 bytes; the rest of the engine takes and puts 512-byte
// blocks (tar family) or byte-exact pieces (cpio family) inside it.
//
// The buffer is the bottom of engine/io (README.md, Layout, shows the order):
// it calls nothing that moves members. At the end of a medium it changes volume
// through the volume_changer installed from above (engine/io/volchange); the end
// of the archive is the format's own (format_routines::trailer).
#pragma once

#include <cstdint>
#include <vector>

constexpr int BLOCK_SIZE = 512;

// The record buffer and everything it keeps, in one record: only the buffer
// changes it (release_archive_buffer resets it whole); the rest of the engine
// reads it through record_buf and moves the cursor with the calls below.
struct record_buffer {
    char *bigbuff = nullptr;        // start of the record area used for I/O
    char *bigptr = nullptr;         // current position in the record
    int64_t bigcnt = 0;             // reading: bytes not yet consumed; writing: bytes placed
    int64_t bigsize = 0;            // record size in bytes
    int64_t buffer_alloc_size = 0;  // capacity of one record area as allocated
    char *save_area = nullptr;      // second record area when doubled, else null
    char *eof_block_ptr = nullptr;  // first end-of-archive block seen while reading, or null
    int64_t last_tblocks = 0;       // the position tblocks took last (listing lines)
    char *allocation = nullptr;     // start of the whole allocation

    // The archive stream as written, without the volume headers that volume
    // changes put between its pieces: the bytes gone out, and where the data
    // of the member being written starts. A volume change tells from them how
    // much of a cut member is out already (record_file_written).
    int64_t stream_written = 0;
    int64_t member_data_start = 0;
    // Reading: where the data of the member whose header was read last
    // starts, and the block of that header.
    int64_t read_member_start = 0;
    int64_t header_block = 0;

    // Where appending starts: a volume offset marked while the archive is
    // read (the first end block, or the start of the header being read), with
    // the record that holds it. When that record is replaced by the next one
    // before the mark moves on (the end block was the last block of its
    // record, or a header spans two records), the part in front of the mark
    // is kept, so that it can be written again in front of the new members.
    struct append_mark {
        int64_t offset = -1;       // -1: none marked
        int64_t record_start = 0;  // volume offset of the record holding it
        int64_t record_size = 0;
        bool head_pending = false;  // keep the head when the record is replaced
        char *head = nullptr;       // that head, once kept
        int64_t head_len = -1;      // -1: no head kept
    } append;

    // Several records per call: reading a plain archive file (whole records
    // read ahead into an area of their own, entered one by one), and writing
    // a new archive into a plain file or a pipe (allow_write_batches).
    struct read_ahead {
        char *area = nullptr;
        int64_t records = -1;  // -1: not settled; below 2: none
        int64_t len = 0;       // bytes of whole records in the area
        int64_t next = 0;      // offset of the first record not yet entered
    } ahead;
    struct write_batch {
        char *area = nullptr;  // records composed one after the other
        int64_t size = 0;      // bytes written per call; 0: one record
        bool write_failed = false;
    } batch;

    // What backspace_archive moves back over (set by rewind_to_eof_block).
    struct backspace_plan {
        int planned = 0;
        int records = 0;
        int64_t sizes[2] = {0, 0};
    } backspace;

    // A new output volume: the record held back in save_area while the
    // volume's headers are put into a side record (begin_side_record), and
    // the cursor and stream count to come back to.
    struct side_record {
        char *buff = nullptr;
        char *ptr = nullptr;
        int64_t cnt = 0;
        int64_t stream_written = 0;
        int64_t held = 0;  // bytes held back
    } side;
    // A new input volume: its first records, when its volume headers do not
    // fit in the first one (gather_volume_start).
    std::vector<char> volume_start;
    // Appending to a byte-swapped archive: the bytes written, turned round.
    std::vector<char> swap_area;
};
extern const record_buffer &record_buf;

// Called by the writers of member data (file data, extended-header records)
// before the first byte: sets file_size, file_written and member_data_start.
void begin_member_data(int64_t size);
// Reading: bytes of the archive consumed on all volumes.
int64_t archive_read_position();
// Called by header reading when it accepts a header: notes its block and
// where the member's data starts.
void note_header_read();

// What the buffer counts of the member being written: archive_stats'
// file_size, file_written, record_file_size, record_file_written and the
// member's data start. The headers that open a new volume are written between
// keep_member_counts and restore_member_counts: they leave these as they were.
struct member_counts {
    int64_t file_size, file_written, record_file_size, record_file_written, data_start;
};
member_counts keep_member_counts();
void restore_member_counts(const member_counts &counts);

// Allocation and position.
void init_archive_buffer(int nblocks);
// Notes the position for the listing line and prints it with opt_debug: the
// position in 512-byte blocks on the current volume (after a read the number
// of the block last consumed, after a write the number of the next block to
// write), kept in last_tblocks and returned. The name is the archiver's own
// of old; block_position() is the plain getter.
int64_t tblocks();
// The same position, neither kept nor printed.
int64_t block_position();
// The block number of the header that header reading accepted last, for the
// messages about damage found in that member.
int64_t current_header_block();
// Called by header reading once the first header is recognised, with the byte
// order found (byte_swap_state: 0 normal, 1 swapped) and the header type in use.
void note_detected_format(int swap_state, int type);

// Reading.
int64_t wait_read_data();
void advance_read_position(int64_t n);
int peek_archive_block(void *dst, int64_t n);
int64_t read_archive_bytes(void *dst, int64_t n);
// Refills the buffer with the next record; a plain archive file is read
// several records per call, the records entered (and counted) one by one.
void refill_read_buffer();
// The largest piece of archive data the buffer can hold while reading.
int64_t largest_read_piece();
// Enters the records read ahead that follow the current one, until want
// bytes are available or none follow; returns the bytes available. For data
// that is consumed at once.
int64_t extend_read_span(int64_t want);
int64_t raw_archive_read(char *buf, int64_t n);
// With the record used up, moves a plain archive file past whole records of
// the next n bytes that nobody looks at, leaving at least one byte to read;
// returns the bytes passed over (0 when the medium cannot seek).
int64_t skip_archive_records(int64_t n);

// Writing.
int64_t wait_write_space(int64_t n);
void advance_write_position(int64_t n);
char *reserve_write_space(int64_t n);
void commit_write_space(int64_t n);
// Free room of the record for whole blocks: the record is written first when
// it is full, and while it holds part of a block (after a medium failure) the
// pending bytes are pushed out until a block fits.
int64_t wait_block_space();
char *put_archive_block(const void *block);
// Lets a new archive on a plain file or a pipe go out several records per
// call (not while appending, nor on volumes or devices): the records are
// composed one after the other and counted as records when they are written;
// whole records still waiting are written if the run ends early. Called by
// the creation driver before it writes anything.
void allow_write_batches();
// The largest piece of member data the buffer takes at once while writing.
int64_t largest_write_piece();
void pad_archive_record(int64_t n);
// Puts n bytes into the record, writing out full records on the way.
void put_archive_bytes(const void *data, int64_t n);
// The same with n zero bytes; with whole_blocks (tar member data) in whole
// blocks, as wait_block_space gives room for them.
void put_zero_bytes(int64_t n, bool whole_blocks);
void write_archive_end();
void zero_block(void *block);
void copy_block(const void *src, void *dst);

// Appending and positioning. Reading marks where new members will go: the
// first end block (remember_eof_block, called by the header reader), or the
// place where the header about to be read starts (mark_append_here), which a
// scan settles once that member turned out complete. rewind_to_eof_block
// turns the record buffer into output that starts at the last mark (without
// one, after everything read), and backspace_archive moves the medium back
// over the records read past it.
void remember_eof_block();
void mark_append_here();
void settle_append_mark();
void rewind_to_eof_block();
void backspace_archive();
int mtioctl(int op, int count);
int64_t archive_seek(int64_t offset, int whence);

// Volume changes. The buffer asks for them; they write volume headers, which
// are members written through the buffer, so they sit above it and are
// installed once from above (engine/state/hooks.h lists the route).
struct volume_changer {
    // A multivolume output medium is full (or at its size) with the n bytes
    // at data still to go: the next volume is opened and its headers written
    // with the start of data; how many of the n bytes went out with them.
    int64_t (*output_full)(char *data, int64_t n);
    // A multivolume archive being read has ended its volume: the next one,
    // checked, with its volume headers stepped over.
    void (*input_ended)();
    // Creating with a volume size but without multivolume, the next member
    // does not fit: this volume is ended and the next opened with its headers.
    void (*member_does_not_fit)();
};
void install_volume_changer(const volume_changer *changer);
// Called by the member-header writer for a member that does not fit.
void end_volume_before_member();

// The headers of a new output volume go into a side record of their own, in
// front of the record held back. begin_side_record keeps the n bytes at data
// (at most one record; false when they do not fit or there is no second
// area) and starts an empty side record; write_side_record puts as much of
// the held-back data after the headers as fits and writes the side record
// whole: the held-back bytes that went with it (0 when it was empty: nothing
// is written), or -1 when the medium ended first (the side record is empty
// again, for the next volume's headers); end_side_record gives data its bytes
// back and returns to the record held back, with the stream count as it was.
bool begin_side_record(const char *data, int64_t n);
int64_t write_side_record();
void end_side_record(char *data);

// The start of a new input volume, looked at before anything of it is
// consumed: the bytes from the cursor on, gathered across records until need
// (view, bytes) asks for no more than there are or the volume ends; *have
// receives how many there are. The view stays valid until the step over.
typedef int64_t (*start_bytes_needed)(const char *view, int64_t have);
const char *gather_volume_start(start_bytes_needed need, int64_t *have);
// Consumes the first blocks of that view (the volume headers; this volume's
// bytes only, its end ends the step); they are no data of the member being
// read.
void step_over_volume_headers(const char *view, int64_t have, int64_t blocks);

// Hooks with empty bodies (there is no FIFO process to inform).
void header_written_hook(const void *block);
void create_done_hook();

// The current archive name (opt_archive_names at current_archive_index).
const char *current_archive_name();
