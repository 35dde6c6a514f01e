// Member data: the data of the current member walked in the archive records
// and handed in pieces to a callback; skipping; writing an extracted file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "engine/fs/beneath.h"

struct stat;

struct file_info;

// Takes count bytes at data (valid only during the call); returns how many
// it took. Anything but the full count is a failure of that piece.
typedef int64_t (*member_data_callback)(void *arg, const char *data, int64_t count);

// 1 when every piece was taken whole, 0 when a piece was not (said and
// counted once for the member, unless the error-control file hides it: the
// caller counts nothing more for it; the rest of the data is moved past
// without the callback), -1 at an unexpected end of the input. largest: the largest piece, 0 for the most
// the record buffer holds while reading (largest_read_piece). verb names the
// transfer in messages.
int read_member_data(file_info *info, member_data_callback callback, void *arg, int64_t largest,
                     const char *verb);
// Gives an extracted file, made without its member's name, that name once its
// data is written, whole or not (a file not whole has times 0 by then): a
// run killed while the data comes in leaves no cut file under the member's
// name, and a file not whole takes a free name only, never the place of
// what stands there. 0, or -1 after the failure was reported and counted,
// or when what stands at the name stays (why was said).
typedef int (*file_publisher)(void *arg, int fd, bool whole);
// Asked when a write of a new file's data fails, before the failure is said:
// true when the rules on existing files keep what stands at its name (they
// said why). The file is then dropped: the rest of its data is stepped over
// and nothing is said or counted for it. The error number is kept for the
// message otherwise.
typedef bool (*name_kept_fn)(void *arg);
// How a new file gets its name; arg is handed to both (either may be null).
// how: how far its name may lead, to find the file again by that name
// should its close fail (close_failed).
struct file_naming {
    file_publisher publish;
    name_kept_fn kept_at_failure;
    void *arg;
    reach how = reach::beneath;
};
// Writes the member's data into stream and flushes it; with opt_to_stdout
// that is all. Otherwise a complete file gets its attributes through its
// descriptor, is synced (unless opt_no_fsync) before it gets its member's
// times, and is closed; a file whose data, flush or sync failed gets times
// 0 instead, which marks it incomplete.
bool write_file_data(FILE *stream, file_info *info);
// The same for a new file open on fd (a stream is made for it only when its
// data makes holes), which naming.publish (when given) names: a complete
// file after its attributes, a failed one with times 0, and one cut short by
// the archive's early end with times 0 before the run ends; a file the rules
// leave out after a failed write (naming.kept_at_failure, asked on the
// descriptor's road only: sparse data goes through a stream) gets no name. made: what the file
// got when it was made, when known (else it is looked at). Unless
// opt_no_fsync a complete file gets its member's times only once its data is
// on the disk: one written straight to its descriptor waits under its name
// with times 0 in the sync window (syncq), which syncs, times and closes it
// later; one written through a stream is synced here, before its times and
// its name. A file whose close fails after it got its times is said, counted
// and given times 0 by name (close_failed).
bool write_file_descriptor(int fd, file_info *info, const struct stat *made, const file_naming &naming);
// Moves past the member's data.
int skip_member_data(file_info *info);
// Moves past the data of a member that is not used at all; a sparse
// member's map is read first, so that damage in it is said all the same.
int pass_member_data(file_info *info);
// Takes everything, stores nothing.
int64_t discard_data_cb(void *arg, const char *data, int64_t count);
