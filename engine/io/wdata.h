// Member data into the archive: a read callback fills the output record in
// place, the member is padded to whole blocks (tar) or aligned (cpio), and a
// file that changed its size while it was read is reported and still takes
// exactly the room its header announced.
#pragma once

#include <cstdint>

struct file_info;

// Stores up to count bytes at dst; gives the count stored, 0 at the end of
// the data, or a negative value on failure (errno tells why).
typedef int64_t (*archive_read_callback)(void *arg, char *dst, int64_t count);

enum copy_result {
    COPY_DONE = 0,
    COPY_READ_FAILED = -1,  // reported ("READ"); the rest is zeros
    COPY_SIZE_CHANGED = 1,  // reported ("GROW" or "SHRINK"); the member keeps its announced size
};

// Writes the f_rsize bytes of member data the header announced, read through
// read (arg), with padding and alignment. chunk caps each read (0: the most
// the record buffer takes at once, largest_write_piece); verb names the
// transfer in messages.
copy_result copy_data_to_archive(file_info *info, archive_read_callback read, void *arg, int64_t chunk,
                                 const char *verb);
// A regular file's data from the open descriptor *fd ("reading"); with
// opt_nullout the file is not read at all.
copy_result archive_file_data(int *fd, file_info *info);

// Reads from the descriptor at arg (an int *): whole requests, short only at
// the end of the file; retries interrupted reads, and reads cut to the end
// of the file where the host refuses one that runs past it.
int64_t read_with_retry(void *arg, char *dst, int64_t count);
// Stores nothing and gives count: the archive goes nowhere.
int64_t pretend_read_cb(void *arg, char *dst, int64_t count);
