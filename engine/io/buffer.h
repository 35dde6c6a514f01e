// Record buffer and block I/O: every byte of the archive passes through one
// record of nblocks x 512 bytes; the rest of the engine takes and puts 512-byte
// blocks (tar family) or byte-exact pieces (cpio family) inside it.
//
// At the end of a medium the record buffer changes volume (engine/io/volchange);
// the end of the archive is the format's own (format_routines::trailer).
#pragma once

#include <cstdint>

constexpr int BLOCK_SIZE = 512;

// The record buffer.
extern char *bigbuff;              // start of the record area used for I/O
extern char *bigptr;               // current position in the record
extern int64_t bigcnt;             // reading: bytes not yet consumed; writing: bytes placed
extern int64_t bigsize;            // record size in bytes
extern int64_t buffer_alloc_size;  // capacity of one record area as allocated
extern char *save_area;            // second record area when doubled, else null
extern char *eof_block_ptr;        // first end-of-archive block seen while reading, or null
extern int64_t last_tblocks;       // last position computed by tblocks

// The archive stream as written, without the volume headers that volume
// changes put between its pieces: the bytes gone out, and where the data of
// the member being written starts. A volume change tells from them how much
// of a cut member is out already (record_file_written).
extern int64_t stream_written;
extern int64_t member_data_start;
// Called by the writers of member data (file data, extended-header records)
// before the first byte: sets file_size, file_written and member_data_start.
void begin_member_data(int64_t size);
// Reading: bytes of the archive consumed on all volumes, and where the data
// of the member whose header was read last starts (header reading notes it).
int64_t archive_read_position();
extern int64_t read_member_start;
void note_member_data_start();

// Allocation and position.
void init_archive_buffer(int nblocks);
// Position in 512-byte blocks on the current volume: after a read the number of
// the block last consumed, after a write the number of the next block to write.
int64_t tblocks();
// The same position, without the debug line and without setting last_tblocks.
int64_t block_position();
// Called by header reading once the first header is recognised, with the byte
// order found (byte_swap_state: 0 normal, 1 swapped) and the header type in use.
void note_detected_format(int swap_state, int type);
// Test support: releases the buffer and clears all state (own_pid back to 0).
void release_archive_buffer();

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
int64_t read_archive_record(char *buf, int64_t size);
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
void put_zero_block();
void write_archive_record(int64_t n);
// Bytes written, or -2 at the end of the medium of a multivolume archive.
int64_t raw_archive_write(const char *buf, int64_t n);
void flush_archive_buffer();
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

// Hooks with empty bodies (there is no FIFO process to inform).
void header_written_hook(const void *block);
void create_done_hook();

// The current archive name (opt_archive_names at current_archive_index).
const char *current_archive_name();
